/* SPDX-License-Identifier: MIT */
/* The least a run can cost: the two system calls, write and exit_group, and
 * nothing of a C library before them. Linked without start files, with
 * bareStart as the entry point, so bench/run can show what glibc's start-up
 * adds. x86-64 only. */

void bareStart(void);

void bareStart(void) {
    long written;
    __asm__ volatile("syscall"
                     : "=a"(written)
                     : "a"(1L), "D"(1L), "S"("lelek"), "d"(5L)
                     : "rcx", "r11", "memory");
    (void)written;
    __asm__ volatile("syscall" : : "a"(231L), "D"(0L) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
