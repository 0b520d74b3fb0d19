// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

// An empty temporary file, open for reading and writing and already unlinked;
// -1 if none can be made. Large: on a 32-bit system a file opened without
// O_LARGEFILE takes no write past 2 GiB, whoever writes to it.
inline int temporaryFile() {
    char path[] = "/tmp/uploader-test.XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC | O_LARGEFILE);
    if (fd >= 0) {
        unlink(path);
    }
    return fd;
}
