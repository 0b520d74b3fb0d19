// SPDX-License-Identifier: MIT
#include "StorageTypes/StorageInterface.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "StorageTypes/driver.h"

namespace StorageTypes {
namespace {

// A set holding `signal` alone.
sigset_t only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// Ends the process by SIGPIPE, as a writer to a closed pipe should, even when
// the parent left the signal ignored or blocked across exec. Setting the
// action is process-wide, but so is the end it brings.
void dieOfBrokenPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    // A SIGPIPE left pending by a blocked write is delivered here.
    const sigset_t pipe = only(SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    (void)raise(SIGPIPE);  // Returns only if the process survives it.
}

// Writes until every byte is out or the write fails for good; returns the
// error it stopped at, 0 when every byte is out.
int writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written == 0) {
            return 0;  // The device takes nothing; retrying would spin.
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
                pollfd out = {.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
                if (poll(&out, 1, -1) < 0 && errno != EINTR) {
                    return errno;
                }
                continue;
            }
            case EPIPE:
                dieOfBrokenPipe();
                return EPIPE;
            default:  // ECONNRESET among them: the peer is gone, not closed for reading.
                return errno;
        }
    }
    return 0;
}

// Whether a SIGXFSZ is pending for this thread or the process.
bool fileSizeSignalPending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Writes `bytes` with SIGXFSZ blocked in this thread, so that a write past the
// file-size limit fails with EFBIG rather than killing the process, then takes
// back the signal that write made. A SIGXFSZ that was pending before is the
// caller's and stays pending; nothing outside this thread changes. (Were it
// sent to the process rather than the thread, the write's own would be left
// beside it: the pending set does not tell the two apart.)
void writeAllUnderAFileSizeLimit(std::string_view bytes) {
    const sigset_t fileSize = only(SIGXFSZ);
    sigset_t saved;
    if (pthread_sigmask(SIG_BLOCK, &fileSize, &saved) != 0) {
        writeAll(bytes);
        return;
    }
    const bool pendingBefore = fileSizeSignalPending();
    if (writeAll(bytes) == EFBIG && !pendingBefore) {
        const timespec now = {};
        while (sigtimedwait(&fileSize, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

void uploadDriver::writeMessage(std::string_view message) {
    if (message.empty()) {
        return;
    }
    const int savedErrno = errno;  // The failure is not reported, by errno either.
    // With no file-size limit SIGXFSZ cannot come, so a common run costs one
    // getrlimit and no more.
    rlimit fileSize = {};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur == RLIM_INFINITY) {
        writeAll(message);
    } else {
        writeAllUnderAFileSizeLimit(message);
    }
    errno = savedErrno;
}

}  // namespace StorageTypes
