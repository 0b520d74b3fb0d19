// SPDX-License-Identifier: MIT
#include "tests/process_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/read_all.h"
#include "tests/temporary_file.h"

namespace {

// What the child of spawn exits with when it cannot set up the launch.
constexpr int kNoSetUp = 125;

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

// A child of this process, made as fork makes one, in new namespaces of the
// kinds `namespaces` names (CLONE_NEW* flags; 0 is fork itself).
pid_t forkInto(int namespaces) {
    if (namespaces == 0) {
        return fork();
    }
    // clone3 as fork would call it: no new stack, SIGCHLD at the end. Its
    // arguments are one struct on every architecture, where clone's order
    // differs (s390x takes the stack first). The child only makes
    // async-signal-safe calls before it execs.
    struct {
        uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
    } args = {.flags = static_cast<uint64_t>(namespaces),
              .pidfd = 0,
              .childTid = 0,
              .parentTid = 0,
              .exitSignal = SIGCHLD,
              .stack = 0,
              .stackSize = 0,
              .tls = 0};
    return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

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

// Makes `fd`, a pipe's writing end, non-blocking and fills it; what it wrote,
// or nothing if that failed.
std::string fillNonBlocking(int fd) {
    std::string filler;
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        return filler;
    }
    // Pages first, then single bytes into whatever room is left.
    const std::string page(4096, '.');
    while (write(fd, page.data(), page.size()) > 0) {
        filler += page;
    }
    while (write(fd, ".", 1) > 0) {
        filler += '.';
    }
    EXPECT_EQ(errno, EAGAIN);
    return filler;
}

// Reads `fd` to its end, blocking, and returns what came after `filler`, or
// everything if the filler is not there whole.
std::string readAfter(int fd, const std::string& filler) {
    EXPECT_EQ(fcntl(fd, F_SETFL, 0), 0);
    const std::string all = readAll(fd);
    return all.starts_with(filler) ? all.substr(filler.size()) : all;
}

}  // namespace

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
        return std::string("signal ") + sigabbrev_np(WTERMSIG(status)) +
               (WCOREDUMP(status) ? " (core dumped)" : "");
    }
    return "status " + std::to_string(status);
}

int waitFor(pid_t child) {
    int status = -1;
    if (child <= 0) {
        return status;
    }
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// An emulator shows this program as its own /proc/self/exe, but not a child's exe.
std::string emulator() {
    static const std::string through = [] {
        std::array<char, 4096> self{};
        std::array<char, 4096> child{};
        int hold[2];
        if (pipe2(hold, O_CLOEXEC) != 0) {
            return std::string();
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(hold[1]);
            char byte = 0;
            _exit(::read(hold[0], &byte, 1) < 0 ? 1 : 0);  // Once the parent has looked.
        }
        close(hold[0]);
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t selfLength = readlink("/proc/self/exe", self.data(), self.size() - 1);
        const ssize_t childLength =
            pid > 0 ? readlink(link.c_str(), child.data(), child.size() - 1) : -1;
        close(hold[1]);
        waitFor(pid);
        if (selfLength <= 0 || childLength <= 0 ||
            std::string_view(self.data()) == std::string_view(child.data())) {
            return std::string();
        }
        return std::string(child.data());
    }();
    return through;
}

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

int pidNamespaceFlags() {
    for (const int flags : {CLONE_NEWPID, CLONE_NEWUSER | CLONE_NEWPID}) {
        const pid_t child = forkInto(flags);
        if (child == 0) {
            _exit(0);
        }
        if (child > 0) {
            int status = -1;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // A child that could not run in them says they cannot be had.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return flags;
            }
        }
    }
    return 0;
}

pid_t spawn(const char* program, std::vector<std::string> args, std::vector<std::string> env,
            int outFd, int errFd, const std::function<void()>& prepare, int namespaces) {
    args.insert(args.begin(), program);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(env);
    const pid_t child = forkInto(namespaces);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
    if (child == 0) {
        // Lift every source above 2 first: when the test runner itself has
        // one of 0-2 closed, a source may sit on a target and be overwritten.
        const int in = fcntl(open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 3);
        const int out = outFd >= 0 ? fcntl(outFd, F_DUPFD_CLOEXEC, 3) : -1;
        const int err = errFd >= 0 ? fcntl(errFd, F_DUPFD_CLOEXEC, 3) : -1;
        dup2(in, STDIN_FILENO);
        for (const auto& [from, to] :
             {std::pair(out, STDOUT_FILENO), std::pair(err, STDERR_FILENO)}) {
            if (from >= 0) {
                dup2(from, to);
            } else {
                close(to);
            }
        }
        prepare();
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// The filter last, so that nothing but exec runs under it.
void setUpChild(const Launch& launch) {
    // Default means default, whatever the runner was started with.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    (void)signal(SIGPIPE, launch.sigpipe == Sigpipe::Ignored ? SIG_IGN : SIG_DFL);
    sigprocmask(launch.sigpipe == Sigpipe::Blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
    // The hard file-size limit stays, which an unprivileged parent could not
    // raise.
    // In 64 bits, which a 32-bit rlim_t would cut short.
    rlimit64 fileSize = {};
    if (launch.out == Stdout::FileAtSizeLimit || launch.out == Stdout::AppendingFileAtSizeLimit ||
        launch.err == Stderr::FileAtSizeLimit || launch.fileRoom != 0) {
        if (getrlimit64(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(kNoSetUp);
        }
        fileSize.rlim_cur = launch.fileRoom;
        if (setrlimit64(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(kNoSetUp);
        }
    }
    const rlimit data = {.rlim_cur = launch.dataLimit, .rlim_max = launch.dataLimit};
    const rlimit files = {.rlim_cur = launch.openFiles, .rlim_max = launch.openFiles};
    if ((data.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_DATA, &data) != 0) ||
        (files.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &files) != 0)) {
        _exit(kNoSetUp);
    }
    rlimit core = {};
    if (launch.coreDumps) {
        if (getrlimit(RLIMIT_CORE, &core) != 0) {
            _exit(kNoSetUp);
        }
        core.rlim_cur = core.rlim_max;
        if (setrlimit(RLIMIT_CORE, &core) != 0) {
            _exit(kNoSetUp);
        }
    }
    if (launch.directory != nullptr && chdir(launch.directory) != 0) {
        _exit(kNoSetUp);
    }
    if (launch.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0)) {
        _exit(kNoSetUp);
    }
    if (launch.filter != nullptr &&
        (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, launch.filter) != 0)) {
        _exit(kNoSetUp);
    }
}

Pipe::Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeEnd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool holdsAFileOf(std::uint64_t size) {
    // Not past a limit of this process's own, which would end it by SIGXFSZ.
    rlimit64 limit = {};
    if (getrlimit64(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM64_INFINITY && limit.rlim_cur < size)) {
        return false;
    }
    const int fd = temporaryFile();
    const bool holds = fd >= 0 && ftruncate64(fd, static_cast<off64_t>(size)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return holds;
}

bool hasLoopbackTcp() {
    const std::array<int, 2> ends = tcpConnection();
    for (const int fd : ends) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return ends[1] >= 0;
}

Outcome run(const Launch& launch) {
    Pipe out;
    Pipe err;
    int outFd = -1;
    int owned = -1;  // What outFd is when the parent opened it for the child.
    int peer = -1;   // The other end of a TCP connection, held open meanwhile.
    std::string filler;
    switch (launch.out) {
        case Stdout::Pipe:
            outFd = out.write();
            break;
        case Stdout::FullPipe:
            filler = fillNonBlocking(out.write());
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
            EXPECT_EQ(ftruncate64(outFd, static_cast<off64_t>(launch.fileStart)), 0);
            EXPECT_EQ(lseek64(outFd, 0, SEEK_END), static_cast<off64_t>(launch.fileStart));
            break;
        case Stdout::AppendingFileAtSizeLimit:
            owned = outFd = temporaryFile();
            EXPECT_EQ(ftruncate64(outFd, static_cast<off64_t>(launch.fileStart)), 0);
            EXPECT_EQ(lseek64(outFd, 0, SEEK_END), static_cast<off64_t>(launch.fileStart));
            EXPECT_EQ(write(outFd, kAppendedTo.data(), kAppendedTo.size()),
                      static_cast<ssize_t>(kAppendedTo.size()));
            EXPECT_EQ(fcntl(outFd, F_SETFL, O_APPEND), 0);
            EXPECT_EQ(lseek(outFd, 0, SEEK_SET), 0);
            break;
        case Stdout::Closed:
            break;
    }
    int errFd = err.write();
    int errFile = -1;
    std::string errFiller;
    switch (launch.err) {
        case Stderr::Pipe:
            break;
        case Stderr::FullPipe:
        case Stderr::StalledPipe:
            errFiller = fillNonBlocking(err.write());
            break;
        case Stderr::Stdout:
            errFd = outFd;
            break;
        case Stderr::Closed:
            errFd = -1;
            break;
        case Stderr::BrokenPipe:
            err.closeRead();
            break;
        case Stderr::FileAtSizeLimit:
            errFd = errFile = temporaryFile();
            EXPECT_GE(errFile, 0);
            break;
    }
    // A row that asks for a PID namespace is skipped where none may be made.
    const int namespaces = launch.pidNamespace ? pidNamespaceFlags() : 0;
    const pid_t child = spawn(
        kUploader, launch.args, environmentWith(launch.key), outFd, errFd,
        [&launch] { setUpChild(launch); }, namespaces);
    out.closeWrite();
    err.closeWrite();
    Outcome outcome;
    // Standard error first when it is full: the child writes to it before
    // it ends, and standard output's end only comes with that.
    if (launch.err == Stderr::FullPipe) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        outcome.err = readAfter(err.read(), errFiller);
    }
    if (launch.out == Stdout::Pipe) {
        outcome.out = readAll(out.read());
    } else if (launch.out == Stdout::FullPipe) {
        // Long enough, mostly, for the child to find the pipe full and wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        outcome.out = readAfter(out.read(), filler);
    }
    if (launch.err == Stderr::Pipe) {
        outcome.err = readAll(err.read());
    }
    outcome.status = waitFor(child);
    if (launch.err == Stderr::StalledPipe) {
        outcome.err = readAfter(err.read(), errFiller);
    }
    if (errFile >= 0) {
        lseek(errFile, 0, SEEK_SET);
        outcome.err = readAll(errFile);
    }
    if (launch.out == Stdout::FileAtSizeLimit || launch.out == Stdout::AppendingFileAtSizeLimit) {
        lseek64(owned, static_cast<off64_t>(launch.fileStart), SEEK_SET);
        outcome.out = readAll(owned);
    }
    for (const int fd : {owned, peer, errFile}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return outcome;
}

void UploaderOnAFullPipe::start(std::vector<std::string> env, const Launch& setUp,
                                const char* program) {
    filler_ = fillNonBlocking(out_.write());
    ASSERT_FALSE(filler_.empty());
    child_ = spawn(program, {}, std::move(env), out_.write(), err_.write(),
                   [&setUp] { setUpChild(setUp); });
    ASSERT_GT(child_, 0);
    out_.closeWrite();
    err_.closeWrite();
}

bool UploaderOnAFullPipe::staysBlocked() {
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

std::string UploaderOnAFullPipe::drain() {
    std::string after = readAfter(out_.read(), filler_);
    EXPECT_EQ(readAll(err_.read()), "");
    if (!ended_) {
        status_ = waitFor(child_);
        ended_ = true;
    }
    return after;
}

void UploaderOnAFullPipe::TearDown() {
    if (child_ > 0 && !ended_) {
        kill(child_, SIGKILL);
        waitFor(child_);
    }
}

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
        // The 64-bit call: on a 32-bit system the upper half of the address
        // space, where musl maps its heap, is past a 32-bit off_t.
        const ssize_t got = pread64(mem, region.data(), region.size(), static_cast<off64_t>(start));
        if (got > 0) {
            memory.append(region, 0, static_cast<size_t>(got));
        }
    }
    close(mem);
    return memory;
}

bool holdsApartFromTheEnvironment(const std::string& memory, const std::string& value) {
    for (size_t at = memory.find(value); at != std::string::npos; at = memory.find(value, at + 1)) {
        if (at == 0 || memory[at - 1] != '=') {
            return true;
        }
    }
    return false;
}
