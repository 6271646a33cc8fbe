#include "platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <climits>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

namespace tarv::platform {

QString defaultSupportFolder() {
    // GenericDataLocation is ~/Library/Application Support on macOS and the XDG data folder on Linux.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Tarvheim ARM64"));
}

QString defaultResourceFolder() {
    const QDir bin(QCoreApplication::applicationDirPath());
#if defined(__APPLE__)
    return QDir::cleanPath(bin.filePath(QStringLiteral("../Resources")));
#else
    // The launcher runs from the same TARVLauncher.app/Contents/MacOS layout as on macOS; other
    // programs of the build (the tests) and an installed tree use share/TARVLauncher/Resources.
    if (QDir::cleanPath(bin.absolutePath()).endsWith(QStringLiteral("/Contents/MacOS")))
        return QDir::cleanPath(bin.filePath(QStringLiteral("../Resources")));
    return QDir::cleanPath(bin.filePath(QStringLiteral("../share/TARVLauncher/Resources")));
#endif
}

QString homeFolder() {
    // HOME can be unset when the launcher is started by a service; the account's entry still knows.
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return QFile::decodeName(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return QFile::decodeName(entry->pw_dir);
    return QDir::homePath();
}

QString userTemporaryFolder() {
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (n > 0 && n <= sizeof buffer) return QString::fromUtf8(buffer);
    return QDir::tempPath();
#else
    // The user's TMPDIR when it names a folder, as written; QDir::tempPath() would give "" for a
    // missing one and resolve links in an existing one.
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    if (!tmpdir.isEmpty() && QFileInfo(tmpdir).isDir()) return QDir::cleanPath(tmpdir);
    return QStringLiteral("/tmp");
#endif
}

QStringList passedDesktopVariables() {
#if defined(__APPLE__)
    return {};
#else
    return {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XDG_RUNTIME_DIR"),
            QStringLiteral("XAUTHORITY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
#endif
}

QStringList scriptEnvironment() {
    QStringList env = {QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                       QStringLiteral("HOME=") + homeFolder(),
                       QStringLiteral("TMPDIR=") + userTemporaryFolder(),
                       QStringLiteral("LANG=en_US.UTF-8")};
    for (const QString& name : passedDesktopVariables()) {
        const QByteArray value = qgetenv(name.toLatin1().constData());
        if (qEnvironmentVariableIsSet(name.toLatin1().constData())) env << name + '=' + QString::fromLocal8Bit(value);
    }
    return env;
}

#if !defined(__APPLE__)
// The bookmark names the folder by path and identity; a folder replaced at that path does not match.
std::optional<QByteArray> createBookmark(const QString& folder) {
    struct stat st {};
    const QString path = QFileInfo(folder).absoluteFilePath();
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    QJsonObject obj{{QStringLiteral("path"), path},
                    {QStringLiteral("device"), QString::number(st.st_dev)},
                    {QStringLiteral("inode"), QString::number(st.st_ino)}};
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark) {
    const QJsonDocument doc = QJsonDocument::fromJson(bookmark);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject obj = doc.object();
    const QString path = obj.value(QStringLiteral("path")).toString();
    bool okDevice = false, okInode = false;
    const qulonglong device = obj.value(QStringLiteral("device")).toString().toULongLong(&okDevice);
    const qulonglong inode = obj.value(QStringLiteral("inode")).toString().toULongLong(&okInode);
    if (path.isEmpty() || !okDevice || !okInode) return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (static_cast<qulonglong>(st.st_dev) != device || static_cast<qulonglong>(st.st_ino) != inode)
        return std::nullopt;
    return ResolvedBookmark{path, false};
}

// Linux has no folder panel of the system's; the responder uses Qt's dialog.
std::optional<std::optional<QString>> runNativeFolderPanel(const QString&, const QString&, const QString&,
                                                           const QString&) {
    return std::nullopt;
}
#endif
// On macOS createBookmark, resolveBookmark and runNativeFolderPanel live in platform_*_macos.mm.

void openWebAddress(const QUrl& url) { QDesktopServices::openUrl(url); }

void openFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

void revealFile(const QString& file) {
#if defined(__APPLE__)
    QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), file});
#else
    // The desktop's file manager selects the file when it offers the FileManager1 interface;
    // without one the parent folder opens. The call is asynchronous so the window never stalls.
    const QString parent = QFileInfo(file).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder(parent);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [parent](QDBusPendingCallWatcher* w) {
        if (w->isError()) openFolder(parent);
        w->deleteLater();
    });
#endif
}

void closeOtherDescriptorsInChild(posix_spawn_file_actions_t* actions, short* flags) {
#if defined(__APPLE__)
    (void)actions;
    *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    (void)flags;
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
#endif
}

}  // namespace tarv::platform
