#pragma once
// The running session.py: started with posix_spawn, watched by a thread of its own, stopped by SIGINT
// and never killed by the launcher, so quitting the launcher leaves the game and its work alone.
#include "child_process.h"
#include "main_thread_mailbox.h"

#include <functional>
#include <memory>

namespace tarv {

class SessionProcess {
public:
    // Starts cmd with stdout and stderr appended to logFd; throws StartError. onEnd runs on the
    // mailbox's thread with the exit of the script, unless the mailbox has been closed by then.
    SessionProcess(const ChildCommand& cmd, int logFd, std::shared_ptr<MainThreadMailbox> mailbox,
                   std::function<void(ChildExit)> onEnd);

    pid_t pid() const { return pid_; }

    // Asks the script to end early, keeping finished work. The child stays unreaped until onEnd
    // runs, so its pid cannot be reused by another process before then.
    void interrupt() const;

private:
    pid_t pid_;
};

// Creates S/Logs/<name> exclusively for appending; a name taken already gets "-2", "-3"… before ".log".
// Returns the descriptor and sets path; throws std::system_error.
int createSessionLog(const QString& logsFolder, const QString& name, QString& path);

}  // namespace tarv
