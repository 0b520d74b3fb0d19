// SPDX-License-Identifier: MIT
#include "StorageTypes/StorageInterface.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "StorageTypes/driver.h"

namespace StorageTypes {
namespace {

// A file-size limit, and a size or offset, of 4 GiB or more is read whole on
// 32-bit systems too: the module is compiled with _FILE_OFFSET_BITS=64, so
// getrlimit asks the kernel for the 64-bit limit, not the one that reads
// every limit of 2^32 - 1 or more as RLIM_INFINITY.
static_assert(sizeof(rlim_t) >= sizeof(std::uint64_t) && sizeof(off_t) >= sizeof(std::uint64_t),
              "built without _FILE_OFFSET_BITS=64");

// A set holding `signal` alone.
sigset_t only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// What a shell adds to a signal's number for the status of a death by it.
constexpr int kDiedOfSignal = 128;

// Ends the process by SIGPIPE, as a writer to a closed pipe should, even when
// the parent left the signal ignored or blocked across exec. Setting the
// action is process-wide, but so is the end it brings. Where the signal
// cannot end it, it exits with the status a shell shows for that death,
// 128 + SIGPIPE: the kernel drops a signal whose action is the default when
// it is sent to the first process of a PID namespace (a container's entry
// point) from inside that namespace, and a sandbox may refuse the calls.
[[noreturn]] void dieOfBrokenPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    // A SIGPIPE left pending by a blocked write is delivered here.
    const sigset_t pipe = only(SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    (void)raise(SIGPIPE);
    // Reached only if the process survived it, which cppcheck does not foresee.
    // cppcheck-suppress unreachableCode
    _exit(kDiedOfSignal + SIGPIPE);
}

// Sleeps for `pause`, doubled from a millisecond on each call up to a tenth
// of a second, and for no more than `left` milliseconds unless that is -1:
// the wait for a reader when poll cannot wait. One sleep, however it ends: a
// sandbox may answer it EINTR every time without sleeping, and the caller
// then tries the write again, as it would after the sleep.
void backOff(long& pause, int left) {
    constexpr long kFirst = 1000000;
    constexpr long kLongest = 100000000;
    constexpr long kMillisecond = 1000000;
    pause = std::clamp(pause * 2, kFirst, kLongest);
    const bool shorter = left >= 0 && left < pause / kMillisecond;
    const timespec length = {.tv_sec = 0, .tv_nsec = shorter ? left * kMillisecond : pause};
    (void)nanosleep(&length, nullptr);
}

// Whether a write that failed with `error` may yet succeed: interrupted, or
// non-blocking and full.
bool retried(int error) {
#if EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK) {
        return true;
    }
#endif
    return error == EINTR || error == EAGAIN;
}

// How long a write waits for a reader that does not come: for ever, or for
// at most some milliseconds in all.
constexpr int kForever = -1;

// The end of a wait for a reader, on the monotonic clock. Time, not a count
// of waits, bounds it: a poll or sleep that a sandbox answers at once, EINTR
// or 0, takes only the time it took. Read from the first wait on, so that a
// write that waits for nothing reads no clock.
class waitBound {
public:
    explicit waitBound(int milliseconds) : most_(milliseconds) {}

    // Milliseconds left: -1 when the wait is for ever, 0 once it is over or
    // when the clock cannot be read.
    int left() {
        if (most_ == kForever) {
            return kForever;
        }
        timespec now = {};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            return 0;
        }
        const long long at = (static_cast<long long>(now.tv_sec) * kPerSecond) +
                             (now.tv_nsec / kNanosecondsPerMillisecond);
        if (end_ < 0) {
            end_ = at + most_;
        }
        return static_cast<int>(std::max(end_ - at, 0LL));
    }

private:
    static constexpr long long kPerSecond = 1000;
    static constexpr long kNanosecondsPerMillisecond = 1000000;

    int most_;
    long long end_ = -1;  // In milliseconds; -1 until the first wait.
};

// Writes to `fd` until every byte is out or the write fails for good; returns
// the error it stopped at, 0 when every byte is out. With `most` other than
// kForever it waits for a reader at most that many milliseconds in all, and
// then returns the error it met.
int writeAll(int fd, std::string_view bytes, int most) {
    waitBound bound(most);
    long pause = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            // Not remove_prefix, whose checks a packager's flags may turn on,
            // and which would then need the C++ runtime.
            bytes = std::string_view(bytes.data() + written,
                                     bytes.size() - static_cast<size_t>(written));
            pause = 0;
            continue;
        }
        if (written == 0) {
            return 0;  // The device takes nothing; retrying would spin.
        }
        const int error = errno;
        if (!retried(error)) {
            return error;  // EPIPE, for the caller; ECONNRESET: the peer is gone.
        }
        const int left = bound.left();
        if (left == 0) {
            return error;
        }
        if (error == EINTR) {
            continue;
        }
        // Non-blocking and full: wait for the reader rather than drop bytes.
        // When poll cannot wait (EINVAL under RLIMIT_NOFILE 0, ENOMEM),
        // pauses between tries take its place.
        pollfd out = {.fd = fd, .events = POLLOUT, .revents = 0};
        if (poll(&out, 1, left) < 0 && errno != EINTR) {
            backOff(pause, left);
        }
    }
    return 0;
}

// Whether a SIGXFSZ is pending for this thread or the process: 1 or 0, -1
// when the pending set cannot be read.
int fileSizeSignalPending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 ? sigismember(&pending, SIGXFSZ) : -1;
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

// Takes a pending signal of `set` without waiting: its number, or -1 with
// errno set. The kernel's call itself, once: a C library may retry EINTR
// inside sigtimedwait, and a sandbox that answers EINTR every time would
// then hold it for ever. With a 64-bit time_t on a 32-bit system the
// kernel's call for that time_t is another.
int takeWithoutWaiting(const sigset_t& set) {
    const timespec now = {};
    constexpr size_t kKernelSignalSetSize = _NSIG / 8;
#ifdef SYS_rt_sigtimedwait_time64
    const long call =
        sizeof(time_t) > sizeof(long) ? SYS_rt_sigtimedwait_time64 : SYS_rt_sigtimedwait;
#else
    const long call = SYS_rt_sigtimedwait;
#endif
    return static_cast<int>(syscall(call, &set, nullptr, &now, kKernelSignalSetSize));
}

// Takes back the SIGXFSZ that a refused write left pending while it is
// blocked; false if it cannot (a sandbox refuses the call). Only the pending
// set says it is gone: a sandbox may answer with EAGAIN, which otherwise
// means nothing was pending, or with EINTR on every try.
bool takeBackFileSizeSignal() {
    const sigset_t fileSize = only(SIGXFSZ);
    constexpr int kTries = 4;
    for (int tries = 0; tries < kTries; ++tries) {
        const int taken = takeWithoutWaiting(fileSize);
        if (taken == SIGXFSZ) {
            return true;
        }
        if (taken >= 0 || errno != EINTR) {
            break;
        }
    }
    return fileSizeSignalPending() == 0;
}

// Writes `bytes` under the file-size limit `limit`, with SIGXFSZ blocked in
// this thread, so that a write past the limit fails with EFBIG rather than
// killing the process, then takes back the signal that write made. A SIGXFSZ
// that was pending before is the caller's and stays pending; nothing outside
// this thread changes. (Were it sent to the process rather than the thread,
// the write's own would be left beside it: the pending set does not tell the
// two apart.) Returns the error the write stopped at.
int writeAllUnderAFileSizeLimit(std::string_view bytes, rlim_t limit) {
    const sigset_t fileSize = only(SIGXFSZ);
    sigset_t saved;
    if (pthread_sigmask(SIG_BLOCK, &fileSize, &saved) != 0) {
        // The signal cannot be held off (a sandbox refuses the call): no
        // write may reach the limit, so only what fits below it is written.
        // Not substr, which may throw.
        const size_t room = roomBelowTheFileSizeLimit(bytes.size(), limit);
        return writeAll(
            STDOUT_FILENO,
            std::string_view(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room)),
            kForever);
    }
    const bool pendingBefore = fileSizeSignalPending() == 1;
    const int error = writeAll(STDOUT_FILENO, bytes, kForever);
    // A signal that cannot be taken back would end the process once
    // unblocked: it stays blocked in this thread instead.
    if (error == EFBIG && !pendingBefore && !takeBackFileSizeSignal()) {
        return error;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error;
}

}  // namespace

void uploadDriver::writeMessage(std::string_view message) {
    if (message.empty()) {
        return;
    }
    const int savedErrno = errno;  // The failure is not reported, by errno either.
    // With no file-size limit SIGXFSZ cannot come, so a common run costs one
    // getrlimit and no more. A limit that cannot be read stays 0: no room
    // below it is known.
    rlimit fileSize = {};
    const int error = getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur == RLIM_INFINITY
                          ? writeAll(STDOUT_FILENO, message, kForever)
                          : writeAllUnderAFileSizeLimit(message, fileSize.rlim_cur);
    if (error == EPIPE) {
        dieOfBrokenPipe();
    }
    errno = savedErrno;
}

// No exception is thrown, so none has to be unwound by a runtime that may not
// be able to, and nothing aborts. Neither a closed pipe nor a file at its
// size limit on standard error may kill the process instead, and a full
// non-blocking pipe is waited on, as standard output is, for some seconds.
void outOfMemory() noexcept {
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    constexpr int kMostWait = 5000;  // Milliseconds.
    constexpr std::string_view message = "uploader: out of memory\n";
    (void)writeAll(STDERR_FILENO, message, kMostWait);
    _exit(EXIT_FAILURE);
}

}  // namespace StorageTypes
