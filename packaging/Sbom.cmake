# SPDX-License-Identifier: MIT
# The SBOM, written at configure time from uploader.spdx.json.in to
# ${PROJECT_BINARY_DIR}/packaging/uploader.spdx.json.in; the executable's
# checksums are filled in when it is installed (SbomChecksums.cmake).
#
# A dynamic build holds no code but its own: the C library is the system's
# shared one, which the package depends on. A static build also holds its C
# library, which the link mode names: UPLOADER_STATIC_LIBC (musl, or glibc
# where it is linked static against the system's), with either its version
# in UPLOADER_STATIC_LIBC_VERSION or, in UPLOADER_STATIC_LIBC_SO, its shared
# object, which prints the version when run. Where the link mode names
# none, it is the system's glibc, whose libc.so.6 the compiler finds.
# Sets UPLOADER_STATIC_LIBC and UPLOADER_STATIC_LIBC_VERSION.

set(sbomLibcPackage "")
set(sbomLibcRelation "")
if(UPLOADER_STATIC)
    if(NOT UPLOADER_STATIC_LIBC)
        set(UPLOADER_STATIC_LIBC glibc)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
            OUTPUT_VARIABLE UPLOADER_STATIC_LIBC_SO OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT UPLOADER_STATIC_LIBC_VERSION AND UPLOADER_STATIC_LIBC_SO)
        # musl: "musl libc (x86_64)\nVersion 1.2.3\n..." on standard error;
        # glibc: "GNU C Library (Debian GLIBC 2.36-9+deb12u15) stable release
        # version 2.36." on standard output.
        execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${UPLOADER_STATIC_LIBC_SO}"
            OUTPUT_VARIABLE banner ERROR_VARIABLE banner RESULT_VARIABLE status TIMEOUT 30)
        if(banner MATCHES "(^|\n)Version ([0-9][^ \n]*)|release version ([0-9.]*[0-9])")
            set(UPLOADER_STATIC_LIBC_VERSION "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
        endif()
    endif()
    if(UPLOADER_STATIC_LIBC_VERSION)
        message(VERBOSE "SBOM: linked static against ${UPLOADER_STATIC_LIBC} ${UPLOADER_STATIC_LIBC_VERSION}")
    else()
        message(WARNING "The SBOM names ${UPLOADER_STATIC_LIBC} without its version: "
            "${UPLOADER_STATIC_LIBC_SO} said none; give it with -DUPLOADER_STATIC_LIBC_VERSION=")
    endif()
    # Its licence, and the name of its CPE, by which vulnerability databases know it.
    set(licence NOASSERTION)
    set(cpe "")
    if(UPLOADER_STATIC_LIBC STREQUAL "musl")
        set(licence MIT)
        set(cpe musl-libc:musl)
    elseif(UPLOADER_STATIC_LIBC STREQUAL "glibc")
        set(licence LGPL-2.1-or-later)
        set(cpe gnu:glibc)
    endif()
    set(version "")
    set(refs "")
    if(UPLOADER_STATIC_LIBC_VERSION)
        set(version "\n      \"versionInfo\": \"${UPLOADER_STATIC_LIBC_VERSION}\",")
        if(cpe)
            set(refs "\n      \"externalRefs\": [{\"referenceCategory\": \"SECURITY\", \"referenceType\": \"cpe23Type\", \"referenceLocator\": \"cpe:2.3:a:${cpe}:${UPLOADER_STATIC_LIBC_VERSION}:*:*:*:*:*:*:*\"}],")
        endif()
    endif()
    string(CONFIGURE [=[,
    {
      "SPDXID": "SPDXRef-Package-@UPLOADER_STATIC_LIBC@",
      "name": "@UPLOADER_STATIC_LIBC@",@version@
      "downloadLocation": "NOASSERTION",
      "filesAnalyzed": false,
      "licenseConcluded": "NOASSERTION",
      "licenseDeclared": "@licence@",
      "copyrightText": "NOASSERTION",@refs@
      "primaryPackagePurpose": "LIBRARY"
    }]=] sbomLibcPackage @ONLY)
    string(CONFIGURE [=[,
    {"spdxElementId": "SPDXRef-Package-uploader", "relationshipType": "STATIC_LINK", "relatedSpdxElement": "SPDXRef-Package-@UPLOADER_STATIC_LIBC@"}]=]
        sbomLibcRelation @ONLY)
endif()

# Its time is the source date, and its namespace is named after what it
# describes, so that a build of one commit writes the same bytes again and
# each link mode has its own.
string(TIMESTAMP sbomCreated "%Y-%m-%dT%H:%M:%SZ" UTC)
string(UUID sbomUuid NAMESPACE 3c1f6a3e-5b7d-4f0e-9a51-2d0c8e7b6f42 TYPE SHA1 NAME
       "${PROJECT_NAME} ${PROJECT_VERSION} ${uploaderLinkMode} ${UPLOADER_STATIC_LIBC} ${UPLOADER_STATIC_LIBC_VERSION} ${UPLOADER_SOURCE_DATE_EPOCH}")
# @ONLY: the checksums' ${...} are left for the install to fill in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/uploader.spdx.json.in ${PROJECT_BINARY_DIR}/packaging/uploader.spdx.json.in @ONLY)
