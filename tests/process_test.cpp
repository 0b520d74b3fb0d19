// Runs the built uploader as a child under the conditions a parent can set up
// and checks what it leaves behind: its standard output, its standard error
// and how it ended.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/read_all.h"

namespace {

constexpr const char* kUploader = UPLOADER_PATH;
constexpr const char* kKeyVariable = "AZURE_STORAGE_SAS_TOKEN";

enum class Stdout { Pipe, Closed, DevFull, BrokenPipe };
enum class Sigpipe { Default, Ignored, Blocked };

// How the parent starts the child.
struct Launch {
    std::vector<std::string> args = {};
    std::optional<std::string> key = std::nullopt;  // Unset when empty.
    Stdout out = Stdout::Pipe;
    Sigpipe sigpipe = Sigpipe::Default;
};

// How the child ended and what it wrote.
struct Outcome {
    std::string out;
    std::string err;
    int status = 0;
};

// The bytes of the uploader executable; empty if it cannot be read.
std::string uploaderImage() {
    const int fd = open(kUploader, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string image = readAll(fd);
    close(fd);
    return image;
}

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The child's environment: the parent's, with the key variable as `key` says.
std::vector<std::string> environmentWith(const std::optional<std::string>& key) {
    std::vector<std::string> env;
    const std::string prefix = std::string(kKeyVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            env.emplace_back(*entry);
        }
    }
    if (key) {
        env.push_back(prefix + *key);
    }
    return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Forks and execs `program` with standard output on `outFd` (closed when -1)
// and standard error on `errFd`; `prepare` runs in the child just before exec
// and may only make async-signal-safe calls.
template <class Prepare>
pid_t spawn(const char* program, std::vector<std::string> args, std::vector<std::string> env,
            int outFd, int errFd, Prepare prepare) {
    args.insert(args.begin(), program);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(env);
    const pid_t child = fork();
    if (child == 0) {
        // Lift every source above 2 first: when the test runner itself has
        // one of 0-2 closed, a source may sit on a target and be overwritten.
        const int in = fcntl(open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 3);
        const int out = outFd >= 0 ? fcntl(outFd, F_DUPFD_CLOEXEC, 3) : -1;
        const int err = fcntl(errFd, F_DUPFD_CLOEXEC, 3);
        dup2(in, STDIN_FILENO);
        dup2(err, STDERR_FILENO);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        prepare();
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    [[nodiscard]] int read() const { return fds[0]; }
    [[nodiscard]] int write() const { return fds[1]; }
    void closeRead() { closeEnd(fds[0]); }
    void closeWrite() { closeEnd(fds[1]); }

private:
    static void closeEnd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int fds[2] = {-1, -1};
};

Outcome run(const Launch& launch) {
    Pipe out;
    Pipe err;
    int outFd = -1;
    int devFull = -1;
    switch (launch.out) {
        case Stdout::Pipe:
            outFd = out.write();
            break;
        case Stdout::BrokenPipe:
            out.closeRead();
            outFd = out.write();
            break;
        case Stdout::DevFull:
            devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
            outFd = devFull;
            break;
        case Stdout::Closed:
            break;
    }
    const Sigpipe sigpipe = launch.sigpipe;
    const pid_t child =
        spawn(kUploader, launch.args, environmentWith(launch.key), outFd, err.write(), [sigpipe] {
            if (sigpipe == Sigpipe::Ignored) {
                (void)signal(SIGPIPE, SIG_IGN);
            } else if (sigpipe == Sigpipe::Blocked) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                sigprocmask(SIG_BLOCK, &set, nullptr);
            }
        });
    if (devFull >= 0) {
        close(devFull);
    }
    out.closeWrite();
    err.closeWrite();
    Outcome outcome;
    if (launch.out == Stdout::Pipe) {
        outcome.out = readAll(out.read());
    }
    outcome.err = readAll(err.read());
    outcome.status = waitFor(child);
    return outcome;
}

struct Case {
    const char* name;
    Launch launch;
    std::string out;
    int status;  // As waitpid reports it.
};

constexpr int kExitedZero = 0;
constexpr int kKilledBySigpipe = SIGPIPE;  // No core dump for SIGPIPE.

class Uploader : public testing::TestWithParam<Case> {};

TEST_P(Uploader, WritesOnlyTheMessageAndEndsAsExpected) {
    const Case& c = GetParam();
    const Outcome outcome = run(c.launch);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(describe(outcome.status), describe(c.status));
}

constexpr const char* kLongKey =
    "sv=2022-11-02&ss=b&srt=co&sp=rwdlac&se=2030-01-01T00:00:00Z&st=2026-01-01T00:00:00Z"
    "&spr=https&sig=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789%2B%2F%3D";

INSTANTIATE_TEST_SUITE_P(
    Runs, Uploader,
    testing::Values(Case{"Plain", {}, "lelek", kExitedZero},
                    Case{"ArgumentsAreIgnored",
                         {.args = {"--help", "-v", "two words", ""}},
                         "lelek",
                         kExitedZero},
                    Case{"KeyUnset", {.key = std::nullopt}, "lelek", kExitedZero},
                    Case{"KeyEmpty", {.key = ""}, "lelek", kExitedZero},
                    // The key is never echoed: the output is the message alone.
                    Case{"KeySet", {.key = kLongKey}, "lelek", kExitedZero},
                    Case{"StdoutClosed", {.out = Stdout::Closed}, "", kExitedZero},
                    Case{"StdoutOnAFullDevice", {.out = Stdout::DevFull}, "", kExitedZero},
                    Case{"BrokenPipe", {.out = Stdout::BrokenPipe}, "", kKilledBySigpipe},
                    Case{"BrokenPipeWithSigpipeIgnored",
                         {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Ignored},
                         "",
                         kKilledBySigpipe},
                    Case{"BrokenPipeWithSigpipeBlocked",
                         {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Blocked},
                         "",
                         kKilledBySigpipe}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(UploaderOnAFullNonBlockingPipe, WaitsForTheReaderAndDeliversEveryByte) {
    Pipe out;
    Pipe err;
    ASSERT_EQ(fcntl(out.write(), F_SETFL, O_NONBLOCK), 0);
    // Fill the pipe: pages first, then single bytes into whatever room is left.
    std::string filler;
    const std::string page(4096, '.');
    while (write(out.write(), page.data(), page.size()) > 0) {
        filler += page;
    }
    while (write(out.write(), ".", 1) > 0) {
        filler += '.';
    }
    ASSERT_EQ(errno, EAGAIN);

    const pid_t child =
        spawn(kUploader, {}, environmentWith(std::nullopt), out.write(), err.write(), [] {});
    out.closeWrite();
    err.closeWrite();

    // It cannot finish properly while the pipe is full: give it time to try.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 30 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = waitpid(child, &status, WNOHANG);
    }
    EXPECT_EQ(ended, 0) << "ended before the pipe was drained: " << describe(status);

    ASSERT_EQ(fcntl(out.read(), F_SETFL, 0), 0);
    EXPECT_EQ(readAll(out.read()), filler + "lelek");
    EXPECT_EQ(readAll(err.read()), "");
    if (ended == 0) {
        status = waitFor(child);
    }
    EXPECT_EQ(describe(status), describe(kExitedZero));
}

// The executable names no program interpreter, so no loader or shared library
// is needed to start it.
TEST(StaticExecutable, NeedsNoInterpreter) {
    if (!UPLOADER_STATIC) {
        GTEST_SKIP() << "built dynamically";
    }
    const std::string image = uploaderImage();
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const size_t at = header.e_phoff + i * header.e_phentsize;
        ASSERT_LE(at + sizeof(Elf64_Phdr), image.size());
        Elf64_Phdr segment;
        std::memcpy(&segment, image.data() + at, sizeof segment);
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_INTERP));
    }
}

// Copied alone into an empty tree (no /lib, no /dev, no /proc) it still runs.
TEST(StaticExecutable, RunsAloneInAnEmptyRoot) {
    if (!UPLOADER_STATIC) {
        GTEST_SKIP() << "built dynamically";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "chroot needs root";
    }
    char rootTemplate[] = "/tmp/uploader-root.XXXXXX";
    const char* root = mkdtemp(rootTemplate);
    ASSERT_NE(root, nullptr);
    const std::string copy = std::string(root) + "/uploader";
    {
        const std::string image = uploaderImage();
        ASSERT_FALSE(image.empty());
        const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        ASSERT_GE(to, 0);
        ASSERT_EQ(write(to, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(to);
    }

    Pipe out;
    Pipe err;
    constexpr int kNoChroot = 126;
    const pid_t child = spawn("/uploader", {}, {}, out.write(), err.write(), [root] {
        if (chroot(root) != 0 || chdir("/") != 0) {
            _exit(kNoChroot);
        }
    });
    out.closeWrite();
    err.closeWrite();
    const std::string written = readAll(out.read());
    const std::string errors = readAll(err.read());
    const int status = waitFor(child);
    unlink(copy.c_str());
    rmdir(root);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoChroot) {
        GTEST_SKIP() << "this machine does not allow chroot";
    }
    EXPECT_EQ(written, "lelek");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(describe(status), describe(kExitedZero));
}

}  // namespace
