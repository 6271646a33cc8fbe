// Self-check 9: shader-cache clearing on a scratch support folder, with a real lock-holding process,
// a model kept busy by a pending executable approval, and folders swapped for symbolic links.
#include "self_checks.h"

#include "launcher_model.h"
#include "preparation.h"
#include "responder.h"
#include "scripts.h"
#include "shader_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <deque>
#include <system_error>

namespace tarv::selfcheck {

namespace {

// Paths below the support folder that clearing must leave alone. They include another title's
// folder right beside the cleared one, so deleting the whole of User/cache would be noticed.
const char* const kPreserved[] = {
    "preferences.json",
    "User/savedata/1/CUSA04817/AUTOSAVE/SAVEDATA",
    "User/settings.toml",
    "Prepared/recipe/aot/libtarv-recompiled.dylib",
    "Profiles/3840x2160-60/aot-patches.json",
    "CompilerCache/game.o",
    "accepted-executables.json",
    "User/cache/OTHER_GAME/pipeline.key",
    "Community/imported/shared.jsonl",
    "Community/contributions/current.jsonl",
    "Community/official/abi/trust-state.json",
    "Community/official/abi/current.json",
    "Community/official/abi/generation/manifest.sig",
};

void writeBytes(const QString& path, const QByteArray& bytes) {
    // The result of mkpath is not tested, because a missing folder makes the open below fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw SelfCheckFailure(("cannot write the scratch file " + path).toStdString());
}

// Polls the condition about every 10 ms while a nested event loop runs, so the model's timers and
// process signals keep arriving. Blocking here instead would stall the very work being waited for.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition gets one last look, in case it came true during the final slice.
        if (clock.elapsed() > timeoutMs) return condition();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

// The support folder of the check: the cache and every file clearing must leave as it was.
struct CacheSupport {
    QString root;
    QString cache;
    PreservedFiles preserved;

    // Each file holds its own path in its text, such as "Keep User/settings.toml", so mixed-up
    // files show as changes too. The expected bytes are kept in preserved for verifyPreserved.
    explicit CacheSupport(const QString& folder) : root(folder), cache(folder + QStringLiteral("/User/cache/CUSA04817")) {
        for (const char* relative : kPreserved) {
            const QString path = QDir(root).filePath(QString::fromLatin1(relative));
            const QByteArray bytes = QByteArray("Keep ") + relative;
            writeBytes(path, bytes);
            preserved[path] = bytes;
        }
        fillCache();
    }
    // Can be called again after a case has deleted the cache, since writeBytes makes the folders
    // anew.
    void fillCache() const {
        writeBytes(cache + QStringLiteral("/shader.spv"), "spv");
        writeBytes(cache + QStringLiteral("/pipeline.key"), "key");
    }
    // Both files must be there, so a half-finished deletion does not pass as an untouched cache.
    bool cacheFilled() const {
        return QFileInfo::exists(cache + QStringLiteral("/shader.spv")) &&
               QFileInfo::exists(cache + QStringLiteral("/pipeline.key"));
    }
    QString path(const char* relative) const { return QDir(root).filePath(QString::fromLatin1(relative)); }
};

// Another process holding S/session.lock, as a session started elsewhere would.
class LockHolder {
public:
    // Returns only once the child has reported the lock as held, so a caller may test against it
    // at once. The lock file is sys.argv[1] in the child; mode a+ creates it if needed without
    // emptying it, and the flush is needed because output to a pipe is buffered.
    LockHolder(const QString& python, const QString& lockFile) {
        process_.setProgram(python);
        process_.setArguments({QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-B"), QStringLiteral("-c"),
                               QStringLiteral("import fcntl,sys; f=open(sys.argv[1],'a+'); fcntl.flock(f,fcntl.LOCK_EX); "
                                              "print('ready',flush=True); sys.stdin.read()"),
                               lockFile});
        process_.start();
        require(process_.waitForStarted(5000), "shader cache: the lock holder does not start");
        // Output can arrive in pieces, so the loop waits for a full line, with one limit of 5000
        // ms for all the waits together.
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < 5000) process_.waitForReadyRead(int(5000 - clock.elapsed()));
        require(process_.canReadLine() && process_.readLine().trimmed() == "ready",
                "shader cache: the lock holder did not report ready within 5000 ms");
    }
    ~LockHolder() {
        process_.closeWriteChannel();  // its stdin.read() returns and it ends, releasing the lock
        // A child that does not end by itself is killed and waited for, so the QProcess is not
        // destroyed while it still runs.
        if (!process_.waitForFinished(5000)) process_.kill(), process_.waitForFinished(1000);
    }

private:
    QProcess process_;
};

// Answers the consent question with "continue anyway" and every other alert with its first button.
class ApprovingResponder final : public Responder {
public:
    // The result is an index into alert.buttons, or -1 when there are none. The consent question
    // is known by its shape: two buttons, the second without a key, and a text that mentions
    // SHA-256.
    int runAlert(const Alert& alert) override {
        if (alert.buttons.size() == 2 && alert.buttons[1].keyEquivalent.isEmpty() && alert.text.contains("SHA-256"))
            return 1;
        return alert.buttons.empty() ? -1 : 0;
    }
    // No chooser gives a path and the desktop actions below do nothing, so the check can run
    // unattended.
    std::optional<QString> chooseFolder(const FolderPanel&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const FilePanel&) override { return std::nullopt; }
    std::optional<QString> chooseFileToSave(const FilePanel&) override { return std::nullopt; }
    void openWebAddress(const QUrl&) override {}
    void openFolder(const QString&) override {}
    void revealFile(const QString&) override {}
    void bringToFront() override {}
};

// A resource folder whose community.py holds an approval open until release appears, so the model
// stays busy for as long as the check needs. It runs under the launcher's own Python.
QString approvalResources(const QString& scratch, const QString& resources, const QString& release) {
    const QString fixture = QDir(scratch).filePath(QStringLiteral("Resources"));
    QDir().mkpath(fixture + QStringLiteral("/Python/bin"));
    // canonicalFilePath resolves links and returns an empty string for a missing file, which the
    // next line tests.
    const QString python = QFileInfo(scripts::python(resources)).canonicalFilePath();
    require(!python.isEmpty(), "shader cache: the launcher's Python is missing from R");
    require(QFile::link(python, scripts::python(fixture)), "shader cache: cannot link the launcher's Python");
    // The loop ends by itself after 400 × 0.025 = 10 seconds, so a failed check leaves no script
    // waiting for good. The answer is "not accepted" either way, so the script itself grants no
    // approval.
    const QByteArray program =
        "import os, sys, time\n"
        "release = " + QByteArray("'") + QFile::encodeName(release) + "'\n"
        "for _ in range(400):\n"
        "    if os.path.exists(release):\n"
        "        break\n"
        "    time.sleep(0.025)\n"
        "print('{\"accepted\": false, \"error_code\": \"accepted_busy\"}')\n";
    writeBytes(QDir(fixture).filePath(QStringLiteral("community.py")), program);
    return fixture;
}

// A failed preparation that asks for consent: the error code is dump_unverified and the digest has
// the 64 hexadecimal digits of a SHA-256.
PreparationState unverifiedExecutable() {
    PreparationState state;
    state.phase = QStringLiteral("failed");
    state.errorCode = QStringLiteral("dump_unverified");
    state.executableSha256 = QString(64, QLatin1Char('b'));
    return state;
}

// Passes only when body throws a Failure of kind RedirectedPath. A normal return, another kind or
// another standard exception all end in the same failure, with what as its message.
template <typename Body>
void expectRedirected(Body body, const char* what) {
    try {
        body();
    } catch (const ShaderCache::Failure& failure) {
        if (failure.kind == ShaderCache::Failure::Kind::RedirectedPath) return;
    } catch (const std::exception&) {
    }
    throw SelfCheckFailure(what);
}

// The holder lives until this function returns, and its destructor then frees the lock for the
// cases that follow. This case leaves the cache filled, which the next one needs.
void caseLockHeldElsewhere(const CacheSupport& s, const QString& python, QJsonObject& report) {
    LockHolder holder(python, s.path("session.lock"));
    bool inUse = false;
    try {
        ShaderCache::clear(s.root);
    } catch (const ShaderCache::Failure& failure) {
        // Another kind of failure leaves inUse false, so it does not pass for a held lock.
        inUse = failure.kind == ShaderCache::Failure::Kind::InUse;
    }
    require(inUse, "shader cache: clearing does not report a lock held by another process");
    require(s.cacheFilled(), "shader cache: the cache changed while another process held the lock");
    verifyPreserved(s.preserved);
    report[QStringLiteral("shader_cache_clear_interprocess_session_lock")] = true;
}

// Checks the guards in both directions: a busy model must not start clearing, and a clearing model
// must not start a game. The approval script keeps the model busy until the release file is
// written.
void caseBusyAndPlayGuards(const CacheSupport& s, const QString& scratch, const QString& resources,
                           const QString& dump, QJsonObject& report) {
    const QString release = QDir(scratch).filePath(QStringLiteral("release-approval"));
    const QString fixture = approvalResources(scratch, resources, release);
    LauncherModel model(s.root, fixture, std::make_shared<ApprovingResponder>());
    Preferences prefs = model.prefs();
    prefs.gamePath = dump;
    model.setPrefs(prefs);  // in memory only: preferences.json stays as it was

    // The responder agrees at once, but community.py is still waiting, so the approval stays
    // pending.
    model.confirmExecutable(unverifiedExecutable());
    require(model.busy(), "shader cache: a pending approval does not make the launcher busy");
    model.clearShaders();
    // A refused request must neither mark the model as clearing nor touch the files.
    require(!model.clearingShaders() && s.cacheFilled(), "shader cache: clearing starts while the launcher is busy");
    // The script looks for this file and ends once it exists.
    writeBytes(release, "go");
    require(waitFor([&] { return !model.busy(); }, 10000), "shader cache: the approval does not end");

    model.clearShaders();
    // No event loop runs between the two calls, so Play arrives before the model can handle any
    // event that reports the clearing as done.
    model.play();
    require(!model.busy() && model.sessionPid() == 0, "shader cache: Play starts a session while clearing");
    // The status key is the sign of completion, so the cache folder is looked at only after it.
    require(waitFor([&] { return model.statusKey() == QLatin1String("shadersCleared"); }, 5000),
            "shader cache: clearing does not finish within 5 seconds");
    require(!QFileInfo::exists(s.cache), "shader cache: the cache folder is still there after clearing");
    verifyPreserved(s.preserved);
    report[QStringLiteral("shader_cache_clear_busy_and_play_guards")] = true;
    // These facts rest on verifyPreserved: the save data, settings, AOT library and
    // accepted-executables.json are among the files compared.
    report[QStringLiteral("shader_cache_clear_preserves_saves_settings_aot")] = true;
    report[QStringLiteral("shader_cache_clear_preserves_executable_consent")] = true;
}

// Relies on the previous case having deleted the cache, so that clear has nothing to delete and
// returns false.
void caseMissingCache(const CacheSupport& s, const QString& scratch, QJsonObject& report) {
    require(!ShaderCache::clear(s.root), "shader cache: a second clearing reports a deletion");
    const QString absent = QDir(scratch).filePath(QStringLiteral("no-such-support"));
    require(!ShaderCache::clear(absent), "shader cache: clearing a missing support folder reports a deletion");
    // Clearing must not create the folder as a side effect, for example while making a lock file.
    require(!QFileInfo::exists(absent), "shader cache: clearing creates a missing support folder");
    verifyPreserved(s.preserved);
    report[QStringLiteral("shader_cache_clear_missing_cache_safe")] = true;
}

void caseSymbolicLinks(const CacheSupport& s) {
    // The earlier cases left no cache, and each check below needs one to protect.
    s.fillCache();
    const QString prepared = s.path("Prepared");
    // Each folder on the way to the cache, replaced by a link to S/Prepared.
    for (const char* relative : {"User", "User/cache", "User/cache/CUSA04817"}) {
        const QString folder = s.path(relative);
        const QString aside = folder + QStringLiteral(".aside");
        // The real folder is renamed rather than deleted, so it can be put back for the next
        // round. The link leads to Prepared, which holds a preserved file, so a deletion that
        // follows it would be noticed.
        require(QDir().rename(folder, aside) && QFile::link(prepared, folder), "shader cache: cannot swap in a link");
        // After the first swap the deeper paths lie under the set-aside folder.
        expectRedirected([&] { ShaderCache::clear(s.root); }, "shader cache: clearing follows a linked folder");
        require(isLink(folder), "shader cache: clearing removed a linked folder");
        // Removing the link leaves its target alone. The real folder must be back before the
        // checks below, because their paths run through it.
        require(QFile::remove(folder) && QDir().rename(aside, folder), "shader cache: cannot restore a linked folder");
        verifyPreserved(s.preserved);
        require(s.cacheFilled(), "shader cache: a linked folder's clearing touched the cache");
    }

    // The lock file replaced by a link to preferences.json: opening refuses it.
    const QString lock = s.path("session.lock");
    // The lock file may remain from earlier cases, and QFile::link does not replace an existing
    // file.
    QFile::remove(lock);
    require(QFile::link(s.path("preferences.json"), lock), "shader cache: cannot link the lock file");
    bool refused = false;
    try {
        // Any standard exception counts as a refusal here, unlike in expectRedirected, where the
        // kind matters.
        ShaderCache::clear(s.root);
    } catch (const std::exception&) {
        refused = true;
    }
    require(refused, "shader cache: clearing opens a linked lock file");
    require(isLink(lock) && s.cacheFilled(), "shader cache: a linked lock file was replaced or the cache cleared");
    // The link has to go before the last clearing, which is expected to take the lock and succeed.
    QFile::remove(lock);
    verifyPreserved(s.preserved);

    // A link inside the cache goes with the cache; what it points to stays.
    require(QFile::link(s.path("User/savedata"), s.cache + QStringLiteral("/saves-link")),
            "shader cache: cannot link inside the cache");
    // The cache is still filled at this point because the refused clearing left it alone.
    require(ShaderCache::clear(s.root), "shader cache: a cache holding a link is not cleared");
    require(!QFileInfo::exists(s.cache) && !isLink(s.cache + QStringLiteral("/saves-link")),
            "shader cache: the cache with a link inside survived");
    verifyPreserved(s.preserved);
}

}  // namespace

// The cases share one support folder and depend on their order: the first leaves the cache filled,
// the second deletes it, the third needs it gone and the last fills it again. The dump must still
// exist, because the second case sets it as the game path.
void checkShaderCache(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report) {
    const CacheSupport support(QDir(scratch).filePath(QStringLiteral("Support")));
    const QString python = scripts::python(resources);
    require(QFileInfo(python).isExecutable(), "shader cache: the launcher's Python is missing from R");

    caseLockHeldElsewhere(support, python, report);
    caseBusyAndPlayGuards(support, scratch, resources, dump, report);
    caseMissingCache(support, scratch, report);
    caseSymbolicLinks(support);
    report[QStringLiteral("shader_cache_clear_symlink_guards")] = true;
}

}  // namespace tarv::selfcheck
