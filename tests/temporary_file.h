// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

// An empty temporary file, open for reading and writing and already unlinked;
// -1 if none can be made.
inline int temporaryFile() {
    char path[] = "/tmp/uploader-test.XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) {
        unlink(path);
    }
    return fd;
}
