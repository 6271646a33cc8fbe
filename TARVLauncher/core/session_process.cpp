/*
 * Runs a session script as a child process and creates the log it writes to. The log descriptor
 * comes first, since the constructor hands it to the child for both output streams. A detached
 * thread then waits for the exit and posts to the mailbox, where the child is reaped and onEnd
 * receives the decoded status.
 */
#include "session_process.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv {

SessionProcess::SessionProcess(const ChildCommand& cmd, int logFd, std::shared_ptr<MainThreadMailbox> mailbox,
                               std::function<void(ChildExit)> onEnd)
    : pid_(spawnChild(cmd, logFd, logFd)) {
    // The thread gets a copy of the pid instead of this, so it can outlive the SessionProcess
    // object.
    const pid_t pid = pid_;
    // Waits without reaping; the main thread reaps, so the pid stays valid for interrupt() until then.
    std::thread([pid, mailbox = std::move(mailbox), onEnd = std::move(onEnd)]() mutable {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        mailbox->post([pid, onEnd = std::move(onEnd)] {
            int status = 0;
            // The child has already exited, so this collects its status without a real wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            onEnd(decodeWaitStatus(status));
        });
    }).detach();
}

void SessionProcess::interrupt() const { ::kill(pid_, SIGINT); }

int createSessionLog(const QString& logsFolder, const QString& name, QString& path) {
    const QDir logs(logsFolder);
    const QString stem = name.endsWith(QLatin1String(".log")) ? name.chopped(4) : name;
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1-%2.log").arg(stem).arg(n);
        const QString full = logs.filePath(candidate);
        // O_EXCL makes the existence test and the creation one step, so two launchers cannot share
        // a log. For "a.log" the second try is "a-2.log".
        const int fd = keepAboveStandardStreams(::open(QFile::encodeName(full).constData(),
                                                       O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                                       0644));
        if (fd >= 0) {
            path = full;
            return fd;
        }
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), QFile::encodeName(full).toStdString());
    }
    throw std::system_error(EEXIST, std::generic_category(), "session log");
}

}  // namespace tarv
