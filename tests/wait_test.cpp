// SPDX-License-Identifier: MIT
// The writer's wait for a reader when a sandbox answers poll and the sleeps
// at once, without running them: a child of this test writes to a full
// non-blocking pipe under a seccomp filter that answers them so, and the
// test drains the pipe a moment later. Here as well as in sandbox_test, so
// that every build runs it, the sanitized one among them.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StorageTypes/driver.h"
#include "tests/backends.h"

namespace StorageTypes {
namespace {

using tests::FailingStorage;

// A seccomp program that fails each of `answered`'s calls with its error,
// without running it, and lets every other call through. The child makes
// only its own architecture's calls, so the numbers are not told apart by
// architecture.
class Answering {
public:
    explicit Answering(const std::vector<std::pair<long, int>>& answered) {
        instructions_.push_back(
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(offsetof(seccomp_data, nr))));
        for (const auto& [call, error] : answered) {
            instructions_.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
            instructions_.push_back(
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(error)));
        }
        instructions_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program_ = {.len = static_cast<unsigned short>(instructions_.size()),
                    .filter = instructions_.data()};
    }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    ~Answering() = default;

    [[nodiscard]] const sock_fprog* program() const { return &program_; }

private:
    std::vector<sock_filter> instructions_;
    sock_fprog program_ = {};
};

// poll and the sleeps under each name they have here, answered with
// `pollError` and `sleepError`; 0 leaves a call to run.
std::vector<std::pair<long, int>> answers(int pollError, int sleepError) {
    std::vector<std::pair<long, int>> answered;
    std::vector<long> polls = {SYS_ppoll};
    std::vector<long> sleeps = {SYS_clock_nanosleep};
#ifdef SYS_poll
    polls.push_back(SYS_poll);
#endif
#ifdef SYS_ppoll_time64
    polls.push_back(SYS_ppoll_time64);
#endif
#ifdef SYS_nanosleep
    sleeps.push_back(SYS_nanosleep);
#endif
#ifdef SYS_clock_nanosleep_time64
    sleeps.push_back(SYS_clock_nanosleep_time64);
#endif
    for (const long call : pollError != 0 ? polls : std::vector<long>()) {
        answered.emplace_back(call, pollError);
    }
    for (const long call : sleepError != 0 ? sleeps : std::vector<long>()) {
        answered.emplace_back(call, sleepError);
    }
    return answered;
}

struct WaitCase {
    const char* name;
    int fd;          // Standard output: the upload's message; error: out of memory.
    int pollError;   // What poll is answered with.
    int sleepError;  // What the sleeps are answered with; 0: they sleep.
    std::string written;
    int exitStatus;
};

class WriterWait : public testing::TestWithParam<WaitCase> {};

// What the child exits with when this system installs no filter (a kernel
// without seccomp, or an emulator).
constexpr int kNoFilter = 125;

TEST_P(WriterWait, DeliversEveryByteOnceTheReaderComes) {
    const WaitCase& c = GetParam();
    std::array<int, 2> fds = {-1, -1};
    ASSERT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string filler;
    while (write(fds[1], ".", 1) == 1) {
        filler += '.';
    }
    const Answering filter(answers(c.pollError, c.sleepError));
    int uploads = 0;
    const FailingStorage storage("lelek", uploads);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], c.fd);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter.program()) != 0) {
            _exit(kNoFilter);
        }
        if (c.fd == STDOUT_FILENO) {
            UploadFile(storage);
            _exit(0);
        }
        outOfMemory();
    }
    ASSERT_GT(child, 0);
    close(fds[1]);
    // Long enough, mostly, for the child to find the pipe full and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read to the end, which comes when the child ends; a child still
    // writing after half a minute is killed.
    std::string all;
    constexpr int kMostQuiet = 30000;  // Milliseconds.
    for (;;) {
        pollfd in = {.fd = fds[0], .events = POLLIN, .revents = 0};
        const int ready = poll(&in, 1, kMostQuiet);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ready > 0 ? read(fds[0], buffer.data(), buffer.size()) : -1;
        if (got > 0) {
            all.append(buffer.data(), static_cast<size_t>(got));
            continue;
        }
        if (ready == 0) {
            ADD_FAILURE() << "the child neither ended nor wrote for " << kMostQuiet << " ms";
            kill(child, SIGKILL);
        }
        break;
    }
    close(fds[0]);
    int status = -1;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) {
        GTEST_SKIP() << "this system installs no seccomp filter";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << "status " << status;
    EXPECT_TRUE(all.starts_with(filler));
    EXPECT_EQ(all.starts_with(filler) ? all.substr(filler.size()) : all, c.written);
}

// Answered at once, a poll or a sleep waits no time: the writer tries again
// until the reader comes, and out of memory waits the same way, its time
// bounded by the clock rather than by how many waits were answered.
INSTANTIATE_TEST_SUITE_P(
    Answers, WriterWait,
    testing::Values(WaitCase{"PollInterrupted", STDOUT_FILENO, EINTR, 0, "lelek", 0},
                    WaitCase{"PollRefusedAndSleepInterrupted", STDOUT_FILENO, EPERM, EINTR, "lelek",
                             0},
                    WaitCase{"OutOfMemoryWithPollInterrupted", STDERR_FILENO, EINTR, 0,
                             "uploader: out of memory\n", 1},
                    WaitCase{"OutOfMemoryWithPollRefusedAndSleepInterrupted", STDERR_FILENO, EPERM,
                             EINTR, "uploader: out of memory\n", 1}),
    [](const testing::TestParamInfo<WaitCase>& param) { return param.param.name; });

}  // namespace
}  // namespace StorageTypes
