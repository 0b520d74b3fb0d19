// SPDX-License-Identifier: MIT
// Runs the built uploader as a child under the conditions a parent can set up
// and checks what it leaves behind: its standard output, its standard error
// and how it ended.
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/read_all.h"
#include "tests/temporary_file.h"

namespace {

constexpr const char* kUploader = UPLOADER_PATH;
constexpr const char* kKeyVariable = "AZURE_STORAGE_SAS_TOKEN";

// A sanitizer's runtime maps far more than a data limit allows. g++ says so
// by a macro, clang++ by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPLOADER_TEST_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(UPLOADER_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

enum class Stdout : std::uint8_t {
    Pipe,
    Closed,
    DevFull,
    BrokenPipe,
    BrokenSocket,     // A local stream socket whose peer has closed.
    TcpReset,         // A TCP connection on loopback that the peer has reset.
    TcpShutDown,      // A TCP connection on loopback shut down for writing.
    FileAtSizeLimit,  // A regular file that RLIMIT_FSIZE lets grow no further.
};
enum class Sigpipe : std::uint8_t { Default, Ignored, Blocked };

// How the parent starts the child. The rows below leave out what they do not
// set, and g++'s -Wmissing-field-initializers asks for an initialiser on each
// field that clang-tidy then finds redundant.
struct Launch {
    std::vector<std::string> args = {};  // NOLINT(readability-redundant-member-init)
    // Absent: the variable is unset.
    std::optional<std::string> key = {};  // NOLINT(readability-redundant-member-init)
    Stdout out = Stdout::Pipe;
    Sigpipe sigpipe = Sigpipe::Default;
    rlim_t dataLimit = RLIM_INFINITY;  // RLIMIT_DATA, soft and hard.
    bool errAtFileSizeLimit = false;   // Standard error a file that may not grow.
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
    // Not const: execve takes char*, which only a mutable string gives.
    // cppcheck-suppress constVariableReference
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

// Both ends of a TCP connection on loopback, the first to hand to the child;
// -1 each if one cannot be made here.
std::array<int, 2> tcpConnection() {
    std::array<int, 2> ends = {-1, -1};
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* const generic = reinterpret_cast<sockaddr*>(&address);
    if (listener >= 0 && bind(listener, generic, length) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, generic, &length) == 0) {
        ends[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ends[0] >= 0 && connect(ends[0], generic, length) == 0) {
            ends[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    if (listener >= 0) {
        close(listener);
    }
    return ends;
}

// Resets the connection from `peer`'s side and waits until `end` has seen it,
// without reading, which would take the reset's error away.
void resetFrom(int peer, int end) {
    const linger abort = {.l_onoff = 1, .l_linger = 0};
    EXPECT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(peer);
    pollfd reset = {.fd = end, .events = POLLIN, .revents = 0};
    EXPECT_EQ(poll(&reset, 1, 10000), 1);
}

Outcome run(const Launch& launch) {
    Pipe out;
    Pipe err;
    int outFd = -1;
    int owned = -1;  // What outFd is when the parent opened it for the child.
    int peer = -1;   // The other end of a TCP connection, held open meanwhile.
    switch (launch.out) {
        case Stdout::Pipe:
            outFd = out.write();
            break;
        case Stdout::BrokenPipe:
            out.closeRead();
            outFd = out.write();
            break;
        case Stdout::BrokenSocket: {
            int ends[2] = {-1, -1};
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            close(ends[1]);
            owned = outFd = ends[0];
            break;
        }
        case Stdout::TcpReset:
        case Stdout::TcpShutDown: {
            const std::array<int, 2> ends = tcpConnection();
            EXPECT_GE(ends[1], 0) << "no TCP connection on loopback";
            owned = outFd = ends[0];
            if (launch.out == Stdout::TcpReset) {
                resetFrom(ends[1], ends[0]);
            } else {
                EXPECT_EQ(shutdown(ends[0], SHUT_WR), 0);
                peer = ends[1];
            }
            break;
        }
        case Stdout::DevFull:
            owned = outFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case Stdout::FileAtSizeLimit:
            owned = outFd = temporaryFile();
            EXPECT_GE(outFd, 0);
            break;
        case Stdout::Closed:
            break;
    }
    const Sigpipe sigpipe = launch.sigpipe;
    const bool limitFileSize = launch.out == Stdout::FileAtSizeLimit || launch.errAtFileSizeLimit;
    const int errFile = launch.errAtFileSizeLimit ? temporaryFile() : -1;
    // The file is empty: not one byte more. The hard limit stays, which an
    // unprivileged parent could not raise.
    rlimit fileSize = {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    fileSize.rlim_cur = 0;
    const rlimit data = {.rlim_cur = launch.dataLimit, .rlim_max = launch.dataLimit};
    const pid_t child =
        spawn(kUploader, launch.args, environmentWith(launch.key), outFd,
              errFile >= 0 ? errFile : err.write(), [sigpipe, limitFileSize, fileSize, data] {
                  if (sigpipe == Sigpipe::Ignored) {
                      (void)signal(SIGPIPE, SIG_IGN);
                  } else if (sigpipe == Sigpipe::Blocked) {
                      sigset_t set;
                      sigemptyset(&set);
                      sigaddset(&set, SIGPIPE);
                      sigprocmask(SIG_BLOCK, &set, nullptr);
                  }
                  if ((limitFileSize && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ||
                      (data.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_DATA, &data) != 0)) {
                      _exit(126);
                  }
              });
    out.closeWrite();
    err.closeWrite();
    Outcome outcome;
    if (launch.out == Stdout::Pipe) {
        outcome.out = readAll(out.read());
    }
    outcome.err = readAll(err.read());
    outcome.status = waitFor(child);
    if (errFile >= 0) {
        lseek(errFile, 0, SEEK_SET);
        outcome.err = readAll(errFile);
    }
    if (launch.out == Stdout::FileAtSizeLimit) {
        lseek(owned, 0, SEEK_SET);
        outcome.out = readAll(owned);
    }
    for (const int fd : {owned, peer, errFile}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return outcome;
}

struct Case {
    const char* name;
    Launch launch;
    std::string out;
    int status;            // As waitpid reports it.
    std::string err = {};  // NOLINT(readability-redundant-member-init): as in Launch
};

constexpr int kExitedZero = 0;
constexpr int kExitedOne = 1 << 8;
constexpr int kKilledBySigpipe = SIGPIPE;  // No core dump for SIGPIPE.

class Uploader : public testing::TestWithParam<Case> {};

TEST_P(Uploader, WritesOnlyTheMessageAndEndsAsExpected) {
    const Case& c = GetParam();
    if (kSanitized && c.launch.dataLimit != RLIM_INFINITY) {
        GTEST_SKIP() << "a sanitized build cannot start under a data limit";
    }
    if (c.launch.out == Stdout::TcpReset || c.launch.out == Stdout::TcpShutDown) {
        const std::array<int, 2> ends = tcpConnection();
        for (const int fd : ends) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (ends[1] < 0) {
            GTEST_SKIP() << "no TCP on loopback here";
        }
    }
    const Outcome outcome = run(c.launch);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(describe(outcome.status), describe(c.status));
}

constexpr const char* kLongKey =
    "sv=2022-11-02&ss=b&srt=co&sp=rwdlac&se=2030-01-01T00:00:00Z&st=2026-01-01T00:00:00Z"
    "&spr=https&sig=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789%2B%2F%3D";

INSTANTIATE_TEST_SUITE_P(
    Runs, Uploader,
    testing::Values(
        Case{"ArgumentsAreIgnored",
             {.args = {"--help", "-v", "two words", ""}},
             "lelek",
             kExitedZero},
        Case{"KeyUnset", {}, "lelek", kExitedZero},
        Case{"KeyEmpty", {.key = ""}, "lelek", kExitedZero},
        // The key is never echoed: the output is the message alone.
        Case{"KeySet", {.key = kLongKey}, "lelek", kExitedZero},
        // No room to store the key: a line that says so, and no abort whose
        // core file would hold the key.
        Case{"KeyTooLargeForTheDataLimit",
             {.key = std::string(120000, 'K'), .dataLimit = 250000},
             "",
             kExitedOne,
             "uploader: out of memory\n"},
        // ...and no core file either when that line cannot be written.
        Case{"KeyTooLargeWithStderrAtTheFileSizeLimit",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .errAtFileSizeLimit = true},
             "",
             kExitedOne},
        Case{"StdoutClosed", {.out = Stdout::Closed}, "", kExitedZero},
        Case{"StdoutOnAFullDevice", {.out = Stdout::DevFull}, "", kExitedZero},
        // Refused by the file-size limit: a failed write, not SIGXFSZ.
        Case{"StdoutAtTheFileSizeLimit", {.out = Stdout::FileAtSizeLimit}, "", kExitedZero},
        Case{"BrokenSocket", {.out = Stdout::BrokenSocket}, "", kKilledBySigpipe},
        Case{"TcpShutDownForWriting", {.out = Stdout::TcpShutDown}, "", kKilledBySigpipe},
        // Reset is not closed: the write fails like any other, and quietly.
        Case{"TcpResetByThePeer", {.out = Stdout::TcpReset}, "", kExitedZero},
        Case{"BrokenSocketWithSigpipeIgnored",
             {.out = Stdout::BrokenSocket, .sigpipe = Sigpipe::Ignored},
             "",
             kKilledBySigpipe},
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

// A child whose standard output is a full non-blocking pipe: it cannot
// finish until the test drains the pipe.
class UploaderOnAFullPipe : public testing::Test {
protected:
    // How long the child is left blocked before the pipe is drained.
    static constexpr std::chrono::milliseconds kBlocked{400};

    void start(std::vector<std::string> env) {
        ASSERT_EQ(fcntl(out_.write(), F_SETFL, O_NONBLOCK), 0);
        // Fill the pipe: pages first, then single bytes into whatever room is left.
        const std::string page(4096, '.');
        while (write(out_.write(), page.data(), page.size()) > 0) {
            filler_ += page;
        }
        while (write(out_.write(), ".", 1) > 0) {
            filler_ += '.';
        }
        ASSERT_EQ(errno, EAGAIN);
        child_ = spawn(kUploader, {}, std::move(env), out_.write(), err_.write(), [] {});
        out_.closeWrite();
        err_.closeWrite();
    }

    // Leaves the child blocked for kBlocked; false if it ended meanwhile.
    bool staysBlocked() {
        const auto until = std::chrono::steady_clock::now() + kBlocked;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(child_, &status_, WNOHANG) == child_) {
                ended_ = true;
                return false;
            }
        }
        return true;
    }

    // Drains the pipe, waits for the child and returns what it wrote after
    // the filler, or everything if the filler is not there whole.
    std::string drain() {
        EXPECT_EQ(fcntl(out_.read(), F_SETFL, 0), 0);
        std::string all = readAll(out_.read());
        EXPECT_EQ(readAll(err_.read()), "");
        if (!ended_) {
            status_ = waitFor(child_);
            ended_ = true;
        }
        return all.compare(0, filler_.size(), filler_) == 0 ? all.substr(filler_.size()) : all;
    }

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] pid_t child() const { return child_; }

    void TearDown() override {
        if (child_ > 0 && !ended_) {
            kill(child_, SIGKILL);
            waitFor(child_);
        }
    }

private:
    Pipe out_;
    Pipe err_;
    std::string filler_;
    pid_t child_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// What the kernel says a process is doing: its state, the CPU time it has
// used and how often it has been switched out, asleep or preempted.
struct Activity {
    char state = '?';
    unsigned long long ticks = 0;
    unsigned long long switches = 0;
    bool operator==(const Activity&) const = default;
};

std::optional<Activity> activityOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream statFile(proc + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat) || stat.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    // After the name: state, then ten fields, then user and system time.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    Activity activity;
    std::string skipped;
    fields >> activity.state;
    for (int i = 0; i < 10; ++i) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    activity.ticks = user + system;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        if (line.find("ctxt_switches:") != std::string::npos && colon != std::string::npos) {
            activity.switches += std::stoull(line.substr(colon + 1));
        }
    }
    return fields ? std::optional(activity) : std::nullopt;
}

// Blocked on the pipe, it sleeps in the kernel until the reader comes: it is
// seen asleep, and for a whole second it neither runs nor wakes. A writer that
// spins, or polls on a timer shorter than that, never looks like that however
// loaded the machine is, since a sleeping process is not scheduled at all.
// Once the reader drains the pipe every byte arrives and it exits normally.
TEST_F(UploaderOnAFullPipe, SleepsUntilTheReaderComes) {
    constexpr int kQuietLooks = 10;  // 100 ms apart.
    start(environmentWith(std::nullopt));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<Activity> seen = activityOf(child());
    int quietLooks = 0;
    while (quietLooks < kQuietLooks && seen && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::optional<Activity> now = activityOf(child());
        quietLooks = now && now->state == 'S' && *now == *seen ? quietLooks + 1 : 0;
        seen = now;
    }
    const bool asleep = quietLooks == kQuietLooks;
    EXPECT_TRUE(asleep) << "last seen in state " << (seen ? seen->state : '-') << " after "
                        << (seen ? seen->ticks : 0) << " ticks and " << (seen ? seen->switches : 0)
                        << " switches";
    EXPECT_EQ(drain(), "lelek");
    EXPECT_EQ(describe(status()), describe(kExitedZero));
}

// Every byte of the child's writable memory; empty if it cannot be read.
std::string writableMemory(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        return {};
    }
    std::string memory;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        // NOLINTNEXTLINE(cert-err34-c): a line that does not parse is skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w') {
            continue;
        }
        // Sanitizer shadow and reserved space: huge, and never the program's data.
        if (end - start > (64UL << 20)) {
            continue;
        }
        std::string region(end - start, '\0');
        const ssize_t got = pread(mem, region.data(), region.size(), static_cast<off_t>(start));
        if (got > 0) {
            memory.append(region, 0, static_cast<size_t>(got));
        }
    }
    close(mem);
    return memory;
}

struct SettingCase {
    const char* name;
    const char* variable;
    bool read;  // Whether the key should reach the program's memory.
};

class UploaderSetting : public UploaderOnAFullPipe,
                        public testing::WithParamInterface<SettingCase> {};

// Whether `memory` holds `value` other than as the tail of an environment
// entry, NAME=value, in the process's environment or a runtime's copy of it.
bool holdsApartFromTheEnvironment(const std::string& memory, const std::string& value) {
    for (size_t at = memory.find(value); at != std::string::npos; at = memory.find(value, at + 1)) {
        if (at == 0 || memory[at - 1] != '=') {
            return true;
        }
    }
    return false;
}

// The key is taken from its one variable and no other: while the child is
// blocked in the upload, its record holds a copy of the key.
TEST_P(UploaderSetting, TakesTheKeyFromItsVariable) {
    // Long enough to live on the heap, and found nowhere by chance.
    const std::string key = "sv=2026-12-22&sig=" + std::string(120, 'K') + std::to_string(getpid());
    std::vector<std::string> env = environmentWith(std::nullopt);
    env.push_back(std::string(GetParam().variable) + "=" + key);
    start(std::move(env));
    ASSERT_TRUE(staysBlocked());
    const std::string memory = writableMemory(child());
    if (memory.empty()) {
        GTEST_SKIP() << "cannot read the child's memory here";
    }
    EXPECT_EQ(holdsApartFromTheEnvironment(memory, key), GetParam().read);
    EXPECT_EQ(drain(), "lelek");
}

INSTANTIATE_TEST_SUITE_P(Variables, UploaderSetting,
                         testing::Values(SettingCase{"TheSetting", kKeyVariable, true},
                                         SettingCase{"AnotherVariable", "SAS_TOKEN", false}),
                         [](const testing::TestParamInfo<SettingCase>& param) {
                             return param.param.name;
                         });

// The executable names no program interpreter, so no loader or shared library
// is needed to start it; linked static-pie it is position-independent (type
// DYN), so its code too lands at a random address.
TEST(StaticExecutable, NeedsNoInterpreterAndIsPositionIndependentWhenPie) {
    if (!UPLOADER_STATIC) {
        GTEST_SKIP() << "built dynamically";
    }
    const std::string image = uploaderImage();
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_type, UPLOADER_PIE ? ET_DYN : ET_EXEC);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const size_t at = header.e_phoff + (i * header.e_phentsize);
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
    constexpr int kNoExec = 127;  // What spawn's child exits with when exec fails.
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
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoExec) {
        GTEST_SKIP() << "cannot run a program from " << root << ": mounted noexec?";
    }
    EXPECT_EQ(written, "lelek");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(describe(status), describe(kExitedZero));
}

}  // namespace
