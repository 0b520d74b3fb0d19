// SPDX-License-Identifier: MIT
// Each path of a run under a seccomp filter that allows only the system calls
// docs/sandbox_calls.txt lists for it, in this build, on this release and
// architecture, and kills the process on any other: a call the list lacks
// shows here. Some rows also refuse listed calls, as a sandbox may, with an
// error or with EINTR, and the run ends as docs/SECURITY.md says.
//
// The list is what the C library's start-up makes as much as what the
// program does, so a newer C library can add to it. A build that is not the
// developers' (UPLOADER_DEVELOPER_TESTS off: a distribution's) runs the same
// rows with every other call allowed, so that it fails for the program's
// behaviour under the refusals only.
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process_harness.h"
#include "tests/read_all.h"
#include "tests/temporary_file.h"

namespace {

// One row of docs/sandbox_calls.txt: the calls a path makes, beyond the plain
// run's unless it is the plain run, on the architectures, in the builds and
// on the releases it names.
struct CallRow {
    std::string path;
    std::set<std::string> architectures;  // Debian's names; "all" among them: every one.
    std::set<std::string> builds;         // "all" among them: every build.
    std::set<std::string> releases;       // "both" among them: every release.
    std::vector<std::string> calls;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The comma-separated items of a field.
std::set<std::string> itemsOf(const std::string& field) {
    std::set<std::string> items;
    std::istringstream split(field);
    for (std::string item; std::getline(split, item, ',');) {
        items.insert(trimmed(item));
    }
    return items;
}

// Whether `items` name `value`, or everything.
bool covers(const std::set<std::string>& items, const std::string& value) {
    return items.contains(value) || items.contains("all") || items.contains("both");
}

// Every row of the file; a line that is not a comment, empty or a row of
// five fields fails the test that reads it.
std::vector<CallRow> callTable() {
    std::ifstream file(UPLOADER_SANDBOX_CALLS);
    EXPECT_TRUE(file) << "cannot read " << UPLOADER_SANDBOX_CALLS;
    std::vector<CallRow> rows;
    for (std::string line; std::getline(file, line);) {
        if (trimmed(line).empty() || line.starts_with('#')) {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '|');) {
            fields.push_back(trimmed(field));
        }
        // An empty last field, no calls, is no field to getline.
        if (trimmed(line).ends_with('|')) {
            fields.emplace_back();
        }
        if (fields.size() != 5) {
            ADD_FAILURE() << UPLOADER_SANDBOX_CALLS << ": not a row of five fields: " << line;
            continue;
        }
        CallRow row{.path = fields[0],
                    .architectures = itemsOf(fields[1]),
                    .builds = itemsOf(fields[2]),
                    .releases = itemsOf(fields[3]),
                    .calls = {}};
        std::istringstream calls(fields[4]);
        for (std::string call; calls >> call;) {
            row.calls.push_back(call);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string thisBuild() {
    if (!UPLOADER_STATIC) {
        return "dynamic";
    }
    return UPLOADER_PIE ? "static-pie" : "static";
}

// Debian's name for the architecture this test is built for; empty for one
// the document has no name for.
constexpr const char* kArchitecture =
#if defined(__x86_64__)
    "amd64";
#elif defined(__i386__)
    "i386";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    "armhf";
#elif defined(__arm__)
    "armel";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64el";
#elif defined(__s390x__)
    "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "mips64el";
#else
    "";
#endif

// "Debian 12" and the like, from /etc/os-release; empty if not Debian.
std::string thisRelease() {
    std::ifstream osRelease("/etc/os-release");
    std::string id;
    std::string version;
    for (std::string line; std::getline(osRelease, line);) {
        const size_t equals = line.find('=');
        std::string value = line.substr(equals + 1);
        std::erase(value, '"');
        if (line.starts_with("ID=")) {
            id = value;
        } else if (line.starts_with("VERSION_ID=")) {
            version = value;
        }
    }
    return id == "debian" && !version.empty() ? "Debian " + version : std::string();
}

// The calls `path` may make here, the plain run's among them; nothing if the
// table has no row for it in this build and release.
std::optional<std::set<std::string>> allowedFor(const std::string& path) {
    const std::string build = thisBuild();
    const std::string release = thisRelease();
    // A file-size limit the child inherits puts every run on that path too.
    rlimit64 fileSize = {};
    const bool limited =
        getrlimit64(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM64_INFINITY;
    std::set<std::string> allowed;
    bool listed = false;
    for (const CallRow& row : callTable()) {
        const bool taken = row.path == "plain run" || row.path == path ||
                           (limited && row.path == "file-size limit");
        if (!taken || !covers(row.architectures, kArchitecture) || !covers(row.builds, build) ||
            !covers(row.releases, release)) {
            continue;
        }
        listed = listed || row.path == path;
        allowed.insert(row.calls.begin(), row.calls.end());
    }
    return listed ? std::optional(allowed) : std::nullopt;
}

// A seccomp program, made here and installed by the child: it takes each
// call's action from `actions` and `otherwise` on any other call.
class Sandbox {
public:
    explicit Sandbox(const std::map<std::string, uint32_t>& actions,
                     uint32_t otherwise = SCMP_ACT_KILL_PROCESS) {
        scmp_filter_ctx context = seccomp_init(otherwise);
        if (context == nullptr) {
            problem_ = "seccomp_init failed";
            return;
        }
        for (const auto& [name, action] : actions) {
            add(context, action, name);
        }
        const int file = temporaryFile();
        if (problem_.empty() &&
            (file < 0 || seccomp_export_bpf(context, file) != 0 || lseek(file, 0, SEEK_SET) != 0)) {
            problem_ = "cannot export the filter";
        }
        seccomp_release(context);
        const std::string bytes = file >= 0 ? readAll(file) : std::string();
        if (file >= 0) {
            close(file);
        }
        instructions_.resize(bytes.size() / sizeof(sock_filter));
        std::memcpy(instructions_.data(), bytes.data(), instructions_.size() * sizeof(sock_filter));
        program_ = {.len = static_cast<unsigned short>(instructions_.size()),
                    .filter = instructions_.data()};
    }

    // Why the filter could not be made; empty if it was.
    [[nodiscard]] const std::string& problem() const { return problem_; }
    [[nodiscard]] const sock_fprog* program() const { return &program_; }

private:
    void add(scmp_filter_ctx context, uint32_t action, const std::string& name) {
        const int number = seccomp_syscall_resolve_name(name.c_str());
        if (number == __NR_SCMP_ERROR) {
            problem_ += "no system call named " + name + "; ";
        } else if (seccomp_rule_add(context, action, number, 0) != 0) {
            problem_ += "cannot add " + name + "; ";
        }
    }

    std::vector<sock_filter> instructions_;
    sock_fprog program_ = {};
    std::string problem_;
};

constexpr const char* kKey = "sv=2026-12-22&sig=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";

struct SandboxCase {
    const char* name;
    const char* path;  // As the table names it.
    Launch launch;
    std::string out;
    int status;  // As waitpid reports it.
    // The calls refused, each with the error it fails with, without running;
    // 0 is a success the call never had.
    std::map<std::string, int> refused = {};  // NOLINT(readability-redundant-member-init)
    std::string err = {};                     // NOLINT(readability-redundant-member-init)
};

// The take-back of SIGXFSZ under each of its names (a 64-bit time_t's on a
// 32-bit system), refused with `error`.
std::map<std::string, int> takeBackRefused(int error) {
    return {{"rt_sigtimedwait", error}, {"rt_sigtimedwait_time64", error}};
}
// poll under each of its names, refused with `error`; and the same with
// poll refused and every sleep answered EINTR.
std::map<std::string, int> pollRefused(int error) { return {{"poll", error}, {"ppoll", error}}; }
std::map<std::string, int> pollRefusedAndSleepInterrupted() {
    std::map<std::string, int> refused = pollRefused(EPERM);
    for (const char* sleep : {"nanosleep", "clock_nanosleep", "clock_nanosleep_time64"}) {
        refused[sleep] = EINTR;
    }
    return refused;
}

class Sandboxed : public testing::TestWithParam<SandboxCase> {};

// Whether this system installs a seccomp filter: a kernel built without
// them, or an emulator such as qemu-user, fails PR_SET_SECCOMP with EINVAL.
bool installsFilters() {
    static const bool installs = [] {
        const Sandbox allowAll({}, SCMP_ACT_ALLOW);
        if (!allowAll.problem().empty()) {
            return false;
        }
        const pid_t child = fork();
        if (child == 0) {
            _exit(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, allowAll.program()) == 0
                      ? 0
                      : 1);
        }
        const int status = waitFor(child);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return installs;
}

TEST_P(Sandboxed, MakesOnlyTheListedCalls) {
    const SandboxCase& c = GetParam();
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's runtime makes calls of its own";
    }
    if (!installsFilters()) {
        const std::string through = emulator();
        GTEST_SKIP() << "this system installs no seccomp filter (PR_SET_SECCOMP fails)"
                     << (through.empty() ? "" : "; the program runs through " + through);
    }
    if (!UPLOADER_STATIC && c.launch.openFiles == 0) {
        GTEST_SKIP() << "linked dynamically, it cannot open its libraries under RLIMIT_NOFILE 0";
    }
    if (c.launch.fileStart != 0 && !holdsAFileOf(c.launch.fileRoom)) {
        GTEST_SKIP() << "no file of " << c.launch.fileRoom << " bytes can be made here";
    }
    std::map<std::string, uint32_t> actions;
    uint32_t otherwise = SCMP_ACT_ALLOW;
    // Strict only where the document lists this platform's plain run: on any
    // other the rows still run, with every call the row does not refuse allowed.
    if (UPLOADER_DEVELOPER_TESTS && !thisRelease().empty() && allowedFor("plain run")) {
        const std::optional<std::set<std::string>> allowed = allowedFor(c.path);
        if (!allowed) {
            GTEST_FAIL() << UPLOADER_SANDBOX_CALLS << " lists no calls for \"" << c.path << "\" on "
                         << kArchitecture << " in a " << thisBuild() << " build on "
                         << thisRelease();
        }
        // The listed calls allowed, but those the row refuses.
        for (const std::string& name : *allowed) {
            const auto refused = c.refused.find(name);
            actions[name] = refused != c.refused.end()
                                ? SCMP_ACT_ERRNO(static_cast<uint32_t>(refused->second))
                                : SCMP_ACT_ALLOW;
        }
        otherwise = SCMP_ACT_KILL_PROCESS;
    } else {
        for (const auto& [name, error] : c.refused) {
            actions[name] = SCMP_ACT_ERRNO(static_cast<uint32_t>(error));
        }
    }
    const Sandbox sandbox(actions, otherwise);
    ASSERT_EQ(sandbox.problem(), "");
    Launch launch = c.launch;
    launch.filter = sandbox.program();
    const Outcome outcome = run(launch);
    EXPECT_NE(describe(outcome.status), "signal SYS")
        << "a call not listed for \"" << c.path << "\"; `strace -f` the row to see which";
    EXPECT_EQ(describe(outcome.status), describe(c.status));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Sandboxed,
    testing::Values(
        SandboxCase{"PlainRun", "plain run", {.key = kKey}, "lelek", kExitedZero},
        // Three bytes of room: those are written, and SIGXFSZ kills nothing.
        SandboxCase{"FileSizeLimit",
                    "file-size limit",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
                    "lel",
                    kExitedZero},
        SandboxCase{"SignalMaskRefused",
                    "file-size limit, signal mask refused",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
                    "lel",
                    kExitedZero,
                    {{"rt_sigprocmask", EPERM}}},
        // Appending lands at the end, whatever the offset: two bytes of room.
        SandboxCase{"SignalMaskRefusedAppending",
                    "file-size limit, signal mask refused",
                    {.out = Stdout::AppendingFileAtSizeLimit, .fileRoom = kAppendedTo.size() + 2},
                    std::string(kAppendedTo) + "le",
                    kExitedZero,
                    {{"rt_sigprocmask", EPERM}}},
        // A file longer than the limit already has no room at all: nothing
        // is written, and no write reaches the limit to die of SIGXFSZ.
        SandboxCase{"SignalMaskRefusedPastTheLimitAlready",
                    "file-size limit, signal mask refused",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3, .fileStart = 10},
                    "",
                    kExitedZero,
                    {{"rt_sigprocmask", EPERM}}},
        // The limit binds regular files alone: a pipe takes every byte.
        SandboxCase{"SignalMaskRefusedOnAPipe",
                    "file-size limit, signal mask refused",
                    {.out = Stdout::Pipe, .fileRoom = 3},
                    "lelek",
                    kExitedZero,
                    {{"rt_sigprocmask", EPERM}}},
        // Past 4 GiB, the room is found in 64 bits on every architecture.
        SandboxCase{
            "SignalMaskRefusedThreeBytesShortOfALimitPastFourGiB",
            "file-size limit, signal mask refused",
            {.out = Stdout::FileAtSizeLimit, .fileRoom = kFiveGiB, .fileStart = kFiveGiB - 3},
            "lel",
            kExitedZero,
            {{"rt_sigprocmask", EPERM}}},
        SandboxCase{"SignalMaskRefusedAppendingTwoBytesShortOfALimitPastFourGiB",
                    "file-size limit, signal mask refused",
                    {.out = Stdout::AppendingFileAtSizeLimit,
                     .fileRoom = kFiveGiB,
                     .fileStart = kFiveGiB - kAppendedTo.size() - 2},
                    std::string(kAppendedTo) + "le",
                    kExitedZero,
                    {{"rt_sigprocmask", EPERM}}},
        SandboxCase{"SignalTakeBackRefused",
                    "file-size limit, signal take-back refused",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
                    "lel",
                    kExitedZero,
                    takeBackRefused(EPERM)},
        // Errors that a take-back can meet for itself: EAGAIN, nothing was
        // pending, and EINTR. Refused with either every time, the signal is
        // still pending, and it stays blocked.
        SandboxCase{"SignalTakeBackRefusedWithEagainAppending",
                    "file-size limit, signal take-back refused",
                    {.out = Stdout::AppendingFileAtSizeLimit, .fileRoom = kAppendedTo.size() + 3},
                    std::string(kAppendedTo) + "lel",
                    kExitedZero,
                    takeBackRefused(EAGAIN)},
        SandboxCase{"SignalTakeBackRefusedWithEintr",
                    "file-size limit, signal take-back refused",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
                    "lel",
                    kExitedZero,
                    takeBackRefused(EINTR)},
        SandboxCase{"SignalTakeBackAndActionRefused",
                    "file-size limit, signal take-back refused",
                    {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
                    "lel",
                    kExitedZero,
                    [] {
                        std::map<std::string, int> refused = takeBackRefused(EPERM);
                        refused["rt_sigaction"] = EPERM;
                        return refused;
                    }()},
        SandboxCase{"BrokenPipe", "broken pipe", {.out = Stdout::BrokenPipe}, "", kKilledBySigpipe},
        SandboxCase{"BrokenPipeWithSigpipeIgnored",
                    "broken pipe, SIGPIPE ignored or blocked",
                    {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Ignored},
                    "",
                    kKilledBySigpipe},
        // The signal cannot end it: the status a shell shows for it instead.
        // glibc's raise sends it by tgkill, musl's by tkill.
        SandboxCase{"BrokenPipeWithSigpipeIgnoredAndKillRefused",
                    "broken pipe, SIGPIPE ignored or blocked",
                    {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Ignored},
                    "",
                    kExitedAsIfBySigpipe,
                    {{"tgkill", EPERM}, {"tkill", EPERM}}},
        SandboxCase{"BrokenPipeWithSigpipeIgnoredAndItsActionRefused",
                    "broken pipe, SIGPIPE ignored or blocked",
                    {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Ignored},
                    "",
                    kExitedAsIfBySigpipe,
                    {{"rt_sigaction", EPERM}}},
        SandboxCase{"FullNonBlockingPipe",
                    "full non-blocking pipe",
                    {.out = Stdout::FullPipe},
                    "lelek",
                    kExitedZero},
        SandboxCase{"FullNonBlockingPipeWhenPollCannotWait",
                    "full non-blocking pipe, poll cannot wait",
                    {.out = Stdout::FullPipe, .openFiles = 0},
                    "lelek",
                    kExitedZero},
        // A poll that a sandbox answers at once, with EINTR or as if the
        // time were up, waits no time: the writer tries again, spinning,
        // until the reader comes.
        SandboxCase{"FullNonBlockingPipeWhenPollIsInterrupted",
                    "full non-blocking pipe",
                    {.out = Stdout::FullPipe},
                    "lelek",
                    kExitedZero,
                    pollRefused(EINTR)},
        // Nor does a sleep answered EINTR every time: one sleep a try.
        SandboxCase{"FullNonBlockingPipeWhenPollIsRefusedAndSleepInterrupted",
                    "full non-blocking pipe, poll cannot wait",
                    {.out = Stdout::FullPipe},
                    "lelek",
                    kExitedZero,
                    pollRefusedAndSleepInterrupted()},
        SandboxCase{"OutOfMemory",
                    "out of memory",
                    {.key = std::string(120000, 'K'), .dataLimit = 250000},
                    "",
                    kExitedOne,
                    {},
                    "uploader: out of memory\n"},
        // The wait for standard error's reader is bounded by time, which an
        // interrupted poll or sleep uses only as much of as it took.
        SandboxCase{"OutOfMemoryWithStderrAFullPipeWhenPollIsInterrupted",
                    "out of memory, full non-blocking standard error",
                    {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::FullPipe},
                    "",
                    kExitedOne,
                    pollRefused(EINTR),
                    "uploader: out of memory\n"},
        SandboxCase{"OutOfMemoryWithStderrAFullPipeWhenPollIsRefusedAndSleepInterrupted",
                    "out of memory, full non-blocking standard error",
                    {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::FullPipe},
                    "",
                    kExitedOne,
                    pollRefusedAndSleepInterrupted(),
                    "uploader: out of memory\n"},
        // ...and ends when the time is up, the reader or no reader.
        SandboxCase{
            "OutOfMemoryWithStderrAFullPipeNeverReadWhenPollIsRefusedAndSleepInterrupted",
            "out of memory, full non-blocking standard error",
            {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::StalledPipe},
            "",
            kExitedOne,
            pollRefusedAndSleepInterrupted()}),
    [](const testing::TestParamInfo<SandboxCase>& param) { return param.param.name; });

}  // namespace
