// SPDX-License-Identifier: MIT
// No core file holds the key: a run that waits on a stalled reader is killed
// by signals that dump core, with core dumps on, and leaves none. Beside each,
// a dumpable process that holds the same key and is killed the same way
// shows where this system puts core files, and that the search finds them.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process_harness.h"

namespace {

namespace fs = std::filesystem;

// An empty directory under /tmp, removed with whatever is in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string name = "/tmp/uploader-cores.XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The directory a core file goes to when the kernel writes one itself, for a
// process working in `directory`; nothing when a program takes it (a pipe)
// or the place depends on the process.
std::optional<fs::path> coreDirectory(const fs::path& directory) {
    std::ifstream file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    if (!std::getline(file, pattern) || pattern.empty() || pattern[0] == '|') {
        return std::nullopt;
    }
    const fs::path parent = fs::path(pattern).parent_path();
    if (parent.string().find('%') != std::string::npos) {
        return std::nullopt;
    }
    return parent.is_absolute() ? parent : directory / parent;
}

// Removes every regular file in `directory` that holds `key`; how many it
// found.
int removeCoresWith(const fs::path& directory, const std::string& key) {
    int found = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (!entry.is_regular_file(error)) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.find(key) != std::string::npos) {
            ++found;
            fs::remove(entry.path(), error);
        }
    }
    return found;
}

// A copy of this process, holding `key`, set up as `setUp` says and
// dumpable, which waits to be killed; returned once it is set up.
pid_t dumpableCopy(const std::string& key, const Launch& setUp) {
    Pipe ready;
    const pid_t child = fork();
    if (child == 0) {
        setUpChild(setUp);
        // A change of user leaves a process undumpable until it execs.
        (void)prctl(PR_SET_DUMPABLE, 1);
        // The key stays in this copy's memory: it is read here.
        const volatile char first = key.empty() ? '\0' : key[0];
        (void)first;
        const ssize_t sent = write(ready.write(), "", 1);
        (void)sent;
        for (;;) {
            pause();
        }
    }
    ready.closeWrite();
    char byte = 0;
    EXPECT_EQ(read(ready.read(), &byte, 1), 1) << "the copy did not start";
    return child;
}

// The owner of /proc/PID/status, which the kernel makes root while the
// process is not dumpable (the directory itself keeps the process's user);
// -1 if it cannot be seen.
long procOwner(pid_t pid) {
    struct stat info = {};
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return stat(status.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1;
}

struct SignalCase {
    const char* name;
    int signal;
};

class UploaderKilled : public UploaderOnAFullPipe, public testing::WithParamInterface<SignalCase> {
protected:
    // Long enough to live on the heap, and found nowhere by chance.
    const std::string key_ =
        "sv=2026-12-22&sig=" + std::string(100, 'C') + GetParam().name + std::to_string(getpid());
};

TEST_P(UploaderKilled, LeavesNoCoreFile) {
    const int signal = GetParam().signal;
    if (kSanitized && signal == SIGSEGV) {
        GTEST_SKIP() << "a sanitizer's runtime takes SIGSEGV to report it";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << "the program runs through " << emulator()
                     << ", which writes a core file of its own whatever the program asks";
    }
    const ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const Launch setUp = {.directory = scratch.path().c_str(), .coreDumps = true};

    // The control: killed the same way, a dumpable process leaves its core
    // where the search below looks, unless this system keeps none there.
    // A sanitizer's runtime turns core files off, and its copy's would be as
    // large as its shadow memory.
    const std::optional<fs::path> cores = kSanitized ? std::nullopt : coreDirectory(scratch.path());
    bool coresSeen = false;
    if (cores) {
        const pid_t copy = dumpableCopy(key_, setUp);
        ASSERT_GT(copy, 0);
        kill(copy, signal);
        const int status = waitFor(copy);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << describe(status);
        coresSeen = WCOREDUMP(status) && removeCoresWith(*cores, key_) > 0;
    }

    start(environmentWith(key_), setUp);
    ASSERT_TRUE(staysBlocked()) << describe(status());
    kill(child(), signal);
    drain();
    // It ends by the signal as it would, only without a core.
    EXPECT_EQ(describe(status()), std::string("signal ") + sigabbrev_np(signal));
    if (cores) {
        EXPECT_EQ(removeCoresWith(*cores, key_), 0);
    }
    if (!coresSeen) {
        GTEST_SKIP() << "this system keeps no core file where the test can see it; "
                        "only the status's core flag was checked";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, UploaderKilled,
                         testing::Values(SignalCase{"Quit", SIGQUIT}, SignalCase{"Abort", SIGABRT},
                                         SignalCase{"SegmentationFault", SIGSEGV}),
                         [](const testing::TestParamInfo<SignalCase>& param) {
                             return param.param.name;
                         });

// Whatever takes core files, a pipe to a program among them, the kernel
// offers it none from a process that is not dumpable; /proc shows that state
// as the owner of the process's files, root rather than the process's user.
// Beside it, a dumpable copy of this process owns its own.
TEST_F(UploaderOnAFullPipe, IsNotDumpableWhileItWaits) {
    const Launch setUp = {.unprivileged = true};
    const uid_t user = geteuid() == 0 ? kNobody : geteuid();
    const pid_t copy = dumpableCopy("", setUp);
    ASSERT_GT(copy, 0);
    const long copyOwner = procOwner(copy);
    kill(copy, SIGKILL);
    waitFor(copy);
    ASSERT_EQ(copyOwner, static_cast<long>(user)) << "/proc does not show dumpability here";

    // Root's child runs as nobody, so it runs a copy in a directory of its
    // own, which nobody can reach wherever the build tree is.
    const ScratchDirectory scratch;
    std::string program = kUploader;
    if (geteuid() == 0) {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        program = scratch.path() + "/uploader";
        const std::string image = uploaderImage();
        ASSERT_FALSE(image.empty());
        std::ofstream(program, std::ios::binary) << image;
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }

    start(environmentWith("sig=SECRET"), setUp, program.c_str());
    const bool blocked = staysBlocked();
    if (!blocked && describe(status()) == "exit 127") {
        GTEST_SKIP() << "nobody cannot run " << program << ": /tmp mounted noexec?";
    }
    ASSERT_TRUE(blocked) << describe(status());
    EXPECT_EQ(procOwner(child()), 0L);
    EXPECT_EQ(drain(), "lelek");
}

}  // namespace
