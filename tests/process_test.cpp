// SPDX-License-Identifier: MIT
// The conditions a parent can start the uploader under, one row each, and
// what it must leave behind.
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process_harness.h"
#include "tests/read_all.h"

namespace {

struct Case {
    const char* name;
    Launch launch;
    std::string out;
    int status;            // As waitpid reports it.
    std::string err = {};  // NOLINT(readability-redundant-member-init): as in Launch
};

class Uploader : public testing::TestWithParam<Case> {};

TEST_P(Uploader, WritesOnlyTheMessageAndEndsAsExpected) {
    const Case& c = GetParam();
    if (kSanitized && c.launch.dataLimit != RLIM_INFINITY) {
        GTEST_SKIP() << "a sanitized build cannot start under a data limit";
    }
    if (!emulator().empty() && c.launch.dataLimit != RLIM_INFINITY) {
        GTEST_SKIP() << "the program runs through " << emulator()
                     << ", which does not hold it to RLIMIT_DATA";
    }
    if ((c.launch.out == Stdout::TcpReset || c.launch.out == Stdout::TcpShutDown) &&
        !hasLoopbackTcp()) {
        GTEST_SKIP() << "no TCP on loopback here";
    }
    if (c.launch.pidNamespace && pidNamespaceFlags() == 0) {
        // A child in new namespaces is made with clone3, which qemu-user does
        // not have: it says ENOSYS before it looks at the arguments, where a
        // kernel says EINVAL to these.
        if (syscall(SYS_clone3, nullptr, 0) < 0 && errno == ENOSYS) {
            std::string who = "this system";
            if (!emulator().empty()) {
                who = "the program runs through " + emulator() + ", which";
            }
            GTEST_SKIP() << who << " has no clone3 to make a child in a new PID namespace with";
        }
        GTEST_SKIP() << "no PID namespace may be made here";
    }
    if (c.launch.fileStart != 0 && !holdsAFileOf(c.launch.fileRoom)) {
        GTEST_SKIP() << "no file of " << c.launch.fileRoom << " bytes can be made here";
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
        // ...and the same status when that line cannot be written: no death
        // by SIGXFSZ or SIGPIPE.
        Case{"KeyTooLargeWithStderrAtTheFileSizeLimit",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::FileAtSizeLimit},
             "",
             kExitedOne},
        Case{"KeyTooLargeWithStderrABrokenPipe",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::BrokenPipe},
             "",
             kExitedOne},
        Case{"KeyTooLargeWithStderrClosed",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::Closed},
             "",
             kExitedOne},
        // A full non-blocking pipe is waited on until its reader comes, alone
        // or shared with standard output.
        Case{"KeyTooLargeWithStderrAFullNonBlockingPipe",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::FullPipe},
             "",
             kExitedOne,
             "uploader: out of memory\n"},
        Case{"KeyTooLargeWithStdoutAndStderrOneFullNonBlockingPipe",
             {.key = std::string(120000, 'K'),
              .out = Stdout::FullPipe,
              .dataLimit = 250000,
              .err = Stderr::Stdout},
             "uploader: out of memory\n",
             kExitedOne},
        // ...for some seconds, not for ever: a failed run is not held up by
        // a reader that never comes.
        Case{"KeyTooLargeWithStderrAFullNonBlockingPipeNeverRead",
             {.key = std::string(120000, 'K'), .dataLimit = 250000, .err = Stderr::StalledPipe},
             "",
             kExitedOne},
        // The bytes that fit below the limit are written.
        Case{"KeyTooLargeWithStderrRoomForSevenBytes",
             {.key = std::string(120000, 'K'),
              .dataLimit = 250000,
              .err = Stderr::FileAtSizeLimit,
              .fileRoom = 7},
             "",
             kExitedOne,
             "uploade"},
        Case{"StdoutClosed", {.out = Stdout::Closed}, "", kExitedZero},
        // Waited for, not dropped.
        Case{"StdoutAFullNonBlockingPipe", {.out = Stdout::FullPipe}, "lelek", kExitedZero},
        Case{"StdoutOnAFullDevice", {.out = Stdout::DevFull}, "", kExitedZero},
        // Refused by the file-size limit: a failed write, not SIGXFSZ.
        Case{"StdoutAtTheFileSizeLimit", {.out = Stdout::FileAtSizeLimit}, "", kExitedZero},
        Case{"StdoutWithRoomForThreeBytes",
             {.out = Stdout::FileAtSizeLimit, .fileRoom = 3},
             "lel",
             kExitedZero},
        // Three bytes short of a limit past 4 GiB, as on every architecture:
        // a limit read in 32 bits would be none, and the write would die of
        // SIGXFSZ.
        Case{"StdoutAppendingThreeBytesShortOfALimitPastFourGiB",
             {.out = Stdout::AppendingFileAtSizeLimit,
              .fileRoom = kFiveGiB,
              .fileStart = kFiveGiB - kAppendedTo.size() - 3},
             std::string(kAppendedTo) + "lel",
             kExitedZero},
        Case{"StdoutClosedAndStderrClosed",
             {.out = Stdout::Closed, .err = Stderr::Closed},
             "",
             kExitedZero},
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
             kKilledBySigpipe},
        // A container's entry point: the kernel drops the signal, so the run
        // exits with the status a shell shows for it.
        Case{"BrokenPipeAsTheFirstProcessOfAPidNamespace",
             {.out = Stdout::BrokenPipe, .pidNamespace = true},
             "",
             kExitedAsIfBySigpipe},
        Case{"BrokenPipeAsTheFirstProcessOfAPidNamespaceWithSigpipeIgnored",
             {.out = Stdout::BrokenPipe, .sigpipe = Sigpipe::Ignored, .pidNamespace = true},
             "",
             kExitedAsIfBySigpipe},
        // Otherwise a run there is like any other.
        Case{"FirstProcessOfAPidNamespace", {.pidNamespace = true}, "lelek", kExitedZero}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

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

// With no file descriptor to spare poll cannot wait (EINVAL: one descriptor
// is past RLIMIT_NOFILE), yet the message is not dropped: the child waits
// without spinning, using next to no CPU time, until the reader comes.
TEST_F(UploaderOnAFullPipe, WaitsWhenPollCannot) {
    if (!UPLOADER_STATIC) {
        GTEST_SKIP() << "linked dynamically, it cannot open its libraries under RLIMIT_NOFILE 0";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << "the program runs through " << emulator()
                     << ", which cannot start under RLIMIT_NOFILE 0";
    }
    constexpr unsigned long long kMostTicks = 10;  // A tenth of a second of CPU time.
    start(environmentWith(std::nullopt), {.openFiles = 0});
    ASSERT_TRUE(staysBlocked()) << describe(status());
    const std::optional<Activity> before = activityOf(child());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::optional<Activity> after = activityOf(child());
    if (!before || !after) {
        GTEST_FAIL() << "cannot see the child's CPU time";
    }
    EXPECT_LE(after->ticks - before->ticks, kMostTicks);
    EXPECT_EQ(drain(), "lelek");
    EXPECT_EQ(describe(status()), describe(kExitedZero));
}

struct SettingCase {
    const char* name;
    const char* variable;
    bool read;  // Whether the key should reach the program's memory.
};

class UploaderSetting : public UploaderOnAFullPipe,
                        public testing::WithParamInterface<SettingCase> {};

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

// The ELF type and the program headers' types of `image`, read in the file's
// own class (Ehdr and Phdr are Elf32_ or Elf64_); nothing if it is cut short.
struct ElfShape {
    unsigned type;
    std::vector<unsigned> segments;
};
template <typename Ehdr, typename Phdr>
std::optional<ElfShape> shapeOf(const std::string& image) {
    Ehdr header;
    if (image.size() < sizeof header) {
        return std::nullopt;
    }
    std::memcpy(&header, image.data(), sizeof header);
    ElfShape shape{.type = header.e_type, .segments = {}};
    for (size_t i = 0; i < header.e_phnum; ++i) {
        // In 64 bits whatever the class, which a 32-bit size_t cannot hold.
        const std::uint64_t at = std::uint64_t{header.e_phoff} + (i * header.e_phentsize);
        Phdr segment;
        if (at + sizeof segment > image.size()) {
            return std::nullopt;
        }
        std::memcpy(&segment, image.data() + static_cast<size_t>(at), sizeof segment);
        shape.segments.push_back(segment.p_type);
    }
    return shape;
}

// The executable names no program interpreter, so no loader or shared library
// is needed to start it; linked static-pie it is position-independent (type
// DYN), so its code too lands at a random address.
TEST(StaticExecutable, NeedsNoInterpreterAndIsPositionIndependentWhenPie) {
    if (!UPLOADER_STATIC) {
        GTEST_SKIP() << "built dynamically";
    }
    const std::string image = uploaderImage();
    ASSERT_GE(image.size(), size_t{EI_NIDENT});
    ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0);
    // This machine's own class and byte order, as the compiler targets.
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kOrder =
        __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;
    ASSERT_EQ(image[EI_CLASS], kClass);
    ASSERT_EQ(image[EI_DATA], kOrder);
    const std::optional<ElfShape> shape = kClass == ELFCLASS64
                                              ? shapeOf<Elf64_Ehdr, Elf64_Phdr>(image)
                                              : shapeOf<Elf32_Ehdr, Elf32_Phdr>(image);
    if (!shape) {
        GTEST_FAIL() << "the program headers run past the file's end";
    }
    EXPECT_EQ(shape->type, UPLOADER_PIE ? ET_DYN : ET_EXEC);
    EXPECT_FALSE(shape->segments.empty());
    for (const unsigned type : shape->segments) {
        EXPECT_NE(type, unsigned{PT_INTERP});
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
