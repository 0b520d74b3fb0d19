/* SPDX-License-Identifier: MIT */
/* The floor uploader is measured against: a C program that only writes the
 * five bytes and exits. Built with FLOOR_NOT_DUMPABLE, it first turns core
 * dumps off as uploader does, so the call's cost shows beside it. */
#include <unistd.h>
#ifdef FLOOR_NOT_DUMPABLE
#include <sys/prctl.h>
#endif

int main(void) {
#ifdef FLOOR_NOT_DUMPABLE
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const ssize_t written = write(STDOUT_FILENO, "lelek", 5);
    (void)written;
    return 0;
}
