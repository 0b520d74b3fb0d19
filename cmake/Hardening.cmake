# SPDX-License-Identifier: MIT
# The project's hardening, on uploader_flags, for a build that brings no flags
# of its own: by hand or by a preset. A packager's flags (CXXFLAGS and LDFLAGS
# from dpkg-buildflags or %optflags, which CMake keeps as CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS) come first on every command line, and a flag added
# after them would override what they chose. So a build given compile flags
# is hardened by those alone, and one given link flags likewise.
# (CPPFLAGS reaches no compiler under CMake: dh folds it into CXXFLAGS.)
string(STRIP "${CMAKE_CXX_FLAGS}" givenFlags)
string(STRIP "${CMAKE_EXE_LINKER_FLAGS}" givenLinkFlags)

if(givenFlags STREQUAL "")
    # Some distributions' compilers fortify by themselves when optimising, and
    # a second definition would be a warning.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -O2)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([=[
#ifdef _FORTIFY_SOURCE
#error the compiler fortifies by itself
#endif
int main() { return 0; }
]=] UPLOADER_COMPILER_UNFORTIFIED)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    if(UPLOADER_COMPILER_UNFORTIFIED)
        # Fortification needs the optimiser, without which it only warns.
        target_compile_definitions(uploader_flags INTERFACE
            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=3>)
    endif()
    target_compile_options(uploader_flags INTERFACE -fstack-protector-strong -fstack-clash-protection)
    message(VERBOSE "hardening: the project's compile flags")
else()
    message(VERBOSE "hardening: CMAKE_CXX_FLAGS (CXXFLAGS) alone, which were given")
endif()

if(givenLinkFlags STREQUAL "")
    target_link_options(uploader_flags INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
    message(VERBOSE "hardening: the project's link flags")
else()
    message(VERBOSE "hardening: CMAKE_EXE_LINKER_FLAGS (LDFLAGS) alone, which were given")
endif()
