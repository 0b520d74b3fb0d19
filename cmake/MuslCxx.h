/* SPDX-License-Identifier: MIT */
/* Included ahead of every C++ source compiled against musl (cmake/Musl.cmake):
 * libstdc++'s <bits/os_defines.h>, written for glibc, asks which glibc
 * version it has, which under musl is none. A function-like macro, so here
 * rather than on a command line, where it would need a shell's quoting. */
#define __GLIBC_PREREQ(major, minor) 0
