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

# What the probes link runs here, or through the emulator a cross build names.
set(uploaderProbesRun ON)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(uploaderProbesRun OFF)
endif()

# uploader_probe(VARIABLE DOC SOURCE [RUN|RUN_WHERE_ABLE] [STATIC] [RELR]
#                [COMPILE_OPTIONS...] [LINK_OPTIONS...]): caches VARIABLE as ON
# when the C++ program SOURCE links with those options, and, with STATIC, the
# linked file names no program interpreter, and, with RELR, the
# linked file has a DT_RELR table, and, with RUN or RUN_WHERE_ABLE, it runs
# and exits 0; else OFF. A cross build runs it through
# CMAKE_CROSSCOMPILING_EMULATOR; without one, RUN caches OFF and
# RUN_WHERE_ABLE takes the link alone. Why it is OFF is cached in
# VARIABLE_REASON, for configure's line. A VARIABLE already set is kept, but
# for a result found without the run it asked for, which is probed again
# once the run can be made.
function(uploader_probe variable doc source)
    cmake_parse_arguments(PARSE_ARGV 3 probe "RUN;RUN_WHERE_ABLE;STATIC;RELR" "" "COMPILE_OPTIONS;LINK_OPTIONS")
    if(DEFINED ${variable} AND NOT (${variable}_UNRUN AND uploaderProbesRun))
        return()
    endif()
    set(dir "${CMAKE_BINARY_DIR}/CMakeFiles/${variable}")
    set(executable "${dir}/probe${CMAKE_EXECUTABLE_SUFFIX}")
    file(WRITE "${dir}/probe.cpp" "${source}")
    file(REMOVE "${executable}")
    try_compile(linked "${dir}/build" "${dir}/probe.cpp"
        COMPILE_DEFINITIONS ${probe_COMPILE_OPTIONS}
        LINK_OPTIONS ${probe_LINK_OPTIONS}
        COPY_FILE "${executable}"
        OUTPUT_VARIABLE log)
    set(works OFF)
    set(reason "")
    set(unrun OFF)
    if(NOT linked)
        set(reason "does not link")
        message(VERBOSE "${variable}: the probe does not link:\n${log}")
    elseif(probe_RELR AND NOT CMAKE_READELF)
        set(reason "no readelf to look for DT_RELR with")
    endif()
    if(linked AND NOT reason AND probe_STATIC AND CMAKE_READELF)
        # A driver that does not know the flag for the target may link a
        # dynamic executable without a word (alpha's with -static-pie),
        # which runs wherever the emulator finds its loader.
        execute_process(COMMAND "${CMAKE_READELF}" -l "${executable}"
            OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR headers MATCHES "INTERP")
            set(reason "the link gave a dynamic executable")
        endif()
    endif()
    if(linked AND NOT reason AND probe_RELR)
        # A linker that does not know the flag for the target warns and goes
        # on, so the table itself is what counts.
        execute_process(COMMAND "${CMAKE_READELF}" -d "${executable}"
            OUTPUT_VARIABLE dynamic ERROR_QUIET RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(RELR\\)")
            set(reason "the linker wrote no DT_RELR table")
        endif()
    endif()
    if(linked AND NOT reason AND (probe_RUN OR probe_RUN_WHERE_ABLE))
        set(run "${executable}")
        if(CMAKE_CROSSCOMPILING)
            set(run ${CMAKE_CROSSCOMPILING_EMULATOR} "${executable}")
        endif()
        if(NOT uploaderProbesRun)
            set(unrun ON)
            if(probe_RUN)
                set(reason "not run: a cross build without CMAKE_CROSSCOMPILING_EMULATOR")
            endif()
        else()
            execute_process(COMMAND ${run} RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
            if(NOT status EQUAL 0)
                set(reason "the probe does not run (${status})")
            endif()
        endif()
    endif()
    if(linked AND NOT reason)
        set(works ON)
    endif()
    set(force "")
    if(${variable}_UNRUN)
        set(force FORCE)
    endif()
    set(${variable} ${works} CACHE BOOL "${doc}" ${force})
    set(${variable}_REASON "${reason}" CACHE INTERNAL "Why ${variable} was found OFF")
    set(${variable}_UNRUN ${unrun} CACHE INTERNAL "Whether ${variable} was found without its run")
endfunction()

# Not every C library has static-pie's start file (rcrt1.o): Debian's armhf
# has none, nor have its armel, mips64el and ppc64el, nor Debian 12's s390x
# cross C library. And a toolchain may link one that crashes at start: that
# s390x cross toolchain takes the file from the target's own C library,
# built with static-pie, where that is installed too, and the rest from its
# cross one, built without. So the program is run too, where it can be.
# Where it will not link or run, the static build is linked without PIE.
if(UPLOADER_STATIC AND UPLOADER_PIE)
    uploader_probe(UPLOADER_STATIC_PIE_LINKS
        "The toolchain links static-pie programs that run (found at configure)"
        "int main() { return 0; }\n"
        RUN_WHERE_ABLE STATIC
        COMPILE_OPTIONS -fPIE
        LINK_OPTIONS -static-pie
    )
    mark_as_advanced(UPLOADER_STATIC_PIE_LINKS)
endif()
set(uploaderNoStaticPie "")
if(UPLOADER_STATIC AND UPLOADER_PIE AND NOT UPLOADER_STATIC_PIE_LINKS)
    if(UPLOADER_STATIC_PIE_LINKS_REASON STREQUAL "does not link")
        set(uploaderNoStaticPie " (this toolchain cannot link static-pie)")
    elseif(NOT UPLOADER_STATIC_PIE_LINKS_REASON)
        set(uploaderNoStaticPie " (UPLOADER_STATIC_PIE_LINKS is off)")
    else()
        set(uploaderNoStaticPie " (static-pie: ${UPLOADER_STATIC_PIE_LINKS_REASON})")
    endif()
    # What the rest of the build and the tests see: static without PIE.
    set(UPLOADER_PIE OFF)
endif()

# Packed relative relocations (DT_RELR) shrink the table a static-pie
# executable walks at start. They need a linker that writes them for the
# target (binutils 2.38; not s390x's or riscv64's) and a C library whose
# static start-up applies them (glibc 2.36), so the check links a program
# that way, looks for the table, and runs it.
if(UPLOADER_STATIC AND UPLOADER_PIE)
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
        RUN STATIC RELR
        COMPILE_OPTIONS -fPIE
        LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs
    )
endif()
if(UPLOADER_STATIC AND UPLOADER_PIE)
    if(UPLOADER_PACKED_RELOCS)
        message(VERBOSE "static-pie: packed relative relocations (UPLOADER_PACKED_RELOCS)")
    elseif(UPLOADER_PACKED_RELOCS_REASON)
        message(VERBOSE "static-pie: plain relative relocations: the packed ones' check ${UPLOADER_PACKED_RELOCS_REASON}")
    else()
        message(VERBOSE "static-pie: plain relative relocations (UPLOADER_PACKED_RELOCS is off)")
    endif()
endif()

# The link mode in a few words, for configure's one line.
if(UPLOADER_STATIC AND UPLOADER_PIE AND UPLOADER_PACKED_RELOCS)
    set(uploaderLinkMode "static-pie with packed relative relocations")
elseif(UPLOADER_STATIC AND UPLOADER_PIE)
    set(uploaderLinkMode "static-pie")
elseif(UPLOADER_STATIC)
    set(uploaderLinkMode "static, not PIE${uploaderNoStaticPie}")
elseif(UPLOADER_PIE)
    set(uploaderLinkMode "dynamic PIE")
else()
    set(uploaderLinkMode "dynamic, not PIE")
endif()
# A cross build that cannot run what it links cannot tell; said, so that
# nobody takes the modes left off for a finding.
if(UPLOADER_STATIC AND NOT uploaderProbesRun)
    string(APPEND uploaderLinkMode
        " (checks not run: a cross build without CMAKE_CROSSCOMPILING_EMULATOR)")
endif()

# usage: uploader_link_mode(EXECUTABLE [LIBRARY...])
# Links EXECUTABLE in the configured mode; its LIBRARYs are compiled to match.
function(uploader_link_mode executable)
    if(UPLOADER_PIE)
        set_target_properties(${executable} ${ARGN} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    # On x86, a static executable's segments start on 16 KiB boundaries: the
    # kernel may cache a copied file in large folios and maps a folio in one
    # fault only when no segment boundary cuts it, so on 4 KiB boundaries the
    # start-up's fault count would move with where the code happens to end.
    # Elsewhere the linker's own alignment stays: arm64, ppc64el and mips64el
    # align to 64 KiB already, for kernels with pages that large.
    set(align "")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
        set(align LINKER:-z,max-page-size=0x4000)
    endif()
    if(UPLOADER_STATIC AND UPLOADER_PIE)
        target_link_options(${executable} PRIVATE -static-pie ${align}
            $<$<BOOL:${UPLOADER_PACKED_RELOCS}>:LINKER:-z,pack-relative-relocs>)
    elseif(UPLOADER_STATIC)
        target_link_options(${executable} PRIVATE -static ${align})
    elseif(UPLOADER_PIE)
        target_link_options(${executable} PRIVATE -pie)
    else()
        target_link_options(${executable} PRIVATE -no-pie)
    endif()
endfunction()
