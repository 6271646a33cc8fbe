/*
 * Starts child processes with posix_spawn and, for short runs, collects their output through a
 * pipe under time and size limits. spawnChild does the starting for both uses and makes each child
 * the leader of its own process group, which is what lets runCaptured signal the child and its
 * descendants together through the negated pid. runCaptured first drains the pipe, then reaps the
 * child, with one deadline covering both phases.
 */
#include "child_process.h"

#include "platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarv {

StartError::StartError(int e) : std::runtime_error(std::strerror(e)), error(e) {}

namespace {

std::vector<std::string> toNative(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const QString& s : list) out.push_back(QFile::encodeName(s).toStdString());
    return out;
}

// The result borrows the strings' buffers and ends with the null pointer that exec expects. The
// strings must stay alive and unmodified until posix_spawn has returned.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Ties both spawn objects to scope, so they are also released when spawnChild throws.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

pid_t spawnChild(const ChildCommand& cmd, int stdoutFd, int stderrFd) {
    std::vector<std::string> argvStrings = toNative(QStringList{cmd.program} + cmd.arguments);
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (cmd.environment) {
        envStrings = toNative(*cmd.environment);
        envp = pointers(envStrings);
    }
    const std::string workingFolder = QFile::encodeName(cmd.workingFolder).toStdString();

    SpawnSetup setup;
    // File actions run in the child in the order they are added. This open replaces descriptor 0,
    // so a stdoutFd or stderrFd of 0 would be lost before its dup2; keepAboveStandardStreams
    // prevents that.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, stderrFd, 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, workingFolder.c_str());

    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Must follow the dup2 actions, since closing their source descriptors earlier would break
    // them, and must precede setflags because it receives the flags by pointer.
    platform::closeOtherDescriptorsInChild(&setup.actions, &flags);
    // Zero makes the child's own pid the group id, so kill(-pid) reaches the whole group.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Whatever the launcher ignores or handles, the script starts with the default actions.
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, flags);

    pid_t pid = -1;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    const int error = ::posix_spawn(&pid, argvStrings[0].c_str(), &setup.actions, &setup.attributes, argv.data(),
                                    cmd.environment ? envp.data() : environ);
    if (error != 0) throw StartError(error);
    return pid;
}

int keepAboveStandardStreams(int fd) {
    // A failed descriptor or one above 2 comes back unchanged, without close-on-exec being set, so
    // Pipe sets that flag itself.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// An exit with status 3 gives exited and code 3; death by SIGKILL gives signal 9 and leaves code
// at -1, so success() is false.
ChildExit decodeWaitStatus(int status) {
    ChildExit exit;
    if (WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw StartError(errno);
        read = keepAboveStandardStreams(fds[0]);
        write = keepAboveStandardStreams(fds[1]);
        if (read < 0 || write < 0) throw StartError(EMFILE);
        ::fcntl(read, F_SETFD, FD_CLOEXEC);
        ::fcntl(write, F_SETFD, FD_CLOEXEC);
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Reaps pid without waiting; true once it has ended.
bool tryReap(pid_t pid, int& status) {
    for (;;) {
        // WNOHANG makes waitpid return 0 while the child still runs; a call broken off by a signal
        // is repeated.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // not our child any more: nothing left to wait for
    }
}

}  // namespace

CapturedRun runCaptured(const ChildCommand& cmd, bool mergeStderr, const CaptureLimits& limits,
                        const std::shared_ptr<CaptureInterrupt>& interrupt) {
    using Clock = std::chrono::steady_clock;
    Pipe pipe;
    const pid_t pid = spawnChild(cmd, pipe.write, mergeStderr ? pipe.write : -1);
    // The parent's copy of the write end must go, or read would never report end of file after the
    // child exits.
    pipe.closeWrite();

    CapturedRun run;
    const auto deadline = Clock::now() + limits.timeout;
    int status = 0;
    bool reaped = false;
    bool killed = false;
    auto killGroup = [&] {
        // Once reaped, the pid may belong to another process, so no signal is sent after that.
        if (!killed && !reaped) ::kill(-pid, SIGKILL);
        killed = true;
    };
    // An interrupt asks nicely first, as stopping a session does; the grace period bounds the wait.
    auto deadlineAt = deadline;
    auto honourInterrupt = [&] {
        if (!interrupt || !interrupt->requested || run.interrupted) return;
        run.interrupted = true;
        if (!reaped) ::kill(-pid, SIGINT);
        // Taking the minimum means an interrupt can only shorten the wait: with 1 s left and a
        // grace of 2 s, the kill still comes after 1 s.
        deadlineAt = std::min(deadlineAt, Clock::now() + interrupt->grace);
    };
    auto pastDeadline = [&] { return Clock::now() >= deadlineAt; };
    // Read to the end of the pipe; a grandchild that keeps it open is cut off by the time limit.
    char buffer[65536];
    while (pipe.read >= 0) {
        honourInterrupt();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlineAt - Clock::now());
        if (left.count() <= 0) {
            // After an interrupt the deadline is the end of the grace period, so the kill is not
            // reported as a timeout.
            if (!run.interrupted) run.timedOut = true;
            killGroup();
            break;
        }
        pollfd p{pipe.read, POLLIN, 0};
        // The wait is capped at 200 ms so that an interrupt request is noticed even while the
        // child is silent.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, n);
        // Output of exactly the limit is accepted; one byte more sets overflowed, and the kept
        // output is cut back to the limit.
        if (run.output.size() > limits.maxOutputBytes) {
            run.overflowed = true;
            run.output.truncate(limits.maxOutputBytes);
            killGroup();
            break;
        }
    }
    pipe.closeRead();
    // A child can close its output and run on, so interrupt and deadline are still honoured here.
    // The loop polls instead of blocking in waitpid for that reason, and more often once the child
    // has been killed.
    while (!reaped) {
        reaped = tryReap(pid, status);
        if (reaped) break;
        honourInterrupt();
        if (pastDeadline() && !killed) {
            if (!run.interrupted) run.timedOut = true;
            killGroup();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 5 : 20));
    }
    run.exit = decodeWaitStatus(status);
    return run;
}

}  // namespace tarv
