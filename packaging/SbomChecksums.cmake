# SPDX-License-Identifier: MIT
# Writes the SBOM OUTPUT from its configured TEMPLATE, with the checksums of
# the installed EXECUTABLE it describes. Run by the install, and again by a
# package build that strips the executable after installing it:
#   cmake -DTEMPLATE=... -DEXECUTABLE=... -DOUTPUT=... -P SbomChecksums.cmake

file(READ "${TEMPLATE}" sbom)
string(JSON count LENGTH "${sbom}" files 0 checksums)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON algorithm GET "${sbom}" files 0 checksums ${i} algorithm)
    file(${algorithm} "${EXECUTABLE}" sum)
    string(JSON sbom SET "${sbom}" files 0 checksums ${i} checksumValue "\"${sum}\"")
endforeach()
file(WRITE "${OUTPUT}" "${sbom}\n")
