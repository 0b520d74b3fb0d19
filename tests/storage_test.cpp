// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StorageTypes/AzureStorage.h"
#include "StorageTypes/driver.h"
#include "tests/backends.h"
#include "tests/read_all.h"
#include "tests/temporary_file.h"

namespace StorageTypes {
namespace {

using namespace std::string_literals;
using tests::CopyLog;
using tests::CountingStorage;
using tests::FailingStorage;
using tests::SucceedingStorage;

// Run with a standard descriptor closed (`storage_test >&-`), the next pipe or
// file would take that number, and the redirections below would swap the wrong
// ends. Holding each closed one on /dev/null keeps them apart.
struct StandardDescriptorsHeld {
    StandardDescriptorsHeld() noexcept {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (fcntl(fd, F_GETFD) < 0) {
                (void)open("/dev/null", O_RDWR);  // Takes the lowest free number: fd.
            }
        }
    }
} const standardDescriptorsHeld;

// Points standard output at `target` until restored or destroyed.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int target) : saved_(dup(STDOUT_FILENO)) {
        dup2(target, STDOUT_FILENO);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;
    ~StdoutRedirect() { restore(); }

    // Puts standard output back; for a pipe this may close its last write end.
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    int saved_;
};

// Points standard output at a fresh temporary file while alive.
class CapturedStdout {
public:
    CapturedStdout() : file_(temporaryFile()), redirect_(file_) {}
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    ~CapturedStdout() {
        redirect_.restore();
        close(file_);
    }

    // Puts standard output back and returns every byte written meanwhile.
    std::string take() {
        redirect_.restore();
        lseek(file_, 0, SEEK_SET);
        return readAll(file_);
    }

private:
    int file_;
    StdoutRedirect redirect_;
};

// Points standard output at a pipe while alive.
class PipedStdout {
public:
    explicit PipedStdout(bool nonBlocking) : fds_(makePipe(nonBlocking)), redirect_(fds_[1]) {
        close(fds_[1]);  // Standard output now holds the only write end.
    }
    PipedStdout(const PipedStdout&) = delete;
    PipedStdout& operator=(const PipedStdout&) = delete;
    ~PipedStdout() {
        redirect_.restore();
        close(fds_[0]);
    }

    [[nodiscard]] int readEnd() const { return fds_[0]; }

    // Fills the pipe to the brim and returns what it wrote.
    [[nodiscard]] static std::string fill() {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        std::string filler;
        while (write(STDOUT_FILENO, ".", 1) == 1) {
            filler += '.';
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
        return filler;
    }

    // Puts standard output back, which closes the pipe's last write end.
    void restore() { redirect_.restore(); }

private:
    static std::array<int, 2> makePipe(bool nonBlocking) {
        std::array<int, 2> fds = {-1, -1};
        EXPECT_EQ(pipe(fds.data()), 0);
        if (nonBlocking) {
            EXPECT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        }
        return fds;
    }

    std::array<int, 2> fds_;
    StdoutRedirect redirect_;
};

template <class Backend>
std::string outputOf(const Backend& storage) {
    CapturedStdout out;
    UploadFile(storage);
    return out.take();
}

TEST(UploadFile, SuccessWritesNothing) {
    int uploads = 0;
    EXPECT_EQ(outputOf(SucceedingStorage(uploads)), "");
    EXPECT_EQ(uploads, 1);
}

struct MessageCase {
    const char* name;
    std::string message;
};

class UploadFileMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(UploadFileMessage, WritesTheMessageByteForByteAndUploadsOnce) {
    int uploads = 0;
    EXPECT_EQ(outputOf(FailingStorage(GetParam().message, uploads)), GetParam().message);
    EXPECT_EQ(uploads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UploadFileMessage,
    testing::Values(MessageCase{"Empty", ""}, MessageCase{"OneByte", "x"},
                    MessageCase{"OnlyALineEnd", "\n"}, MessageCase{"OnlyANul", "\0"s},
                    MessageCase{"Plain", "lelek"}, MessageCase{"LineEnds", "\nfirst\r\nsecond\n"},
                    MessageCase{"NulAndInvalidUtf8", "a\0b\xff\xfe\xc3(\x80"s},
                    // Larger than a pipe holds; written here to a file, and below
                    // through a full pipe, where it takes many writes.
                    MessageCase{"Large", std::string(1 << 20, 'x') + "end"}),
    [](const testing::TestParamInfo<MessageCase>& param) { return param.param.name; });

// What UploadFile must leave as the caller had it: SIGXFSZ's action, whether
// this thread blocks it, and whether one is pending.
struct FileSizeSignal {
    void (*handler)(int) = nullptr;
    bool blocked = false;
    bool pending = false;

    static FileSizeSignal now() {
        FileSizeSignal state;
        struct sigaction action = {};
        sigaction(SIGXFSZ, nullptr, &action);
        state.handler = action.sa_handler;
        sigset_t set;
        pthread_sigmask(SIG_BLOCK, nullptr, &set);
        state.blocked = sigismember(&set, SIGXFSZ) == 1;
        sigpending(&set);
        state.pending = sigismember(&set, SIGXFSZ) == 1;
        return state;
    }
    bool operator==(const FileSizeSignal&) const = default;
};

// Sets the soft file-size limit to `bytes` until destroyed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        const rlimit limit = {.rlim_cur = bytes, .rlim_max = saved_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

const sigset_t kFileSizeSignal = []() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}();

struct LimitCase {
    const char* name;
    bool callerBlocks;   // The caller has SIGXFSZ blocked already.
    bool callerPending;  // ...and one of its own pending.
};

class UploadFileAtTheFileSizeLimit : public testing::TestWithParam<LimitCase> {};

// Under a file-size limit the message is written as far as the limit allows
// and the rest is a failed write: the process lives on, and the signal state
// is as the caller had it, its own pending SIGXFSZ included.
TEST_P(UploadFileAtTheFileSizeLimit, StopsQuietlyAndLeavesTheSignalAsItWas) {
    sigset_t savedMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &savedMask), 0);
    if (GetParam().callerBlocks) {
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &kFileSizeSignal, nullptr), 0);
    }
    if (GetParam().callerPending) {
        ASSERT_EQ(pthread_kill(pthread_self(), SIGXFSZ), 0);
    }
    const FileSizeSignal before = FileSizeSignal::now();

    CapturedStdout out;
    {
        const FileSizeLimit threeBytes(3);
        int uploads = 0;
        errno = ENOTTY;
        UploadFile(FailingStorage("lelek", uploads));
        EXPECT_EQ(errno, ENOTTY) << "the failed write is not reported, by errno either";
    }
    EXPECT_EQ(out.take(), "lel");
    EXPECT_EQ(FileSizeSignal::now(), before);

    const timespec now = {};
    while (sigtimedwait(&kFileSizeSignal, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Callers, UploadFileAtTheFileSizeLimit,
                         testing::Values(LimitCase{"SignalUnblocked", false, false},
                                         LimitCase{"SignalBlocked", true, false},
                                         LimitCase{"OwnSignalPending", true, true}),
                         [](const testing::TestParamInfo<LimitCase>& param) {
                             return param.param.name;
                         });

// Many threads writing past the limit at once: no thread's mask, no signal
// action and no pending signal is left changed by another's call.
TEST(UploadFile, FromManyThreadsAtTheFileSizeLimitChangesNoSharedSignalState) {
    const FileSizeSignal before = FileSizeSignal::now();
    CapturedStdout out;
    std::array<bool, 8> masksKept{};
    {
        const FileSizeLimit none(0);
        std::vector<std::thread> threads;
        threads.reserve(masksKept.size());
        for (bool& kept : masksKept) {
            threads.emplace_back([&kept] {
                const FileSizeSignal mine = FileSizeSignal::now();
                int uploads = 0;
                for (int i = 0; i < 2000; ++i) {
                    UploadFile(FailingStorage("lelek", uploads));
                }
                kept = FileSizeSignal::now() == mine;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(FileSizeSignal::now(), before);
    for (const bool kept : masksKept) {
        EXPECT_TRUE(kept);
    }
}

// The call owns a copy of the caller's backend: exactly one copy per hand-over,
// the upload runs on it, and it is gone when the call returns.
TEST(UploadFile, UploadsOnItsOwnCopyOfTheBackend) {
    CopyLog log;
    const CountingStorage mine(log);
    UploadFile(mine);
    EXPECT_EQ(log.copies, 1);
    EXPECT_NE(log.uploadedOn, nullptr);
    EXPECT_NE(log.uploadedOn, &mine);
    EXPECT_EQ(log.aliveDuringUpload, 2);
    EXPECT_EQ(log.alive, 1);

    UploadFile(mine);
    EXPECT_EQ(log.copies, 2) << "each hand-over copies once";
}

// Far more than a pipe holds, so a non-blocking standard output fills up, takes
// partial writes and refuses some with EAGAIN while the reader catches up.
TEST(UploadFile, DeliversEveryByteThroughAFullNonBlockingPipe) {
    PipedStdout out(/*nonBlocking=*/true);
    std::string received;
    std::thread reader([&received, &out] { received = readAll(out.readEnd()); });
    const std::string message = std::string(4 << 20, 'x') + "end";
    int uploads = 0;
    UploadFile(FailingStorage(message, uploads));
    out.restore();
    reader.join();
    EXPECT_EQ(received.size(), message.size());
    EXPECT_TRUE(received == message);
}

struct InterruptCase {
    const char* name;
    bool nonBlocking;  // Interrupts land in poll(2) rather than write(2).
};

class UploadFileInterrupted : public testing::TestWithParam<InterruptCase> {};

// Signals that arrive while the write waits on a full pipe fail the waiting
// call with EINTR; the message must still arrive whole.
TEST_P(UploadFileInterrupted, RetriesAndDeliversEveryByte) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};  // No SA_RESTART.
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    PipedStdout out(GetParam().nonBlocking);
    const std::string filler = PipedStdout::fill();
    const pthread_t uploader = pthread_self();
    std::string received;
    std::thread reader([&received, &out, uploader] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(uploader, SIGUSR1);
        }
        received = readAll(out.readEnd());
    });
    int uploads = 0;
    UploadFile(FailingStorage("lelek", uploads));
    out.restore();
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(received.size(), filler.size() + 5);
    EXPECT_TRUE(received == filler + "lelek");
}

INSTANTIATE_TEST_SUITE_P(Waits, UploadFileInterrupted,
                         testing::Values(InterruptCase{"InWrite", false},
                                         InterruptCase{"InPoll", true}),
                         [](const testing::TestParamInfo<InterruptCase>& param) {
                             return param.param.name;
                         });

// The record's private members, reached the one way the language allows from
// outside the class: member pointers named in an explicit instantiation, where
// access is not checked. This fails to compile if a member is gone or retyped,
// which the checks that outside code cannot see them would not notice.
template <class Field, typename Field::type member>
struct reach {
    friend typename Field::type memberOf(Field /*unused*/) { return member; }
};
struct AccountUrl {
    using type = Text AzureStorage::*;
    friend type memberOf(AccountUrl /*unused*/);
};
struct TargetDirectory {
    using type = Text AzureStorage::*;
    friend type memberOf(TargetDirectory /*unused*/);
};
struct Upload {
    using type = error (AzureStorage::*)() const;
    friend type memberOf(Upload /*unused*/);
};
template struct reach<AccountUrl, &AzureStorage::storageAccUrl>;
template struct reach<TargetDirectory, &AzureStorage::targetDirectory>;
template struct reach<Upload, &AzureStorage::upload>;

Text& accountUrl(AzureStorage& record) { return record.*memberOf(AccountUrl{}); }
Text& targetDirectory(AzureStorage& record) { return record.*memberOf(TargetDirectory{}); }
error upload(const AzureStorage& record) { return (record.*memberOf(Upload{}))(); }

TEST(AzureStorage, IsItsThreeTextsInOrder) {
    AzureStorage record;
    const std::less<> before;
    EXPECT_TRUE(before(&accountUrl(record), &targetDirectory(record)));
    EXPECT_TRUE(before(&targetDirectory(record), &record.SASKey));
    EXPECT_EQ(static_cast<const void*>(&accountUrl(record)), static_cast<const void*>(&record));
}

struct RecordCase {
    const char* name;
    std::string url;
    std::string directory;
    std::string key;
};

class AzureStorageUpload : public testing::TestWithParam<RecordCase> {};

TEST_P(AzureStorageUpload, FailsWithLelekAndLeavesTheRecordAlone) {
    const RecordCase& c = GetParam();
    AzureStorage record;
    EXPECT_EQ(accountUrl(record), "");
    EXPECT_EQ(targetDirectory(record), "");
    EXPECT_EQ(record.SASKey, "");
    accountUrl(record) = c.url;
    targetDirectory(record) = c.directory;
    record.SASKey = c.key;

    // On the record itself, not on a copy as UploadFile runs it.
    const error err = upload(record);
    EXPECT_TRUE(err);
    EXPECT_EQ(err.Message(), "lelek");
    EXPECT_EQ(accountUrl(record), c.url);
    EXPECT_EQ(targetDirectory(record), c.directory);
    EXPECT_EQ(record.SASKey, c.key);

    EXPECT_EQ(outputOf(record), "lelek");
    EXPECT_EQ(outputOf(record), "lelek") << "every upload fails the same way";
}

INSTANTIATE_TEST_SUITE_P(
    Records, AzureStorageUpload,
    testing::Values(
        RecordCase{"AllEmpty", "", "", ""},
        RecordCase{"AllSet", "https://account.example.invalid", "uploads/2026",
                   "sv=2022-11-02&ss=b&srt=co&sp=rwl&se=2030-01-01T00:00:00Z&sig=c2lnbmF0dXJl"}),
    [](const testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

// A move copies: the failure moved from still reports its message, so no
// failure is ever left without one.
TEST(Error, MovedFromKeepsItsMessage) {
    error from = error::Failure("a message longer than a text holds in itself");
    // NOLINTNEXTLINE(performance-move-const-arg): that it copies is the point
    const error to = std::move(from);
    EXPECT_EQ(to.Message(), "a message longer than a text holds in itself");
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves is the point
    EXPECT_TRUE(from);  // cppcheck-suppress accessMoved
    // cppcheck-suppress accessMoved
    EXPECT_EQ(from.Message(), "a message longer than a text holds in itself");
}

TEST(Error, DistinguishesSuccessFromAnEmptyFailure) {
    const error success;
    const error emptyFailure = error::Failure("");
    EXPECT_FALSE(success);
    EXPECT_TRUE(emptyFailure);
    EXPECT_EQ(emptyFailure.Message(), "");
    EXPECT_EQ(success.Message(), "");
}

// A failure's copy is its own: it keeps the message after the failure it was
// copied from is gone, and after the text the message was made from is gone.
TEST(Error, KeepsItsMessageAfterWhatItWasMadeFromIsGone) {
    std::optional<error> failure;
    {
        std::string message = "lelek";
        failure.emplace(error::Failure(message));
        message.assign(message.size(), '-');
    }
    const error copy = *failure;
    failure.reset();
    // Made again in the memory the first one had, if the allocator reuses it.
    const error other = error::Failure("other");
    EXPECT_TRUE(copy);
    EXPECT_EQ(copy.Message(), "lelek");
    EXPECT_EQ(other.Message(), "other");
}

}  // namespace
}  // namespace StorageTypes
