// TARVLauncher: the player's window onto the game, its self-checks and its preview.
#include "app_delegate.h"
#include "app_platform.h"
#include "command_line.h"
#include "platform.h"
#include "self_checks.h"
#include "texts.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    using namespace tarv;
    translations();  // built once, before anything looks a text up
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments);

    // Fonts and alerts need the application object even for the self-checks, which run before any
    // window exists; neither they nor a preview needs a screen.
    if (line.selfTestReport || line.preview) app_platform::preferHeadlessPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TARVLauncher"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvheim"));
    if (line.selfTestReport) return runSelfChecks(*line.selfTestReport, platform::defaultResourceFolder());

    // Closing the window is the application's decision, never Qt's (see AppDelegate).
    QApplication::setQuitOnLastWindowClosed(false);
    AppDelegate delegate(line.support.value_or(platform::defaultSupportFolder()), platform::defaultResourceFolder(),
                         makeDesktopResponder());
    QTimer::singleShot(0, &delegate, [&] { delegate.finishedLaunching(line); });
    const int status = app.exec();
    return status;
}
