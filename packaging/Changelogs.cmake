# SPDX-License-Identifier: MIT
# NEWS.md is the one list of releases. The two changelogs that a packager's
# build reads from the tree (packaging/debian/changelog and uploader.spec's
# %changelog) are checked against it here, so that no second list drifts.
#
# NEWS.md's form: "## uploader VERSION (YYYY-MM-DD)", then "- " items whose
# further lines are indented by two spaces. An entry is dated midnight UTC of
# its day, which a build on that day never precedes.

# uploader_news(OUT): OUT is the releases, newest first, as a list of
# VERSION|DATE|ITEMS, ITEMS the entry's lines joined by \n, each semicolon
# in them as the character 0x01, which a list keeps.
function(uploader_news out)
    file(READ ${PROJECT_SOURCE_DIR}/NEWS.md news)
    string(ASCII 1 semicolon)
    string(REPLACE ";" "${semicolon}" news "${news}")
    string(REPLACE "\n" ";" lines "${news}")
    set(entries "")
    set(entry "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## uploader ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
            if(entry)
                list(APPEND entries "${entry}")
            endif()
            set(entry "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|")
        elseif(entry AND line MATCHES "^(- |  )")
            string(APPEND entry "${line}\n")
        endif()
    endforeach()
    if(entry)
        list(APPEND entries "${entry}")
    endif()
    if(NOT entries)
        message(FATAL_ERROR "NEWS.md has no entry of the form '## uploader VERSION (YYYY-MM-DD)'")
    endif()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# uploader_changelog(OUT FORMAT REVISION MAINTAINER): OUT is NEWS.md as a
# Debian (FORMAT deb) or RPM (FORMAT rpm) changelog, each version followed by
# REVISION (empty, or for example -1).
function(uploader_changelog out format revision maintainer)
    uploader_news(entries)
    set(text "")
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" _ "${entry}")
        set(version ${CMAKE_MATCH_1})
        set(date ${CMAKE_MATCH_2})
        set(items "${CMAKE_MATCH_3}")
        string(REGEX REPLACE "\n$" "" items "${items}")
        string(ASCII 1 semicolon)
        string(REPLACE "${semicolon}" ";" items "${items}")
        if(format STREQUAL "deb")
            execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d ${date} "+%a, %d %b %Y"
                            OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            string(REGEX REPLACE "(^|\n)- " "\\1  * " items "${items}")
            string(REGEX REPLACE "\n  ([^*])" "\n    \\1" items "${items}")
            string(APPEND text "uploader (${version}${revision}) unstable; urgency=medium\n\n"
                               "${items}\n\n -- ${maintainer}  ${day} 00:00:00 +0000\n\n")
        else()
            execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d ${date} "+%a %b %d %Y"
                            OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            string(APPEND text "* ${day} ${maintainer} - ${version}${revision}\n${items}\n\n")
        endif()
    endforeach()
    string(REGEX REPLACE "\n\n$" "\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# uploader_check_changelog(FILE FORMAT TEXT): FILE's changelog, TEXT (the
# uploader.spec's from its %changelog on), is NEWS.md's with the maintainer it names.
function(uploader_check_changelog file format text)
    if(format STREQUAL "deb")
        string(REGEX MATCH "\n -- ([^\n]+>)  " _ "${text}")
    else()
        string(REGEX MATCH "^\\* [A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9]+ [0-9]+ ([^\n]+>) - " _ "${text}")
    endif()
    set(maintainer "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^\n]*" top "${text}")
    set(revision "")
    if(top MATCHES "[0-9]+(\\.[0-9]+)+(-[0-9]+)")
        set(revision "${CMAKE_MATCH_2}")
    endif()
    uploader_changelog(want ${format} "${revision}" "${maintainer}")
    if(NOT text STREQUAL want)
        file(WRITE ${PROJECT_BINARY_DIR}/packaging/${format}-changelog.expected "${want}")
        message(FATAL_ERROR "${file} is not NEWS.md's list of releases; as NEWS.md says, it reads "
                            "${PROJECT_BINARY_DIR}/packaging/${format}-changelog.expected")
    endif()
    if(NOT top MATCHES " \\(?${PROJECT_VERSION}-")
        message(FATAL_ERROR "${file} starts with '${top}', not an entry for version ${PROJECT_VERSION}")
    endif()
endfunction()

uploader_news(news)
list(GET news 0 top)
if(NOT top MATCHES "^${PROJECT_VERSION}\\|")
    message(FATAL_ERROR "NEWS.md's top entry is not for version ${PROJECT_VERSION}")
endif()

file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/changelog debianChangelog)
uploader_check_changelog(packaging/debian/changelog deb "${debianChangelog}")
file(READ ${CMAKE_CURRENT_LIST_DIR}/uploader.spec rpmRecipe)
string(FIND "${rpmRecipe}" "\n%changelog\n" at)
if(at LESS 0)
    message(FATAL_ERROR "packaging/uploader.spec has no %changelog")
endif()
math(EXPR at "${at} + 12")
string(SUBSTRING "${rpmRecipe}" ${at} -1 rpmChangelog)
uploader_check_changelog(packaging/uploader.spec rpm "${rpmChangelog}")

