# SPDX-License-Identifier: MIT
# Sets UPLOADER_SOURCE_DATE_EPOCH, the time every date in the build and its
# packages is taken from, and exports it as SOURCE_DATE_EPOCH for the rest of
# the configure step. In order: SOURCE_DATE_EPOCH if the caller set it; the
# time of the last commit; for the source release, which has no .git, the
# same commit's time, which git archive wrote into packaging/source-date; the
# date of NEWS.md's top entry, for any other tree. It says which it used, and
# why not git when it could not (at --log-level=VERBOSE): a silent fallback
# would change every date in the packages unnoticed.

# The source release is made by git whatever the date's origin.
find_package(Git QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(UPLOADER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
    set(origin "SOURCE_DATE_EPOCH in the environment")
else()
    set(UPLOADER_SOURCE_DATE_EPOCH "")
    # Only this tree's own .git: a tree unpacked inside another checkout must
    # not take that checkout's date.
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/.git")
        set(whyNotGit "not a git tree (no .git in ${PROJECT_SOURCE_DIR})")
    elseif(NOT Git_FOUND)
        set(whyNotGit "git is not installed")
    else()
        execute_process(
            COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
            RESULT_VARIABLE gitStatus
            OUTPUT_VARIABLE UPLOADER_SOURCE_DATE_EPOCH
            ERROR_VARIABLE gitError
            OUTPUT_STRIP_TRAILING_WHITESPACE
        )
        if(gitStatus EQUAL 0 AND UPLOADER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
            set(origin "the last commit")
        else()
            # For example "detected dubious ownership": git refuses a tree
            # that another user owns. Its first line says why.
            string(REGEX MATCH "[^\n]+" gitError "${gitError}")
            set(whyNotGit "git refused the tree: ${gitError}")
            set(UPLOADER_SOURCE_DATE_EPOCH "")
        endif()
    endif()
    if(NOT UPLOADER_SOURCE_DATE_EPOCH)
        file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/source-date" archived LIMIT_COUNT 1)
        if(archived MATCHES "^[0-9]+$")
            set(UPLOADER_SOURCE_DATE_EPOCH "${archived}")
            set(origin "the source release's commit; not git, since ${whyNotGit}")
        endif()
    endif()
    if(NOT UPLOADER_SOURCE_DATE_EPOCH)
        file(STRINGS "${PROJECT_SOURCE_DIR}/NEWS.md" top REGEX "^## " LIMIT_COUNT 1)
        string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+" newsDate "${top}")
        execute_process(
            COMMAND date -u -d "${newsDate}" +%s
            OUTPUT_VARIABLE UPLOADER_SOURCE_DATE_EPOCH
            OUTPUT_STRIP_TRAILING_WHITESPACE
        )
        set(origin "the top entry of NEWS.md; not git, since ${whyNotGit}")
    endif()
endif()
if(NOT UPLOADER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no source date: set SOURCE_DATE_EPOCH to a time in seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${UPLOADER_SOURCE_DATE_EPOCH}")
string(TIMESTAMP sourceDate "%Y-%m-%dT%H:%M:%SZ" UTC)
message(VERBOSE "Source date: ${sourceDate} (${UPLOADER_SOURCE_DATE_EPOCH}), from ${origin}")
