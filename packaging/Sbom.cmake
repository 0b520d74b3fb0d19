# SPDX-License-Identifier: MIT
# The SBOM, written at configure time from uploader.spdx.json.in to
# ${PROJECT_BINARY_DIR}/packaging/uploader.spdx.json.in; the executable's
# checksums are filled in when it is installed (SbomChecksums.cmake).
#
# A dynamic build holds no code but its own: the C library is the system's
# shared one, which the package depends on. A static build also holds musl,
# at the version that the libc.a it links records in its version object
# (musl's src/internal/version.c, __libc_version): read from the archive,
# so that a cross build knows it too. Sets UPLOADER_MUSL_VERSION.

set(sbomLibcPackage "")
set(sbomLibcRelation "")
set(UPLOADER_MUSL_VERSION "")
if(UPLOADER_STATIC)
    # The libc.a that Musl.cmake links; natively on musl, the compiler's own.
    set(libc ${uploaderMuslEnd})
    list(FILTER libc INCLUDE REGEX "/libc\\.a$")
    if(NOT libc)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
            OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    # The member is version.o, or version.lo as Debian builds it.
    foreach(member version.o version.lo)
        execute_process(COMMAND ${CMAKE_AR} p ${libc} ${member}
            OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/musl-version ERROR_QUIET)
        file(STRINGS ${CMAKE_CURRENT_BINARY_DIR}/musl-version UPLOADER_MUSL_VERSION
             REGEX "^[0-9]+\\.[0-9]+" LENGTH_MINIMUM 3 LIMIT_COUNT 1)
        if(UPLOADER_MUSL_VERSION)
            break()
        endif()
    endforeach()
    set(version "")
    set(refs "")
    if(UPLOADER_MUSL_VERSION)
        message(VERBOSE "SBOM: linked static against musl ${UPLOADER_MUSL_VERSION}, from ${libc}")
        set(version "\n      \"versionInfo\": \"${UPLOADER_MUSL_VERSION}\",")
        # The CPE by which vulnerability databases know musl.
        set(refs "\n      \"externalRefs\": [{\"referenceCategory\": \"SECURITY\", \"referenceType\": \"cpe23Type\", \"referenceLocator\": \"cpe:2.3:a:musl-libc:musl:${UPLOADER_MUSL_VERSION}:*:*:*:*:*:*:*\"}],")
    else()
        message(WARNING "The SBOM names musl without its version: ${libc} records none")
    endif()
    string(CONFIGURE [=[,
    {
      "SPDXID": "SPDXRef-Package-musl",
      "name": "musl",@version@
      "downloadLocation": "NOASSERTION",
      "filesAnalyzed": false,
      "licenseConcluded": "NOASSERTION",
      "licenseDeclared": "MIT",
      "copyrightText": "NOASSERTION",@refs@
      "primaryPackagePurpose": "LIBRARY"
    }]=] sbomLibcPackage @ONLY)
    set(sbomLibcRelation [=[,
    {"spdxElementId": "SPDXRef-Package-uploader", "relationshipType": "STATIC_LINK", "relatedSpdxElement": "SPDXRef-Package-musl"}]=])
endif()

# Its time is the source date, and its namespace is named after what it
# describes, so that a build of one commit writes the same bytes again and
# each link mode has its own.
string(TIMESTAMP sbomCreated "%Y-%m-%dT%H:%M:%SZ" UTC)
string(UUID sbomUuid NAMESPACE 3c1f6a3e-5b7d-4f0e-9a51-2d0c8e7b6f42 TYPE SHA1 NAME
       "${PROJECT_NAME} ${PROJECT_VERSION} ${uploaderLinkMode} ${UPLOADER_MUSL_VERSION} ${UPLOADER_SOURCE_DATE_EPOCH}")
# @ONLY: the checksums' ${...} are left for the install to fill in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/uploader.spdx.json.in ${PROJECT_BINARY_DIR}/packaging/uploader.spdx.json.in @ONLY)
