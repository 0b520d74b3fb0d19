# SPDX-License-Identifier: MIT
# uploader_no_cxx_runtime(TARGET): TARGET's link can take nothing from the C++
# library, so a `new`, a throw or a call that a header leaves to the library
# (an assertion's handler under -D_GLIBCXX_ASSERTIONS, say) fails the build
# rather than the program needing libstdc++ when it runs. The C library and
# GCC's runtime, and a sanitizer's, come in as the driver names them.
include(CheckLinkerFlag)
# clang++, and g++ from 13 on.
check_linker_flag(CXX -nostdlib++ UPLOADER_NOSTDLIBXX)
function(uploader_no_cxx_runtime target)
    if(UPLOADER_NOSTDLIBXX)
        target_link_options(${target} PRIVATE -nostdlib++)
        return()
    endif()
    # g++ 12 has no -nostdlib++ and names -lstdc++ on every link: an empty
    # archive of that name, in a directory searched before the compiler's
    # own, is what it finds. -nodefaultlibs would drop the sanitizers'
    # runtimes too.
    set(dir ${CMAKE_BINARY_DIR}/no-cxx-runtime)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/libstdc++.a "!<arch>\n")
    target_link_options(${target} PRIVATE -L${dir})
endfunction()
