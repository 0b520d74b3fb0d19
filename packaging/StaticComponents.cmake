# SPDX-License-Identifier: MIT
# What the executable holds or loads beside its own code. A static build
# holds the C library (libc.a) and GCC's runtime: the soft-float helpers of
# libgcc.a, and libgcc_eh.a's unwinder, which glibc's own cleanup pulls in.
# A dynamic build loads the C library (libc.so.6) alone. Neither takes any
# of the C++ library, which the tests guard. This finds the archive or
# shared library that the compiler links for each, asks the build host's
# package database which source package and version it came from, and
# records that in an SPDX SBOM that every package installs. Nothing is typed
# in; what no database knows is written down as unknown.
#
# Writes ${PROJECT_BINARY_DIR}/packaging/uploader.spdx.json.in: the SBOM, as
#   JSON, whose executable's checksums are filled in when it is installed
#   beside it.

find_program(UPLOADER_DPKG_QUERY dpkg-query)
find_program(UPLOADER_RPM rpm)
cmake_host_system_information(RESULT osInfo QUERY DISTRIB_ID DISTRIB_NAME DISTRIB_VERSION_ID)
list(GET osInfo 0 osId)
list(GET osInfo 1 osName)
list(GET osInfo 2 osVersion)
# The purl's distro qualifier, for example debian-12 or fedora-39.
set(purlDistro "")
if(osId AND osVersion)
    set(purlDistro "&distro=${osId}-${osVersion}")
endif()

# Sets <prefix>_SOURCE, <prefix>_VERSION (both empty when unknown) and
# <prefix>_NOTE, what was found where, for the archive <archive>.
function(uploader_archive_origin prefix archive)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
        OUTPUT_VARIABLE path
        OUTPUT_STRIP_TRAILING_WHITESPACE
    )
    set(source "")
    set(version "")
    if(NOT IS_ABSOLUTE "${path}")
        set(note "the compiler names no ${archive}")
    else()
        file(REAL_PATH "${path}" path)
        set(note "${archive}, at ${path}, is known to no package database here")
        if(UPLOADER_DPKG_QUERY)
            # Debian 12's dpkg knows the shared C library by /lib, not /usr/lib.
            string(REGEX REPLACE "^/usr/lib/" "/lib/" unmerged "${path}")
            execute_process(
                COMMAND ${UPLOADER_DPKG_QUERY} -S "${path}"
                OUTPUT_VARIABLE owner
                ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE
            )
            if(NOT owner AND NOT unmerged STREQUAL path)
                execute_process(
                    COMMAND ${UPLOADER_DPKG_QUERY} -S "${unmerged}"
                    OUTPUT_VARIABLE owner
                    ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                )
            endif()
            # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
            if(owner MATCHES "^([^:, ]+)(:[a-z0-9-]+)?: ")
                set(binary ${CMAKE_MATCH_1})
                # With its architecture, where several are installed.
                set(qualified ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
                execute_process(
                    COMMAND ${UPLOADER_DPKG_QUERY} -W "-f=\${source:Package} \${source:Version} \${Version}" ${qualified}
                    OUTPUT_VARIABLE fields
                    ERROR_QUIET
                )
                if(fields MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)$")
                    set(source ${CMAKE_MATCH_1})
                    set(version ${CMAKE_MATCH_2})
                    set(note "${path} from the Debian package ${binary} ${CMAKE_MATCH_3}, built from the source ${source} ${version}")
                    set(${prefix}_PURL "pkg:deb/${osId}/${source}@${version}?arch=source${purlDistro}" PARENT_SCOPE)
                endif()
            endif()
        endif()
        if(NOT source AND UPLOADER_RPM)
            execute_process(
                COMMAND ${UPLOADER_RPM} -qf --queryformat "%{NAME} %{SOURCERPM}" "${path}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE fields
                ERROR_QUIET
            )
            # "glibc-static glibc-2.38-16.fc39.src.rpm"
            if(status EQUAL 0 AND fields MATCHES "^([^ ]+) (.+)-([^-]+-[^-]+)\\.src\\.rpm$")
                set(source ${CMAKE_MATCH_2})
                set(version ${CMAKE_MATCH_3})
                set(note "${path} from the RPM package ${CMAKE_MATCH_1}, built from the source ${source} ${version}")
                set(${prefix}_PURL "pkg:rpm/${osId}/${source}@${version}?arch=src${purlDistro}" PARENT_SCOPE)
            endif()
        endif()
    endif()
    set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
    set(${prefix}_VERSION "${version}" PARENT_SCOPE)
    set(${prefix}_NOTE "${note}" PARENT_SCOPE)
endfunction()

# libgcc_eh.a comes from the same package as libgcc.a.
if(UPLOADER_STATIC)
    set(components glibc libgcc)
    uploader_archive_origin(glibc libc.a)
    uploader_archive_origin(libgcc libgcc.a)
else()
    set(components glibc)
    uploader_archive_origin(glibc libc.so.6)
endif()

set(UPLOADER_SPDX_LINK STATIC_LINK)
if(NOT UPLOADER_STATIC)
    # Linked against the shared C library, which the package depends on.
    set(UPLOADER_SPDX_LINK DYNAMIC_LINK)
endif()

set(notes "")
foreach(c IN LISTS components)
    list(APPEND notes "${${c}_NOTE}")
    message(VERBOSE "Linked in: ${${c}_NOTE}")
endforeach()

set(exported ${PROJECT_BINARY_DIR}/packaging)

# The SBOM, an SPDX 2.3 document built as JSON. Its namespace and time come
# from what it describes and from the source date, so two builds of one
# commit on one host write the same bytes. The executable's checksums are
# filled in when it is installed (SbomChecksums.cmake).

# uploader_json(OUT VALUE): OUT is VALUE as a JSON string.
function(uploader_json out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
# uploader_json_set(DOC PATH... VALUE): DOC's member at PATH is the string VALUE.
function(uploader_json_set doc)
    list(POP_BACK ARGN value)
    uploader_json(value "${value}")
    string(JSON json SET "${${doc}}" ${ARGN} "${value}")
    set(${doc} "${json}" PARENT_SCOPE)
endfunction()

if(UPLOADER_STATIC AND UPLOADER_PIE)
    set(linkMode static-pie)
elseif(UPLOADER_STATIC)
    set(linkMode static)
else()
    set(linkMode dynamic)
endif()
if(UPLOADER_STATIC)
    set(what "the static archives whose code the linker puts into /usr/bin/uploader (${linkMode})")
else()
    set(what "the shared library that /usr/bin/uploader is linked against dynamically and loads at run time")
endif()
list(JOIN notes " " notesText)
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
# Each link mode describes another executable, so each has a namespace of its own.
string(UUID spdxUuid NAMESPACE 3c1f6a3e-5b7d-4f0e-9a51-2d0c8e7b6f42
       NAME "${PROJECT_NAME} ${PROJECT_VERSION} ${linkMode} ${UPLOADER_SOURCE_DATE_EPOCH} ${notesText}"
       TYPE SHA1)

set(sbom "{}")
uploader_json_set(sbom spdxVersion SPDX-2.3)
uploader_json_set(sbom dataLicense CC0-1.0)
uploader_json_set(sbom SPDXID SPDXRef-DOCUMENT)
uploader_json_set(sbom name "${PROJECT_NAME}-${PROJECT_VERSION}")
uploader_json_set(sbom documentNamespace "urn:uuid:${spdxUuid}")
string(JSON sbom SET "${sbom}" creationInfo "{}")
uploader_json_set(sbom creationInfo created "${created}")
string(JSON sbom SET "${sbom}" creationInfo creators "[]")
uploader_json_set(sbom creationInfo creators 0 "Organization: The uploader project")
uploader_json_set(sbom creationInfo creators 1 "Tool: CMake-${CMAKE_VERSION}")
uploader_json_set(sbom creationInfo comment
    "Written at configure time, with the checksums of /usr/bin/uploader as installed beside it. The components are ${what}, as the build host's package database names them.")

string(JSON sbom SET "${sbom}" packages "[]")
set(p "{}")
foreach(pair SPDXID=SPDXRef-Package-uploader "name=${PROJECT_NAME}" "versionInfo=${PROJECT_VERSION}"
        "supplier=Organization: The uploader project" downloadLocation=NOASSERTION
        licenseConcluded=MIT licenseDeclared=MIT
        "copyrightText=Copyright (c) 2026 The uploader project authors"
        primaryPackagePurpose=APPLICATION "summary=${PROJECT_DESCRIPTION}")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    uploader_json_set(p ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
string(JSON p SET "${p}" filesAnalyzed false)
string(JSON sbom SET "${sbom}" packages 0 "${p}")

string(JSON sbom SET "${sbom}" relationships "[]")
set(relations 0)
# uploader_spdx_relation(FROM TYPE TO): one more relationship.
macro(uploader_spdx_relation from type to)
    set(r "{}")
    uploader_json_set(r spdxElementId ${from})
    uploader_json_set(r relationshipType ${type})
    uploader_json_set(r relatedSpdxElement ${to})
    string(JSON sbom SET "${sbom}" relationships ${relations} "${r}")
    math(EXPR relations "${relations} + 1")
endmacro()
uploader_spdx_relation(SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package-uploader)
uploader_spdx_relation(SPDXRef-Package-uploader CONTAINS SPDXRef-File-uploader)

set(gccLicence "GPL-3.0-or-later WITH GCC-exception-3.1")
set(index 1)
foreach(c IN LISTS components)
    set(p "{}")
    uploader_json_set(p SPDXID SPDXRef-Package-${c})
    uploader_json_set(p name ${c})
    if(${c}_VERSION)
        uploader_json_set(p versionInfo "${${c}_VERSION}")
    endif()
    if(${c}_PURL)
        uploader_json_set(p supplier "Organization: ${osName}")
    else()
        uploader_json_set(p supplier NOASSERTION)
    endif()
    uploader_json_set(p downloadLocation NOASSERTION)
    string(JSON p SET "${p}" filesAnalyzed false)
    uploader_json_set(p licenseConcluded NOASSERTION)
    if(c STREQUAL "glibc")
        uploader_json_set(p licenseDeclared LGPL-2.1-or-later)
    else()
        uploader_json_set(p licenseDeclared "${gccLicence}")
    endif()
    uploader_json_set(p copyrightText NOASSERTION)
    uploader_json_set(p primaryPackagePurpose LIBRARY)
    if(${c}_PURL)
        string(REPLACE "+" "%2B" purl "${${c}_PURL}")
        set(ref "{}")
        uploader_json_set(ref referenceCategory PACKAGE-MANAGER)
        uploader_json_set(ref referenceType purl)
        uploader_json_set(ref referenceLocator "${purl}")
        string(JSON p SET "${p}" externalRefs "[${ref}]")
    endif()
    if(${c}_VERSION)
        uploader_json_set(p comment "${${c}_NOTE}")
    else()
        uploader_json_set(p comment "version unknown: ${${c}_NOTE}")
    endif()
    string(JSON sbom SET "${sbom}" packages ${index} "${p}")
    math(EXPR index "${index} + 1")
    uploader_spdx_relation(SPDXRef-Package-uploader ${UPLOADER_SPDX_LINK} SPDXRef-Package-${c})
endforeach()

# The executable, its checksums still to come.
set(f "{}")
uploader_json_set(f SPDXID SPDXRef-File-uploader)
uploader_json_set(f fileName ./usr/bin/uploader)
string(JSON f SET "${f}" fileTypes "[\"BINARY\"]")
string(JSON f SET "${f}" checksums "[{\"algorithm\": \"SHA1\", \"checksumValue\": \"\"}, {\"algorithm\": \"SHA256\", \"checksumValue\": \"\"}]")
uploader_json_set(f licenseConcluded NOASSERTION)
uploader_json_set(f copyrightText NOASSERTION)
string(JSON sbom SET "${sbom}" files "[${f}]")
file(CONFIGURE OUTPUT ${exported}/uploader.spdx.json.in CONTENT "${sbom}\n")
