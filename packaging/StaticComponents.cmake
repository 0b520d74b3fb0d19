# SPDX-License-Identifier: MIT
# The static executable holds code from the C library and from GCC's C++ and
# support runtimes. This finds the archives the compiler links, asks the
# build host's package database which source package and version each came
# from, and records that: in the .deb's Built-Using and Static-Built-Using
# fields, in the .rpm's bundled() provides, and in an SPDX SBOM that all
# three packages install. Nothing is typed in; what no database knows is
# written down as unknown.
#
# Sets UPLOADER_BUILT_USING, UPLOADER_STATIC_BUILT_USING and
# UPLOADER_RPM_BUNDLED, and writes ${PROJECT_BINARY_DIR}/uploader.spdx.json.

find_program(UPLOADER_DPKG_QUERY dpkg-query)
find_program(UPLOADER_RPM rpm)
cmake_host_system_information(RESULT osId QUERY DISTRIB_ID)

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
            execute_process(
                COMMAND ${UPLOADER_DPKG_QUERY} -S "${path}"
                OUTPUT_VARIABLE owner
                ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE
            )
            # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
            if(owner MATCHES "^([^:, ]+)(:[a-z0-9-]+)?: ")
                set(binary ${CMAKE_MATCH_1})
                execute_process(
                    COMMAND ${UPLOADER_DPKG_QUERY} -W "-f=\${source:Package} \${source:Version} \${Version}" ${binary}
                    OUTPUT_VARIABLE fields
                    ERROR_QUIET
                )
                if(fields MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)$")
                    set(source ${CMAKE_MATCH_1})
                    set(version ${CMAKE_MATCH_2})
                    set(note "${path} from the Debian package ${binary} ${CMAKE_MATCH_3}, built from the source ${source} ${version}")
                    set(${prefix}_PURL "pkg:deb/${osId}/${source}@${version}?arch=source" PARENT_SCOPE)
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
                set(${prefix}_PURL "pkg:rpm/${osId}/${source}@${version}?arch=src" PARENT_SCOPE)
            endif()
        endif()
    endif()
    set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
    set(${prefix}_VERSION "${version}" PARENT_SCOPE)
    set(${prefix}_NOTE "${note}" PARENT_SCOPE)
endfunction()

uploader_archive_origin(glibc libc.a)
uploader_archive_origin(libstdcxx libstdc++.a)
uploader_archive_origin(libgcc libgcc.a)

# Debian Policy 7.8: the LGPL asks that glibc's exact source be kept, so it
# goes in Built-Using; GCC's runtime goes in Static-Built-Using, which
# deb-control(5) gives to statically linked code that only rebuilds track.
set(UPLOADER_BUILT_USING "")
set(UPLOADER_STATIC_BUILT_USING "")
set(UPLOADER_SPDX_LINK STATIC_LINK)
if(NOT UPLOADER_STATIC)
    # A dynamic build (the bench and sanitize presets) links the shared
    # libraries; its packages are for nothing but local use.
    set(UPLOADER_SPDX_LINK DYNAMIC_LINK)
elseif(glibc_PURL MATCHES "^pkg:deb/")
    set(UPLOADER_BUILT_USING "${glibc_SOURCE} (= ${glibc_VERSION})")
endif()
set(gccSources "")
foreach(c libstdcxx libgcc)
    if(UPLOADER_STATIC AND ${c}_PURL MATCHES "^pkg:deb/")
        list(APPEND gccSources "${${c}_SOURCE} (= ${${c}_VERSION})")
    endif()
endforeach()
list(REMOVE_DUPLICATES gccSources)
list(SORT gccSources)
list(JOIN gccSources ", " UPLOADER_STATIC_BUILT_USING)

# Fedora's way of saying that a package holds another's code.
set(UPLOADER_RPM_BUNDLED "")
set(bundled glibc libstdcxx libgcc)
if(NOT UPLOADER_STATIC)
    set(bundled "")
endif()
foreach(c IN LISTS bundled)
    set(name ${c})
    if(c STREQUAL "libstdcxx")
        set(name "libstdc++")
    endif()
    if(${c}_VERSION)
        list(APPEND UPLOADER_RPM_BUNDLED "bundled(${name}) = ${${c}_VERSION}")
    else()
        list(APPEND UPLOADER_RPM_BUNDLED "bundled(${name})")
    endif()
endforeach()
list(JOIN UPLOADER_RPM_BUNDLED ", " UPLOADER_RPM_BUNDLED)

foreach(c glibc libstdcxx libgcc)
    message(STATUS "Linked in: ${${c}_NOTE}")
endforeach()

# The SBOM. Its namespace and time come from what it describes and from the
# source date, so two builds of one commit on one host write the same bytes.
function(uploader_spdx_package out id name version licence purl note)
    set(json "{\"SPDXID\": \"SPDXRef-Package-${id}\", \"name\": \"${name}\", ")
    if(version)
        string(APPEND json "\"versionInfo\": \"${version}\", ")
    endif()
    string(APPEND json "\"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, ")
    string(APPEND json "\"licenseConcluded\": \"NOASSERTION\", \"licenseDeclared\": \"${licence}\", ")
    string(APPEND json "\"copyrightText\": \"NOASSERTION\", \"primaryPackagePurpose\": \"LIBRARY\"")
    if(purl)
        string(APPEND json ", \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", "
                           "\"referenceType\": \"purl\", \"referenceLocator\": \"${purl}\"}]")
    endif()
    if(NOT version)
        set(note "version unknown: ${note}")
    endif()
    string(APPEND json ", \"comment\": \"${note}\"}")
    set(${out} "${json}" PARENT_SCOPE)
endfunction()

string(REPLACE "+" "%2B" glibcPurl "${glibc_PURL}")
string(REPLACE "+" "%2B" libstdcxxPurl "${libstdcxx_PURL}")
string(REPLACE "+" "%2B" libgccPurl "${libgcc_PURL}")
set(gccLicence "GPL-3.0-or-later WITH GCC-exception-3.1")
uploader_spdx_package(glibcJson glibc glibc "${glibc_VERSION}" LGPL-2.1-or-later
                      "${glibcPurl}" "${glibc_NOTE}")
uploader_spdx_package(libstdcxxJson libstdcxx "libstdc++" "${libstdcxx_VERSION}" "${gccLicence}"
                      "${libstdcxxPurl}" "${libstdcxx_NOTE}")
uploader_spdx_package(libgccJson libgcc libgcc "${libgcc_VERSION}" "${gccLicence}"
                      "${libgccPurl}" "${libgcc_NOTE}")
string(TIMESTAMP UPLOADER_SPDX_CREATED "%Y-%m-%dT%H:%M:%SZ" UTC)
string(UUID spdxUuid NAMESPACE 3c1f6a3e-5b7d-4f0e-9a51-2d0c8e7b6f42
       NAME "${PROJECT_NAME} ${PROJECT_VERSION} ${UPLOADER_SOURCE_DATE_EPOCH} ${glibc_NOTE} ${libstdcxx_NOTE} ${libgcc_NOTE}"
       TYPE SHA1)
set(UPLOADER_SPDX_NAMESPACE "urn:uuid:${spdxUuid}")
set(UPLOADER_SPDX_COMPONENTS "${glibcJson},\n    ${libstdcxxJson},\n    ${libgccJson}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/uploader.spdx.json.in ${PROJECT_BINARY_DIR}/uploader.spdx.json @ONLY)
