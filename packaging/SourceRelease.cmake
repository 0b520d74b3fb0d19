# SPDX-License-Identifier: MIT
# Writes the source release, OUTPUT, from the git checkout SOURCE_DIR: exactly
# the files the last commit tracks, under PREFIX/, as git archive packs them
# (sorted, owned by root, modes 0644 and 0755, every time the commit's, and
# the commit's time in packaging/source-date),
# compressed by gzip -9n, which stores no name and no time.
# Run by the source-release target:
#   cmake -DGIT=... -DGZIP=... -DSOURCE_DIR=... -DPREFIX=... -DOUTPUT=... -P SourceRelease.cmake

if(NOT GIT)
    message(FATAL_ERROR "a source release is made by git, which is not installed")
endif()
execute_process(
    COMMAND "${GIT}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE top
    ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE
)
if(NOT status EQUAL 0 OR NOT top STREQUAL SOURCE_DIR)
    message(FATAL_ERROR "a source release is made from a git checkout of uploader; "
                        "${SOURCE_DIR} is none: ${error}")
endif()
# A release is a commit: changes not yet committed would be missing from it.
execute_process(
    COMMAND "${GIT}" status --porcelain --untracked-files=no
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE changed
    COMMAND_ERROR_IS_FATAL ANY
)
if(changed)
    message(FATAL_ERROR "tracked files have changes not committed; commit them first:\n${changed}")
endif()
# The settings that would change what git archive writes are fixed here,
# whatever the user's configuration says.
execute_process(
    COMMAND "${GIT}" -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf
            archive --format=tar "--prefix=${PREFIX}/" HEAD
    COMMAND "${GZIP}" -9n
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_FILE "${OUTPUT}"
    COMMAND_ERROR_IS_FATAL ANY
)
# Its checksum beside it: `sha256sum --check SHA256SUMS` there verifies.
get_filename_component(directory "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME)
file(SHA256 "${OUTPUT}" sum)
file(WRITE "${directory}/SHA256SUMS" "${sum}  ${name}\n")
message(STATUS "Source release: ${OUTPUT}, its SHA-256 in ${directory}/SHA256SUMS")
