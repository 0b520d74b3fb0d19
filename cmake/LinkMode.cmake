# SPDX-License-Identifier: MIT
# How an executable is linked: static-pie by default, static without PIE, or
# dynamic. bench/ links its floor through the same function, so the two are
# always compared in the same mode.
#
# Static-pie is the default because it is the one static mode whose start-up
# does not depend on the compiler's start files: from GCC 13 on, a non-PIE
# static executable registers its unwind tables at start, which costs far
# more than the whole program; a static-pie one finds them through
# PT_GNU_EH_FRAME. It also gives the code a random address, and still needs
# nothing at run time but the kernel.

# uploader_probe(VARIABLE DOC SOURCE TRY_RUN_OPTIONS...): caches VARIABLE as ON
# when the C++ program SOURCE builds and runs with those options, else OFF.
function(uploader_probe variable doc source)
    set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/${variable}.cpp")
    file(WRITE "${probe}" "${source}")
    set(works OFF)
    if(NOT CMAKE_CROSSCOMPILING)
        try_run(run_status compiled "${CMAKE_BINARY_DIR}/CMakeFiles/${variable}" "${probe}" ${ARGN})
        if(compiled AND run_status EQUAL 0)
            set(works ON)
        endif()
    endif()
    set(${variable} ${works} CACHE BOOL "${doc}")
endfunction()

# Packed relative relocations (DT_RELR) shrink the table a static-pie
# executable walks at start. They need a linker that knows the flag
# (binutils 2.38) and a C library whose static start-up applies them
# (glibc 2.36), so the check links a program that way and runs it.
if(UPLOADER_STATIC AND UPLOADER_PIE AND NOT DEFINED UPLOADER_PACKED_RELOCS)
    # A table of pointers: each entry is a relative relocation, so the run
    # fails unless the start-up applied the packed ones.
    uploader_probe(UPLOADER_PACKED_RELOCS
        "Link static-pie with packed relative relocations (found at configure)"
        [=[
static const char a[] = "a", b[] = "b", c[] = "c";
static const char *table[] = {a, b, c, a, b, c, a, b, c};
int main() {
    asm volatile("" : : "r"(table) : "memory");  // no folding the table away
    for (unsigned i = 0; i < sizeof table / sizeof *table; ++i)
        if (table[i][0] != "abc"[i % 3]) return 1;
    return 0;
}
]=]
        COMPILE_DEFINITIONS -fPIE
        LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs
    )
endif()
if(UPLOADER_STATIC AND UPLOADER_PIE)
    if(UPLOADER_PACKED_RELOCS)
        message(VERBOSE "static-pie: packed relative relocations (UPLOADER_PACKED_RELOCS)")
    else()
        message(VERBOSE "static-pie: plain relative relocations (UPLOADER_PACKED_RELOCS is off, or the toolchain has no packed ones)")
    endif()
endif()

# The link mode in a few words, for configure's one line.
if(UPLOADER_STATIC AND UPLOADER_PIE AND UPLOADER_PACKED_RELOCS)
    set(uploaderLinkMode "static-pie with packed relative relocations")
elseif(UPLOADER_STATIC AND UPLOADER_PIE)
    set(uploaderLinkMode "static-pie")
elseif(UPLOADER_STATIC)
    set(uploaderLinkMode "static, not PIE")
elseif(UPLOADER_PIE)
    set(uploaderLinkMode "dynamic PIE")
else()
    set(uploaderLinkMode "dynamic, not PIE")
endif()

# usage: uploader_link_mode(EXECUTABLE [LIBRARY...])
# Links EXECUTABLE in the configured mode; its LIBRARYs are compiled to match.
function(uploader_link_mode executable)
    if(UPLOADER_PIE)
        set_target_properties(${executable} ${ARGN} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    # A static executable's segments start on 16 KiB boundaries: the kernel
    # may cache a copied file in large folios and maps a folio in one fault
    # only when no segment boundary cuts it, so on 4 KiB boundaries the
    # start-up's fault count would move with where the code happens to end.
    if(UPLOADER_STATIC AND UPLOADER_PIE)
        target_link_options(${executable} PRIVATE -static-pie LINKER:-z,max-page-size=0x4000
            $<$<BOOL:${UPLOADER_PACKED_RELOCS}>:LINKER:-z,pack-relative-relocs>)
    elseif(UPLOADER_STATIC)
        target_link_options(${executable} PRIVATE -static LINKER:-z,max-page-size=0x4000)
    elseif(UPLOADER_PIE)
        target_link_options(${executable} PRIVATE -pie)
    else()
        target_link_options(${executable} PRIVATE -no-pie)
    endif()
endfunction()
