// SPDX-License-Identifier: MIT
#include "StorageTypes/StorageInterface.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace StorageTypes {
namespace {

// Ends the process by SIGPIPE, as a writer to a closed pipe should, even when
// the parent left the signal ignored or blocked across exec.
void dieOfBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A SIGPIPE left pending by a blocked write is delivered here.
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    (void)raise(SIGPIPE);  // Returns only if the process survives it.
}

// Writes until every byte is out or the write fails for good.
void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written == 0) {
            return;  // The device takes nothing; retrying would spin.
        }
        switch (errno) {
            case EINTR:
                continue;
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
            {
                // Non-blocking and full: wait for the reader rather than drop bytes.
                pollfd out{STDOUT_FILENO, POLLOUT, 0};
                if (poll(&out, 1, -1) < 0 && errno != EINTR) {
                    return;
                }
                continue;
            }
            case EPIPE:
                dieOfBrokenPipe();
                return;
            default:
                return;
        }
    }
}

}  // namespace

void writeMessage(std::string_view message) {
    if (message.empty()) {
        return;
    }
    // A write past the file-size limit is a failed write like any other: with
    // SIGXFSZ ignored it fails with EFBIG instead of killing the process. With
    // no limit the signal cannot come, so a common run leaves it alone.
    rlimit fileSize{};
    const bool unlimited =
        getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur == RLIM_INFINITY;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    const bool ignoring = !unlimited && sigaction(SIGXFSZ, &ignore, &previous) == 0;
    writeAll(message);
    if (ignoring) {
        sigaction(SIGXFSZ, &previous, nullptr);
    }
}

}  // namespace StorageTypes
