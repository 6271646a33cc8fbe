#pragma once
// Starting the resource folder's scripts as child processes, without QProcess: a child must outlive
// the launcher (a game session keeps running when the launcher quits) and is stopped only by SIGINT.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/types.h>

namespace tarv {

struct ChildCommand {
    QString program;                         // absolute path; argv[0]
    QStringList arguments;                   // argv[1...]
    std::optional<QStringList> environment;  // "NAME=value" entries; none inherits the launcher's
    QString workingFolder;                   // empty keeps the launcher's
};

// A child that could not be started; carries the errno and the system's description.
struct StartError : std::runtime_error {
    int error;
    explicit StartError(int e);
};

// Starts cmd in a process group of its own with stdin from the null device; stdout and stderr go to
// the given descriptors (-1: the null device). Signals are reset to their defaults in the child and
// no other descriptor of the launcher is inherited. Throws StartError.
pid_t spawnChild(const ChildCommand& cmd, int stdoutFd, int stderrFd);

// A launcher started with a standard stream closed can get descriptor 0, 1 or 2 from open() or
// pipe(); such a descriptor would collide with the child's streams. Returns fd moved to 3 or above
// (close-on-exec), closing the original; -1 on failure.
int keepAboveStandardStreams(int fd);

// How a child ended, from waitpid's status.
struct ChildExit {
    bool exited = false;  // ended by exit() rather than a signal
    int code = -1;        // exit status when exited
    int signal = 0;       // terminating signal otherwise
    bool success() const { return exited && code == 0; }
};
ChildExit decodeWaitStatus(int status);

struct CaptureLimits {
    std::chrono::milliseconds timeout{std::chrono::minutes(15)};
    qint64 maxOutputBytes = 8 << 20;
};

// Lets another thread ask a runCaptured child to end early: the child's process group gets SIGINT,
// and SIGKILL when it is still there after the grace period.
struct CaptureInterrupt {
    std::atomic<bool> requested{false};
    std::chrono::milliseconds grace{2000};
    void request() { requested = true; }
};

struct CapturedRun {
    ChildExit exit;
    QByteArray output;
    bool timedOut = false;     // killed after the time limit
    bool overflowed = false;   // killed after writing more than the output limit
    bool interrupted = false;  // ended early on request
    bool ok() const { return exit.success() && !timedOut && !overflowed && !interrupted; }
};

// Runs cmd to its end with stdout to a pipe (and stderr into the same pipe when mergeStderr, else to
// the null device), reading the pipe to its end. A child that overruns the limits is killed with its
// process group and reported as such; so is one interrupted through interrupt. Blocks: run it off the
// main thread. Throws StartError.
CapturedRun runCaptured(const ChildCommand& cmd, bool mergeStderr, const CaptureLimits& limits,
                        const std::shared_ptr<CaptureInterrupt>& interrupt = {});

}  // namespace tarv
