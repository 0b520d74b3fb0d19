# SPDX-License-Identifier: MIT
# Fails unless EXECUTABLE has full RELRO: a PT_GNU_RELRO segment, which the
# loader or the static start-up makes read-only once relocated, and, where it
# has a dynamic section, BIND_NOW (DT_FLAGS BIND_NOW or DT_FLAGS_1 NOW), so
# that every symbol is bound at start and nothing in that segment is written
# later. A static executable without PIE has no dynamic section, and nothing
# to bind.
# usage: cmake -DEXECUTABLE=... -DREADELF=... -P full_relro.cmake
execute_process(COMMAND ${READELF} -W -l ${EXECUTABLE} OUTPUT_VARIABLE segments
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} -W -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic
                COMMAND_ERROR_IS_FATAL ANY)
set(missing "")
if(NOT segments MATCHES "[ \n]GNU_RELRO ")
    string(APPEND missing " no PT_GNU_RELRO segment;")
endif()
if(segments MATCHES "[ \n]DYNAMIC "
   AND NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]*[ :]NOW")
    string(APPEND missing " a dynamic section without BIND_NOW;")
endif()
if(missing)
    message(FATAL_ERROR "${EXECUTABLE} has no full RELRO:${missing}")
endif()
