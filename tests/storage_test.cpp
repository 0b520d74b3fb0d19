#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "StorageTypes/AzureStorage.h"

namespace StorageTypes {
namespace {

using namespace std::string_literals;

// Points standard output at a fresh temporary file while alive.
class CapturedStdout {
public:
    CapturedStdout() {
        char path[] = "/tmp/storage_test.XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_, STDOUT_FILENO);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    ~CapturedStdout() {
        restore();
        close(file_);
        close(saved_);
    }

    // Puts standard output back and returns every byte written meanwhile.
    std::string take() {
        restore();
        std::string bytes;
        char buffer[4096];
        ssize_t got = 0;
        lseek(file_, 0, SEEK_SET);
        while ((got = read(file_, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

private:
    void restore() const { dup2(saved_, STDOUT_FILENO); }

    int file_ = -1;
    int saved_ = -1;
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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string received;
    std::thread reader([&received, in = fds[0]] {
        char buffer[1000];  // Small reads keep the pipe near full.
        ssize_t got = 0;
        while ((got = read(in, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(got));
        }
    });
    const std::string message = std::string(4 << 20, 'x') + "end";
    int uploads = 0;
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    UploadFile(FailingStorage(message, uploads));
    dup2(saved, STDOUT_FILENO);  // Drops the last write end: the reader sees EOF.
    close(saved);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), message.size());
    EXPECT_TRUE(received == message);
}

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
