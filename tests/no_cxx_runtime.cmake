# SPDX-License-Identifier: MIT
# Fails when EXECUTABLE needs the C++ runtime, whatever the flags it was built
# with: a needed libstdc++ or libgcc_s, or a symbol of the exception runtime,
# the C++ library or the C++ allocator that it references (U) or links in
# (T). Inline code of the library's headers, emitted weak (W) without the
# optimiser, is the program's own. __cxa_atexit is the C library's, and so
# are a static executable's unwinder entries, for its own cleanup.
# usage: cmake -DEXECUTABLE=... -DREADELF=... -DNM=... -P no_cxx_runtime.cmake
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\[(libstdc\\+\\+|libgcc_s)[^]\n]*\\]" needed "${dynamic}")
execute_process(COMMAND ${NM} ${EXECUTABLE} OUTPUT_VARIABLE symbols ERROR_QUIET)
set(cxx "__gxx_personality_v0|__cxa_(throw|rethrow|begin_catch|end_catch|allocate_exception|guard_[a-z]+|pure_virtual)|_ZS[tT][A-Za-z0-9_]+|_ZNS[tT][A-Za-z0-9_]+|_Z(nw|na|dl|da)[A-Za-z0-9_]+")
string(REGEX MATCHALL "[ \n][UT] (${cxx})" linked "${symbols}")
if(needed OR linked)
    list(REMOVE_DUPLICATES linked)
    string(REPLACE ";" " " found "${needed} ${linked}")
    message(FATAL_ERROR "${EXECUTABLE} needs the C++ runtime:${found}")
endif()
