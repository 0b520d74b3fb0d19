#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "StorageTypes/AzureStorage.h"
#include "tests/read_all.h"

namespace StorageTypes {
namespace {

using namespace std::string_literals;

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
    static int temporaryFile() {
        char path[] = "/tmp/storage_test.XXXXXX";
        const int fd = mkstemp(path);
        unlink(path);
        return fd;
    }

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

// A backend that succeeds, counting its uploads.
class SucceedingStorage final : public Storage {
public:
    explicit SucceedingStorage(int& uploads) : uploads_(&uploads) {}

private:
    error upload() const override {
        ++*uploads_;
        return {};
    }
    int* uploads_;
};

// A backend that fails with a given message, counting its uploads.
class FailingStorage final : public Storage {
public:
    FailingStorage(std::string message, int& uploads)
        : message_(std::move(message)), uploads_(&uploads) {}

private:
    error upload() const override {
        ++*uploads_;
        return error::Failure(message_);
    }
    std::string message_;
    int* uploads_;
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
    testing::Values(MessageCase{"Empty", ""}, MessageCase{"Plain", "lelek"},
                    MessageCase{"LineEnds", "\nfirst\r\nsecond\n"},
                    MessageCase{"NulAndInvalidUtf8", "a\0b\xff\xfe\xc3(\x80"s},
                    // Larger than a pipe or a single write is guaranteed to take.
                    MessageCase{"Large", std::string(1 << 20, 'x') + "end"}),
    [](const testing::TestParamInfo<MessageCase>& param) { return param.param.name; });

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
    struct sigaction action {};
    action.sa_handler = [](int) {};  // No SA_RESTART.
    struct sigaction previous {};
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

struct RecordCase {
    const char* name;
    std::string key;
};

class AzureStorageUpload : public testing::TestWithParam<RecordCase> {};

TEST_P(AzureStorageUpload, FailsWithLelekAndLeavesTheRecordAlone) {
    AzureStorage storage;  // Every field starts empty.
    storage.SASKey = GetParam().key;

    EXPECT_EQ(outputOf(storage), "lelek");
    EXPECT_EQ(outputOf(storage), "lelek") << "every upload fails the same way";
    EXPECT_EQ(storage.SASKey, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AzureStorageUpload,
    testing::Values(
        RecordCase{"EmptyKey", ""},
        RecordCase{"LongKey",
                   "sv=2022-11-02&ss=b&srt=co&sp=rwl&se=2030-01-01T00:00:00Z&sig=c2lnbmF0dXJl"}),
    [](const testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

TEST(Error, DistinguishesSuccessFromAnEmptyFailure) {
    const error success;
    const error emptyFailure = error::Failure("");
    EXPECT_FALSE(success);
    EXPECT_TRUE(emptyFailure);
    EXPECT_EQ(emptyFailure.message(), "");
    EXPECT_EQ(success.message(), "");
}

}  // namespace
}  // namespace StorageTypes
