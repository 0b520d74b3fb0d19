// SPDX-License-Identifier: MIT
#include "StorageTypes/StorageInterface.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Sleeps for `pause`, doubled from a millisecond on each call up to a tenth
// of a second: the wait for a reader when poll cannot wait.
void backOff(long& pause) {
    constexpr long kFirst = 1000000;
    constexpr long kLongest = 100000000;
    pause = std::clamp(pause * 2, kFirst, kLongest);
    timespec left = {.tv_sec = 0, .tv_nsec = pause};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

// Writes until every byte is out or the write fails for good; returns the
// error it stopped at, 0 when every byte is out.
int writeAll(std::string_view bytes) {
    long pause = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            pause = 0;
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
                // Non-blocking and full: wait for the reader rather than drop
                // bytes. When poll cannot wait (EINVAL under RLIMIT_NOFILE 0,
                // ENOMEM), pauses between tries take its place.
                pollfd out = {.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
                if (poll(&out, 1, -1) < 0 && errno != EINTR) {
                    backOff(pause);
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

// How many of `size` bytes standard output takes below the file-size limit
// `limit`: all of them unless it is a regular file, none if where it writes
// is unknown.
size_t roomBelowTheFileSizeLimit(size_t size, rlim_t limit) {
    struct stat file = {};
    if (fstat(STDOUT_FILENO, &file) != 0) {
        return 0;
    }
    if (!S_ISREG(file.st_mode)) {
        return size;
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0) {
        return 0;
    }
    // An appending write lands at the end, whatever the offset says.
    const off_t at = (flags & O_APPEND) != 0 ? file.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0 || static_cast<rlim_t>(at) >= limit) {
        return 0;
    }
    return static_cast<size_t>(std::min<rlim_t>(size, limit - static_cast<rlim_t>(at)));
}

// Takes back the SIGXFSZ that a refused write left pending while it is
// blocked; false if it cannot (a sandbox refuses the call).
bool takeBackFileSizeSignal() {
    const sigset_t fileSize = only(SIGXFSZ);
    const timespec now = {};
    int taken = 0;
    while ((taken = sigtimedwait(&fileSize, nullptr, &now)) < 0 && errno == EINTR) {
    }
    return taken == SIGXFSZ || errno == EAGAIN;
}

// Writes `bytes` under the file-size limit `limit`, with SIGXFSZ blocked in
// this thread, so that a write past the limit fails with EFBIG rather than
// killing the process, then takes back the signal that write made. A SIGXFSZ
// that was pending before is the caller's and stays pending; nothing outside
// this thread changes. (Were it sent to the process rather than the thread,
// the write's own would be left beside it: the pending set does not tell the
// two apart.)
void writeAllUnderAFileSizeLimit(std::string_view bytes, rlim_t limit) {
    const sigset_t fileSize = only(SIGXFSZ);
    sigset_t saved;
    if (pthread_sigmask(SIG_BLOCK, &fileSize, &saved) != 0) {
        // The signal cannot be held off (a sandbox refuses the call): no
        // write may reach the limit, so only what fits below it is written.
        writeAll(bytes.substr(0, roomBelowTheFileSizeLimit(bytes.size(), limit)));
        return;
    }
    const bool pendingBefore = fileSizeSignalPending();
    // A signal that cannot be taken back would end the process once
    // unblocked: it stays blocked in this thread instead.
    if (writeAll(bytes) == EFBIG && !pendingBefore && !takeBackFileSizeSignal()) {
        return;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

// No exception is thrown, so none has to be unwound by a runtime that may not
// be able to, and nothing aborts. Neither a closed pipe nor a file at its
// size limit on standard error may kill the process instead.
void outOfMemory() noexcept {
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    constexpr std::string_view message = "uploader: out of memory\n";
    const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
    (void)written;
    _exit(EXIT_FAILURE);
}

void uploadDriver::writeMessage(std::string_view message) {
    if (message.empty()) {
        return;
    }
    const int savedErrno = errno;  // The failure is not reported, by errno either.
    // With no file-size limit SIGXFSZ cannot come, so a common run costs one
    // getrlimit and no more. A limit that cannot be read stays 0: no room
    // below it is known.
    rlimit fileSize = {};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur == RLIM_INFINITY) {
        writeAll(message);
    } else {
        writeAllUnderAFileSizeLimit(message, fileSize.rlim_cur);
    }
    errno = savedErrno;
}

}  // namespace StorageTypes
