// SPDX-License-Identifier: MIT
#pragma once
// Runs the built uploader as a child under the conditions a parent can set up
// and collects what it leaves behind: its standard output, its standard error
// and how it ended. The process tests are tables of these conditions.
#include <linux/filter.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal numbers
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

inline constexpr const char* kUploader = UPLOADER_PATH;
inline constexpr const char* kKeyVariable = "AZURE_STORAGE_SAS_TOKEN";

// A sanitizer's runtime maps far more than a data limit allows, and makes
// system calls of its own. g++ says so by a macro, clang++ by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPLOADER_TEST_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(UPLOADER_TEST_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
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
    // The same, opened for appending with kAppendedTo in it already and its
    // offset at the start, so only its size says where a write lands.
    AppendingFileAtSizeLimit,
    FullPipe,  // A full non-blocking pipe, drained a moment after the start.
};
inline constexpr std::string_view kAppendedTo = "12345";
// A file-size limit past what 32 bits hold, for a file at its size limit.
inline constexpr std::uint64_t kFiveGiB = std::uint64_t{5} << 30;
enum class Stderr : std::uint8_t {
    Pipe,
    Closed,
    BrokenPipe,
    FileAtSizeLimit,
    FullPipe,  // A full non-blocking pipe, drained a moment after the start.
    Stdout,    // Standard output's pipe, full as Stdout::FullPipe is.
    // A full non-blocking pipe whose reader comes only once the child has ended.
    StalledPipe,
};
enum class Sigpipe : std::uint8_t { Default, Ignored, Blocked };

// How the parent starts the child. The rows leave out what they do not set,
// and g++'s -Wmissing-field-initializers asks for an initialiser on each
// field that clang-tidy then finds redundant.
struct Launch {
    std::vector<std::string> args = {};  // NOLINT(readability-redundant-member-init)
    // Absent: the variable is unset.
    std::optional<std::string> key = {};  // NOLINT(readability-redundant-member-init)
    Stdout out = Stdout::Pipe;
    Sigpipe sigpipe = Sigpipe::Default;
    rlim_t dataLimit = RLIM_INFINITY;  // RLIMIT_DATA, soft and hard.
    Stderr err = Stderr::Pipe;
    // RLIMIT_FSIZE's soft limit, in 64 bits on every architecture: set when
    // standard output or error is a file at its size limit, or when not 0.
    // A file so limited takes the bytes from its start up to it.
    std::uint64_t fileRoom = 0;
    // Where standard output's file at its size limit ends already: a sparse
    // file of that many bytes, written from its end. Its outcome is what
    // was written there.
    std::uint64_t fileStart = 0;
    rlim_t openFiles = RLIM_INFINITY;  // RLIMIT_NOFILE, soft and hard.
    // The child's working directory, where a core file named without a
    // path goes; nullptr: the parent's.
    const char* directory = nullptr;
    bool coreDumps = false;     // RLIMIT_CORE's soft limit raised to the hard one.
    bool unprivileged = false;  // Run as nobody when the parent is root.
    // A seccomp filter the child installs just before exec.
    const sock_fprog* filter = nullptr;
    // The child is the first process of a PID namespace of its own, as a
    // container's entry point is.
    bool pidNamespace = false;
};

inline constexpr uid_t kNobody = 65534;

// How the child ended and what it wrote.
struct Outcome {
    std::string out;
    std::string err;
    int status = 0;
};

inline constexpr int kExitedZero = 0;
inline constexpr int kExitedOne = 1 << 8;
inline constexpr int kKilledBySigpipe = SIGPIPE;  // No core dump for SIGPIPE.
// What a shell shows for a death by SIGPIPE, and what the first process of a
// PID namespace, which that signal cannot end, exits with instead.
inline constexpr int kExitedAsIfBySigpipe = (128 + SIGPIPE) << 8;

// The bytes of the uploader executable; empty if it cannot be read.
std::string uploaderImage();

// A wait status as a person reads it: "exit 0", "signal PIPE" and the like.
std::string describe(int status);

// The child's wait status; -1, which no row expects, when there is no child
// to wait for, so that a fork that failed cannot pass for a clean exit.
int waitFor(pid_t child);

// The program this one's processes run through when the kernel does not
// run them itself (qemu-user, by binfmt_misc or by hand), which then says
// what a test may expect; empty when they run natively.
std::string emulator();

// The child's environment: the parent's, with the key variable as `key` says.
std::vector<std::string> environmentWith(const std::optional<std::string>& key);

// The namespaces flags a child of this process may be made in, for the first
// of a PID namespace: CLONE_NEWPID where this process may make one, with a
// user namespace of its own where it may only make that; 0 where neither.
int pidNamespaceFlags();

// Forks and execs `program` with standard output on `outFd` and standard
// error on `errFd` (each closed when -1); `prepare` runs in the child just
// before exec and may only make async-signal-safe calls. The child is made
// in the namespaces that `namespaces` names (CLONE_NEW* flags; 0: none).
pid_t spawn(const char* program, std::vector<std::string> args, std::vector<std::string> env,
            int outFd, int errFd, const std::function<void()>& prepare, int namespaces = 0);

// Sets, in spawn's child, the signal state, limits and filter that `launch`
// asks for. Only async-signal-safe calls; ends the child if one fails.
void setUpChild(const Launch& launch);

// Whether a temporary file of `size` bytes, sparse, can be made here.
bool holdsAFileOf(std::uint64_t size);

// Whether a TCP connection on loopback can be made here.
bool hasLoopbackTcp();

// Runs the uploader once as `launch` says and returns how it ended.
Outcome run(const Launch& launch);

// A pipe whose ends close when it goes, or sooner when a test says.
struct Pipe {
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();
    [[nodiscard]] int read() const { return fds[0]; }
    [[nodiscard]] int write() const { return fds[1]; }
    void closeRead() { closeEnd(fds[0]); }
    void closeWrite() { closeEnd(fds[1]); }

private:
    static void closeEnd(int& fd);
    int fds[2] = {-1, -1};
};

// A child whose standard output is a full non-blocking pipe: it cannot
// finish until the test drains the pipe.
class UploaderOnAFullPipe : public testing::Test {
protected:
    // How long the child is left blocked before the pipe is drained.
    static constexpr std::chrono::milliseconds kBlocked{400};

    // Starts `program` (uploader unless given) with `env`, and the limits and
    // filter of `setUp`.
    void start(std::vector<std::string> env, const Launch& setUp = {},
               const char* program = kUploader);

    // Leaves the child blocked for kBlocked; false if it ended meanwhile.
    bool staysBlocked();

    // Drains the pipe, waits for the child and returns what it wrote after
    // the filler, or everything if the filler is not there whole.
    std::string drain();

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] pid_t child() const { return child_; }

    void TearDown() override;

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

std::optional<Activity> activityOf(pid_t pid);

// Every byte of the child's writable memory; empty if it cannot be read.
std::string writableMemory(pid_t pid);

// Whether `memory` holds `value` other than as the tail of an environment
// entry, NAME=value, in the process's environment or a runtime's copy of it.
bool holdsApartFromTheEnvironment(const std::string& memory, const std::string& value);
