/* SPDX-License-Identifier: MIT */
/* The floor uploader is measured against: a C program that only writes the
 * five bytes and exits. */
#include <unistd.h>

int main(void) {
    const ssize_t written = write(STDOUT_FILENO, "lelek", 5);
    (void)written;
    return 0;
}
