# SPDX-License-Identifier: MIT
# Sets UPLOADER_SOURCE_DATE_EPOCH, the time every date in the build and its
# packages is taken from, and exports it as SOURCE_DATE_EPOCH for the rest of
# the configure step. In order: SOURCE_DATE_EPOCH if the caller set it; the
# time of the last commit; the date of the changelog's top entry, for a source
# tree that has no .git.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(UPLOADER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    if(Git_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
        execute_process(
            COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
            OUTPUT_VARIABLE UPLOADER_SOURCE_DATE_EPOCH
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET
        )
    endif()
    if(NOT UPLOADER_SOURCE_DATE_EPOCH)
        file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
        string(REGEX REPLACE "^ -- .*>  " "" changelogDate "${trailer}")
        execute_process(
            COMMAND date -u -d "${changelogDate}" +%s
            OUTPUT_VARIABLE UPLOADER_SOURCE_DATE_EPOCH
            OUTPUT_STRIP_TRAILING_WHITESPACE
        )
    endif()
endif()
if(NOT UPLOADER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no source date: set SOURCE_DATE_EPOCH to a time in seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${UPLOADER_SOURCE_DATE_EPOCH}")
