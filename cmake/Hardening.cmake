# SPDX-License-Identifier: MIT
# The project's hardening, on uploader_flags, where the build's own flags
# leave it out. A packager's flags (CXXFLAGS and LDFLAGS from dpkg-buildflags
# or %optflags, which CMake keeps as CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS) come first on every command line, so:
# - Fortification is a macro, and CMake puts definitions before those flags,
#   where a -U of the packager's still wins. The compiler itself says, under
#   the build's flags, whether they (or its own defaults) define it already,
#   and whether they optimise, without which it only warns.
# - The options below would come after those flags and override what they
#   chose, so a build given compile flags is hardened by them alone, and one
#   given link flags likewise: a build by hand or by preset gets these.
# (CPPFLAGS reaches no compiler under CMake: dh folds it into CXXFLAGS.)
include(CheckCXXSourceCompiles)
string(TOUPPER "${CMAKE_BUILD_TYPE}" buildType)
set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS_${buildType}}")
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Asked again at every configure: the flags may have changed since.
unset(UPLOADER_FORTIFY CACHE)
check_cxx_source_compiles([=[
#if !defined(__OPTIMIZE__) || defined(_FORTIFY_SOURCE)
#error not unoptimised, or fortified already
#endif
int main() { return 0; }
]=] UPLOADER_FORTIFY)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
if(UPLOADER_FORTIFY)
    target_compile_definitions(uploader_flags INTERFACE _FORTIFY_SOURCE=3)
endif()

string(STRIP "${CMAKE_CXX_FLAGS}" givenFlags)
if(givenFlags STREQUAL "")
    # Each asked of the compiler: some targets have no stack protector
    # (hppa, alpha), and one whose stack grows up has no stack clash
    # protection (hppa). Such a compiler takes the flag with a warning, so
    # the check counts a warning as a no.
    include(CheckCXXCompilerFlag)
    set(CMAKE_REQUIRED_FLAGS -Werror)
    set(CMAKE_REQUIRED_QUIET ON)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    foreach(flag -fstack-protector-strong -fstack-clash-protection)
        string(MAKE_C_IDENTIFIER "UPLOADER_HAS${flag}" variable)
        string(TOUPPER "${variable}" variable)
        check_cxx_compiler_flag(${flag} ${variable})
        if(${variable})
            target_compile_options(uploader_flags INTERFACE ${flag})
        else()
            message(VERBOSE "hardening: ${flag} left out: the compiler does not take it for this target")
        endif()
    endforeach()
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
    message(VERBOSE "hardening: the project's compile options")
else()
    message(VERBOSE "hardening: CMAKE_CXX_FLAGS (CXXFLAGS) alone, which were given")
endif()
string(STRIP "${CMAKE_EXE_LINKER_FLAGS}" givenLinkFlags)
if(givenLinkFlags STREQUAL "")
    target_link_options(uploader_flags INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
    # For the test that the executable has what these promise.
    set(uploaderLinksHardened ON)
    message(VERBOSE "hardening: the project's link options")
else()
    message(VERBOSE "hardening: CMAKE_EXE_LINKER_FLAGS (LDFLAGS) alone, which were given")
endif()
