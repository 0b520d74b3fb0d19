# SPDX-License-Identifier: MIT
# Writes the SBOM OUTPUT from its configured TEMPLATE, with the checksums of
# the installed EXECUTABLE it describes. Run by the install, and again by a
# package build that strips the executable after installing it:
#   cmake -DTEMPLATE=... -DEXECUTABLE=... -DOUTPUT=... -P SbomChecksums.cmake

file(SHA1 "${EXECUTABLE}" executableSha1)
file(SHA256 "${EXECUTABLE}" executableSha256)
file(READ "${TEMPLATE}" sbom)
string(REPLACE "\${executableSha1}" "${executableSha1}" sbom "${sbom}")
string(REPLACE "\${executableSha256}" "${executableSha256}" sbom "${sbom}")
file(WRITE "${OUTPUT}" "${sbom}")
