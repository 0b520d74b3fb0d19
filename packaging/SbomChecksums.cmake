# SPDX-License-Identifier: MIT
# Writes the SBOM OUTPUT from its configured TEMPLATE, with the checksums of
# the installed EXECUTABLE it describes. Run by the install, and again by a
# package build that strips the executable after installing it:
#   cmake -DTEMPLATE=... -DEXECUTABLE=... -DOUTPUT=... -P SbomChecksums.cmake
file(SHA1 "${EXECUTABLE}" UPLOADER_SHA1)
file(SHA256 "${EXECUTABLE}" UPLOADER_SHA256)
configure_file("${TEMPLATE}" "${OUTPUT}")
