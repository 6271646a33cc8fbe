#pragma once
// Everything that differs between macOS and Linux. No other launcher file tests the host.
//
//   service                 macOS                                   Linux
//   support folder          ~/Library/Application Support           $XDG_DATA_HOME (~/.local/share)
//   resource folder R       <app>/Contents/Resources                the same in the bundle, else <bin>/../share/TARVLauncher/Resources
//   folder bookmark         security-scoped NSURL bookmark          path + device + inode, same folder only
//   folder panel            NSOpenPanel with its message            none: Qt's dialog with a message line
//   reveal a file           open -R (Finder)                        FileManager1.ShowItems, else the parent
//   user temporary folder   confstr(_CS_DARWIN_USER_TEMP_DIR)       $TMPDIR, else /tmp
//   script environment      the four fixed variables                the four, plus the display session's
//   child descriptors       POSIX_SPAWN_CLOEXEC_DEFAULT             posix_spawn_file_actions_addclosefrom_np
//
// The macOS branches are written for review; they are not compiled on the Linux build machines.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include <spawn.h>

namespace tarv::platform {

// The default support folder S: "Tarvheim ARM64" in the user's application data folder.
QString defaultSupportFolder();

// The application's resource folder R, next to the running program.
QString defaultResourceFolder();

QString homeFolder();
QString userTemporaryFolder();

// The environment of session.py and community.py: PATH, HOME, TMPDIR and LANG, and on Linux the
// variables that let a game reach the desktop session (DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
// XAUTHORITY, DBUS_SESSION_BUS_ADDRESS) when the launcher has them.
QStringList scriptEnvironment();

// The names that scriptEnvironment passes on from the launcher's own environment when set.
QStringList passedDesktopVariables();

// A bookmark of a folder that can be resolved later without asking the user; none when it fails.
std::optional<QByteArray> createBookmark(const QString& folder);

struct ResolvedBookmark {
    QString path;
    bool stale = false;  // resolved, but should be recreated
};
// Resolves a bookmark without user interaction; none when it no longer leads to its folder.
std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark);

// The system's own folder panel, modal, with a title, a message line and a prompt for its button,
// starting in startFolder (empty: its own choice). The outer none means the platform has no such
// panel (Linux: the responder uses Qt's dialog); the inner none means the player cancelled.
std::optional<std::optional<QString>> runNativeFolderPanel(const QString& title, const QString& message,
                                                           const QString& prompt, const QString& startFolder);

// Desktop actions used by the default responder.
void openWebAddress(const QUrl& url);
void openFolder(const QString& folder);
void revealFile(const QString& file);

// Makes a posix_spawn child inherit only the descriptors its file actions set up.
void closeOtherDescriptorsInChild(posix_spawn_file_actions_t* actions, short* flags);

}  // namespace tarv::platform
