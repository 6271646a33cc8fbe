/*
 * Runs real Python children through runCaptured and checks the CapturedRun that comes back: the
 * output bytes, the exit code or signal, and the timedOut and interrupted flags. A program that
 * cannot be started is different, because it surfaces as a thrown StartError. The timing tests
 * bound the elapsed time far below the children's thirty-second sleep, so a run that simply waited
 * for its child to finish would fail them.
 */
#include "child_process.h"
#include "test_support.h"

#include <QElapsedTimer>

#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarv {
namespace {

ChildCommand python(const QString& program) {
    return ChildCommand{QStringLiteral(TARV_SYSTEM_PYTHON3), {"-I", "-S", "-B", "-c", program}, std::nullopt, {}};
}

TEST(ChildProcess, OutputReachesThePipeEvenWhenTheLauncherHasNoStandardStreams) {
    // Closing 0 and 1 makes them the lowest free descriptors, so the next ones this process opens,
    // a pipe included, can take those numbers. The capture has to work even then.
    const int savedIn = ::dup(0), savedOut = ::dup(1);
    ::close(0);
    ::close(1);
    CapturedRun run;
    // An exception is swallowed so that the two descriptors are restored before any expectation
    // runs. After a throw, run lacks the expected output and the checks below fail.
    try {
        run = runCaptured(python("print('through the pipe')"), false, CaptureLimits{});
    } catch (...) {
    }
    ::dup2(savedIn, 0);
    ::dup2(savedOut, 1);
    ::close(savedIn);
    ::close(savedOut);
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.output, QByteArray("through the pipe\n"));
}

TEST(ChildProcess, AChildThatOutstaysItsTimeIsKilledWithWhatItStarted) {
    // The grandchild keeps the pipe open; only killing the whole group ends the read.
    CaptureLimits limits;
    limits.timeout = std::chrono::milliseconds(500);
    QElapsedTimer clock;
    clock.start();
    const CapturedRun run = runCaptured(
        python("import subprocess,time; subprocess.Popen(['/bin/sleep','30']); print('started',flush=True); time.sleep(30)"),
        true, limits);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(run.exit.signal, SIGKILL);
    EXPECT_EQ(run.output, QByteArray("started\n"));
}

TEST(ChildProcess, AnInterruptedChildIsAskedFirstAndKilledAfterTheGrace) {
    struct Case {
        const char* what;
        const char* program;
        int signal;  // how the child ended
    } cases[] = {
        {"honours SIGINT", "import time; print('started',flush=True); time.sleep(30)", SIGINT},
        {"ignores SIGINT", "import signal,time; signal.signal(signal.SIGINT, signal.SIG_IGN); print('started',flush=True); "
                           "time.sleep(30)", SIGKILL},
    };
    for (const Case& c : cases) {
        auto interrupt = std::make_shared<CaptureInterrupt>();
        // The request comes at about 400 ms and the grace adds 300, so the child that ignores
        // SIGINT should die near 700 ms, well inside the 3000 ms bound.
        interrupt->grace = std::chrono::milliseconds(300);
        std::thread asker([interrupt] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            interrupt->request();
        });
        QElapsedTimer clock;
        clock.start();
        const CapturedRun run = runCaptured(python(c.program), true, CaptureLimits{}, interrupt);
        // The thread must be joined before it leaves scope, since destroying a joinable
        // std::thread terminates the process.
        asker.join();
        EXPECT_LT(clock.elapsed(), 3000) << c.what;
        EXPECT_TRUE(run.interrupted) << c.what;
        EXPECT_FALSE(run.timedOut) << c.what;
        EXPECT_FALSE(run.ok()) << c.what;
        EXPECT_TRUE(run.output.startsWith("started")) << c.what;
        EXPECT_EQ(run.exit.signal, c.signal) << c.what;  // Python ends itself with SIGINT after its traceback
    }
}

TEST(ChildProcess, ExitStatusSignalsAndStartFailuresAreReported) {
    const CapturedRun failed = runCaptured(python("import sys; sys.exit(3)"), false, CaptureLimits{});
    EXPECT_TRUE(failed.exit.exited);
    EXPECT_EQ(failed.exit.code, 3);
    const CapturedRun killed = runCaptured(python("import os,signal; os.kill(os.getpid(), signal.SIGTERM)"), false,
                                           CaptureLimits{});
    EXPECT_FALSE(killed.exit.exited);
    EXPECT_EQ(killed.exit.signal, SIGTERM);
    ChildCommand missing{"/nonexistent/python3.14", {}, std::nullopt, {}};
    try {
        // A start failure has to throw, so merely reaching the next statement counts as a failure.
        runCaptured(missing, false, CaptureLimits{});
        ADD_FAILURE() << "started a program that does not exist";
    } catch (const StartError& e) {
        EXPECT_EQ(e.error, ENOENT);
    }
}

}  // namespace
}  // namespace tarv
