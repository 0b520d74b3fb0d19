# SPDX-License-Identifier: MIT
# The project's hardening, for where the packager gives none. A packager's
# flags (CXXFLAGS and LDFLAGS from dpkg-buildflags or %optflags) come first
# on the command line, so a flag added here would override them: each is
# added only when neither those flags nor the compiler's own defaults already
# say something of its kind. CPPFLAGS is no such flag: CMake passes it to no
# compiler (dh folds it into CXXFLAGS itself), so a _FORTIFY_SOURCE there
# would fortify nothing and must not stop ours.

set(packagerFlags "${CMAKE_CXX_FLAGS} $ENV{CXXFLAGS}")
set(packagerLinkFlags "${CMAKE_EXE_LINKER_FLAGS} $ENV{LDFLAGS}")
# What the compiler defines by itself when optimising: some distributions'
# compilers fortify by default, and a second definition would be a warning.
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -O2 -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE compilerDefines
    ERROR_QUIET
)

# Fortification needs the optimiser, without which it only warns: a build type
# that optimises, or a None or empty one whose flags do.
if(NOT packagerFlags MATCHES "_FORTIFY_SOURCE" AND NOT compilerDefines MATCHES "_FORTIFY_SOURCE")
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    if(packagerFlags MATCHES "(^| )-O([1-9sgz]|fast)?( |$)")
        set(optimised "$<NOT:$<CONFIG:Debug>>")
    endif()
    add_compile_options($<${optimised}:-D_FORTIFY_SOURCE=3>)
endif()
if(NOT packagerFlags MATCHES "-f(no-)?stack-protector")
    add_compile_options(-fstack-protector-strong)
endif()
if(NOT packagerFlags MATCHES "-f(no-)?stack-clash-protection")
    add_compile_options(-fstack-clash-protection)
endif()
if(NOT packagerLinkFlags MATCHES "relro")
    add_link_options(LINKER:-z,relro)
endif()
if(NOT packagerLinkFlags MATCHES "z,(now|lazy)")
    add_link_options(LINKER:-z,now)
endif()
if(NOT packagerLinkFlags MATCHES "execstack")
    add_link_options(LINKER:-z,noexecstack)
endif()
