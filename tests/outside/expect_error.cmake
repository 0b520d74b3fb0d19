# SPDX-License-Identifier: MIT
# Compiles a route and passes when the compiler rejects it, and rejects it only
# for REASON: every error it gives must match that regular expression, so a
# route that breaks for any other reason fails.
# usage: cmake -DCOMPILE=<command;args...> -DREASON=<regex> -P expect_error.cmake
execute_process(COMMAND ${COMPILE} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
string(REGEX MATCHALL ": error: [^\n]*" errors "${output}")
set(unexpected "")
foreach(error IN LISTS errors)
    if(NOT error MATCHES "${REASON}")
        string(APPEND unexpected "\n  ${error}")
    endif()
endforeach()
if(status EQUAL 0 OR NOT errors)
    message(FATAL_ERROR "compiled, or failed with no error, where it must fail with: ${REASON}\n${output}")
elseif(unexpected)
    message(FATAL_ERROR "failed for another reason than ${REASON}:${unexpected}")
endif()
