# SPDX-License-Identifier: MIT
# How the static executables reach musl: the same compiler as the rest of the
# build, with options on the targets that link against musl. Not a CMake
# toolchain file, which would swap the compiler of the whole build: the tests
# link GoogleTest, which needs the system's C++ runtime, and run the musl
# executable beside it in the same build.
#
# Sets, for LinkMode.cmake:
#   uploaderMuslCompile_<LANG>  compile options, by uploader_musl_compile(LANG)
#   uploaderMuslStart_PIE, uploaderMuslStart_STATIC
#                               link options up to the objects: no default
#                               libraries, then musl's start files
#   uploaderMuslEnd             what the link takes after the objects
# all empty where the compiler's own C library is musl already.

# Natively on musl (Alpine, Void's musl flavour...), the compiler's own
# headers, start files and libraries are musl's: nothing to add.
file(WRITE "${CMAKE_BINARY_DIR}/CMakeFiles/libc.c" "#include <limits.h>\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c -E -dM "${CMAKE_BINARY_DIR}/CMakeFiles/libc.c"
    OUTPUT_VARIABLE macros RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0 AND NOT macros MATCHES "#define __GLIBC__ ")
    message(VERBOSE "musl: the compiler's own C library")
    foreach(v uploaderMuslCompile_CXX uploaderMuslCompile_C uploaderMuslStart_PIE
              uploaderMuslStart_STATIC uploaderMuslEnd)
        set(${v} "")
    endforeach()
    function(uploader_musl_compile lang)
    endfunction()
    return()
endif()

# Elsewhere musl's own wrapper, musl-gcc (musl-tools on Debian and Ubuntu,
# musl-gcc on Fedora; the target's multiarch name for a cross build), names
# its specs file, which names where musl's headers and libraries are.
string(REPLACE "-gnu" "-musl" muslTriplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(wrappers ${muslTriplet}-gcc)
if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND wrappers musl-gcc)
endif()
find_program(UPLOADER_MUSL_GCC NAMES ${wrappers} DOC "musl's gcc wrapper, whose specs say where musl is")
set(muslMissing "musl is not installed: install musl-tools (Debian, Ubuntu) or musl-gcc (Fedora), or configure with -DUPLOADER_STATIC=OFF to link dynamically against the system's C library")
if(NOT UPLOADER_MUSL_GCC)
    message(FATAL_ERROR "${muslMissing}")
endif()
file(READ "${UPLOADER_MUSL_GCC}" wrapper)
if(NOT wrapper MATCHES "-specs \"?([^\" \n]+)")
    message(FATAL_ERROR "${muslMissing} (${UPLOADER_MUSL_GCC} names no specs file)")
endif()
file(READ "${CMAKE_MATCH_1}" specs)
# The first -isystem is musl's headers (the second is the compiler's, as
# include%s); crti.o lies with musl's start files and libraries.
string(REGEX MATCH "-isystem ([^ \n%]+) " muslInclude "${specs}")
set(muslInclude "${CMAKE_MATCH_1}")
string(REGEX MATCH "([^ \n]+)/crti\\.o" muslLib "${specs}")
set(muslLib "${CMAKE_MATCH_1}")
if(NOT IS_DIRECTORY "${muslInclude}" OR NOT EXISTS "${muslLib}/libc.a")
    message(FATAL_ERROR "${muslMissing} (no headers or libc.a where ${UPLOADER_MUSL_GCC}'s specs say)")
endif()
message(VERBOSE "musl: headers in ${muslInclude}, libraries in ${muslLib}")

# The include directories a compiler searches for LANG (c or c++).
function(uploader_search_list compiler lang result)
    execute_process(COMMAND ${compiler} -x ${lang} -E -v /dev/null
        OUTPUT_QUIET ERROR_VARIABLE log COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1" log "${log}")
    string(REGEX REPLACE "[ \t]*\n[ \t]*" ";" log "${log}")
    string(STRIP "${log}" log)
    set(${result} ${log} PARENT_SCOPE)
endfunction()

# uploader_musl_compile(LANG): sets uploaderMuslCompile_LANG. Only the
# compiler's own headers are kept (-nostdinc drops the system C library's):
# for C++, the C++ library's directories come first, as their <cstdlib>
# and the like #include_next the C library's; then musl's headers; then the
# compiler's own (<stddef.h>, <stdarg.h>, intrinsics), the first of the
# directories it searches for C. The C++ headers are header-only code here,
# as the program needs no C++ runtime.
function(uploader_musl_compile lang)
    set(compiler ${CMAKE_${lang}_COMPILER})
    uploader_search_list(${compiler} c cDirs)
    list(GET cDirs 0 builtin)
    set(options -nostdinc)
    if(lang STREQUAL "CXX")
        uploader_search_list(${compiler} c++ cxxDirs)
        list(REMOVE_ITEM cxxDirs ${cDirs})
        foreach(d ${cxxDirs})
            list(APPEND options -isystem${d})
        endforeach()
        # libstdc++'s <bits/os_defines.h> asks which glibc it has.
        list(APPEND options -include${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MuslCxx.h)
    endif()
    list(APPEND options -isystem${muslInclude} -isystem${builtin})
    set(uploaderMuslCompile_${lang} ${options} PARENT_SCOPE)
endfunction()
uploader_musl_compile(CXX)

# No default start files or libraries, which are the system C library's (and
# for C++ the C++ runtime: no link can take it); in their place musl's, in
# the order the compiler's own link puts them. The compiler's crtbeginS.o
# and crtendS.o, as musl's specs take them in both modes; its libgcc for the
# helpers code generation may call.
foreach(file crtbeginS.o crtendS.o)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
        OUTPUT_VARIABLE ${file} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(uploaderMuslStart_PIE -nostdlib ${muslLib}/rcrt1.o ${muslLib}/crti.o ${crtbeginS.o})
set(uploaderMuslStart_STATIC -nostdlib ${muslLib}/crt1.o ${muslLib}/crti.o ${crtbeginS.o})
set(uploaderMuslEnd -Wl,--start-group ${muslLib}/libc.a ${libgcc} -Wl,--end-group
    ${crtendS.o} ${muslLib}/crtn.o)
