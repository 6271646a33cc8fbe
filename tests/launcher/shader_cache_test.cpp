/*
 * Checks that clearing one game's shader cache removes that folder and nothing around it, first by
 * calling ShaderCache::clear directly and then through the launcher model. Each case builds a
 * temporary support folder, triggers a clear, and compares the outcome, the cache and the
 * surrounding files; links, plain files, held locks and a thread swapping folders stand in the
 * way. clearOutcome turns the return value or exception into one enum for the direct calls. Model
 * cases start the clear, run the event loop until clearingShaders() drops, then read the status
 * key and the recorded alerts.
 */
#include "shader_cache.h"
#include "test_support.h"
#include "texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <map>
#include <thread>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarv {
namespace {

using test::readFile;
using test::Scratch;
using test::waitUntil;
using test::writeFile;

// Paths are relative to the support folder. Two sit close to the cache: a save under the same
// CUSA04817 name, and another game's folder beside it in User/cache, so a clear that removes one
// level too much is caught.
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

// A support folder holding the cache and every file that clearing must leave as it was.
struct CacheFolder : Scratch {
    std::map<QString, QByteArray> preserved;
    QString cache;

    CacheFolder() {
        // Each file's content names its own path, such as "Keep User/settings.toml", so a file
        // overwritten with another's bytes is noticed as well as a missing one.
        for (const char* relative : kPreserved) {
            const QByteArray bytes = QByteArray("Keep ") + relative;
            writeFile(inSupport(relative), bytes);
            preserved[inSupport(relative)] = bytes;
        }
        cache = inSupport("User/cache/CUSA04817");
        writeFile(cache + "/shader.spv", "spv");
        writeFile(cache + "/pipeline.key", "key");
        writeFile(cache + "/nested/deeper/blob.bin", "blob");
    }

    void expectPreserved() const {
        for (const auto& [path, bytes] : preserved) EXPECT_EQ(readFile(path), bytes) << path.toStdString();
    }
};

// A separate process that holds the session lock, as a running session does.
class LockHolder {
public:
    // The script opens the file in append mode, which creates it when missing without truncating
    // it, takes an exclusive flock and prints "ready" only afterwards. Once that line has been
    // read the lock is held, so a test can clear right after construction.
    explicit LockHolder(const QString& lockFile) {
        process_.start(QStringLiteral(TARV_SYSTEM_PYTHON3),
                       {"-I", "-S", "-B", "-c",
                        "import fcntl,sys; f=open(sys.argv[1],'a+'); fcntl.flock(f,fcntl.LOCK_EX); "
                        "print('ready',flush=True); sys.stdin.read()",
                        lockFile});
        EXPECT_TRUE(process_.waitForStarted(5000));
        EXPECT_TRUE(process_.waitForReadyRead(5000));
        EXPECT_EQ(process_.readLine().trimmed(), QByteArray("ready"));
    }
    // Closing the pipe ends the script's sys.stdin.read(), the process exits and the system drops
    // its lock. Waiting for the exit lets code after the holder's scope find the lock free.
    ~LockHolder() {
        process_.closeWriteChannel();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

enum class Outcome { Cleared, Empty, InUse, Redirected, SystemError };

// A result of true means something was cleared, false that there was nothing to clear. Any Failure
// kind other than InUse is reported as Redirected, so a new kind needs its own case here; an
// exception of another type escapes and fails the test.
Outcome clearOutcome(const QString& support) {
    try {
        return ShaderCache::clear(support) ? Outcome::Cleared : Outcome::Empty;
    } catch (const ShaderCache::Failure& f) {
        return f.kind == ShaderCache::Failure::Kind::InUse ? Outcome::InUse : Outcome::Redirected;
    } catch (const std::system_error&) {
        return Outcome::SystemError;
    }
}

TEST(ShaderCache, ClearingRemovesOnlyTheCacheThenReportsItEmpty) {
    CacheFolder s;
    // One link sits at the top of the cache and one a level down, both leading to the saves.
    // Clearing must delete the links themselves without descending through them, or the SAVEDATA
    // check in expectPreserved fails.
    QFile::link(s.inSupport("User/savedata"), s.cache + "/link-to-saves");
    QFile::link(s.inSupport("User/savedata"), s.cache + "/nested/link-to-saves");
    EXPECT_EQ(clearOutcome(s.support), Outcome::Cleared);
    EXPECT_FALSE(QFileInfo::exists(s.cache));
    EXPECT_TRUE(QFileInfo(s.inSupport("User/cache")).isDir());
    s.expectPreserved();
    EXPECT_EQ(clearOutcome(s.support), Outcome::Empty);
    s.expectPreserved();
}

TEST(ShaderCache, ASupportFolderThatDoesNotExistIsEmptyAndNotCreated) {
    Scratch s;
    EXPECT_EQ(clearOutcome(s.support), Outcome::Empty);
    EXPECT_FALSE(QFileInfo::exists(s.support));
    // Links above and at S are accepted.
    CacheFolder real;
    QFile::link(real.support, s.path("S-link"));
    EXPECT_EQ(clearOutcome(s.path("S-link")), Outcome::Cleared);
    real.expectPreserved();
}

TEST(ShaderCache, AHeldSessionLockMakesClearingFailWithoutWaiting) {
    CacheFolder s;
    LockHolder holder(s.inSupport("session.lock"));
    EXPECT_EQ(clearOutcome(s.support), Outcome::InUse);
    EXPECT_TRUE(QFileInfo(s.cache + "/shader.spv").exists());
    s.expectPreserved();
}

TEST(ShaderCache, ALinkOrFileAtAnyFolderOnTheWayIsARedirectionAndNothingIsRemoved) {
    // Three folder levels times two replacements give six runs, each on a fresh CacheFolder. With
    // "User" as a link, User leads to Prepared, an existing folder, so the refusal cannot come
    // from a dangling link.
    for (const char* component : {"User", "User/cache", "User/cache/CUSA04817"}) {
        for (bool asFile : {false, true}) {
            CacheFolder s;
            const QString target = s.inSupport(component);
            // Move the real folder away so that its contents stay comparable.
            ASSERT_TRUE(QDir().rename(target, s.path("moved-away")));
            if (asFile)
                writeFile(target, "a file in place of a folder");
            else
                ASSERT_TRUE(QFile::link(s.inSupport("Prepared"), target));
            EXPECT_EQ(clearOutcome(s.support), Outcome::Redirected) << component << (asFile ? " file" : " link");
            EXPECT_TRUE(QFileInfo(target).isSymLink() || QFileInfo(target).isFile()) << component;
            // Prepared is checked while the link still leads there. The files below the replaced
            // folder are out of reach until it is moved back, so the full comparison waits until
            // then.
            EXPECT_EQ(readFile(s.inSupport("Prepared/recipe/aot/libtarv-recompiled.dylib")),
                      QByteArray("Keep Prepared/recipe/aot/libtarv-recompiled.dylib"));
            // Put the real folder back: everything in it is as it was.
            QFile::remove(target);
            ASSERT_TRUE(QDir().rename(s.path("moved-away"), target));
            s.expectPreserved();
            EXPECT_TRUE(QFileInfo(s.cache + "/shader.spv").exists());
        }
    }
}

TEST(ShaderCache, FoldersSwappedForLinksDuringClearingNeverLeadOutside) {
    CacheFolder s;
    const QByteArray title = QFile::encodeName(s.cache), nested = QFile::encodeName(s.cache + "/nested");
    const QByteArray saves = QFile::encodeName(s.inSupport("User/savedata"));
    const QByteArray prepared = QFile::encodeName(s.inSupport("Prepared"));
    const QByteArray parked = QFile::encodeName(s.path("parked"));
    // Even rounds swap the nested folder for a link to the saves, odd rounds the title folder for
    // a link to Prepared. The cache files are written again at the start of each round because the
    // clears of the previous one may have removed them.
    for (int round = 0; round < 60; ++round) {
        writeFile(s.cache + "/shader.spv", "spv");
        writeFile(s.cache + "/nested/deeper/blob.bin", "blob");
        std::atomic<bool> done{false};
        // Swaps a folder on the way for a link to precious data and back, as fast as it can.
        std::thread swapper([&] {
            const QByteArray& victim = round % 2 ? title : nested;
            const QByteArray& target = round % 2 ? prepared : saves;
            while (!done) {
                // The rename fails while the victim is gone, for example after a clear has removed
                // it; the loop then tries again until done is set.
                if (::rename(victim.constData(), parked.constData()) != 0) continue;
                ::symlink(target.constData(), victim.constData());
                std::this_thread::yield();
                ::unlink(victim.constData());
                ::rename(parked.constData(), victim.constData());
            }
        });
        for (int i = 0; i < 5; ++i) (void)clearOutcome(s.support);
        done = true;
        // Joining comes before the comparison, so the thread has finished its last swap and
        // nothing is moving while the files are read.
        swapper.join();
        s.expectPreserved();
        // Cache contents the swapper had moved aside when the cache went away are its own business.
        QDir(s.path("parked")).removeRecursively();
        if (HasFailure()) break;
    }
}

TEST(ShaderCache, ALinkedSessionLockIsRefusedAndLeftAlone) {
    CacheFolder s;
    ASSERT_TRUE(QFile::link(s.inSupport("preferences.json"), s.inSupport("session.lock")));
    EXPECT_EQ(clearOutcome(s.support), Outcome::SystemError);
    EXPECT_TRUE(QFileInfo(s.inSupport("session.lock")).isSymLink());
    EXPECT_TRUE(QFileInfo(s.cache + "/shader.spv").exists());
    s.expectPreserved();
}

TEST(ShaderCache, ALockThatIsNoPlainFileFailsWithoutHanging) {
    for (const char* kind : {"folder", "fifo"}) {
        CacheFolder s;
        const QString lock = s.inSupport("session.lock");
        // A FIFO opened for reading or writing alone blocks until the other end is opened, and
        // nobody opens it here, so a clear that waits would never return from this test.
        if (QByteArray(kind) == "folder")
            QDir().mkpath(lock);
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        EXPECT_EQ(clearOutcome(s.support), Outcome::SystemError) << kind;
        EXPECT_TRUE(QFileInfo(s.cache + "/shader.spv").exists()) << kind;
        s.expectPreserved();
    }
}

TEST(ShaderCache, TheModelClearsOnlyWhenIdleAndBlocksPlayMeanwhile) {
    CacheFolder s;
    Preferences prefs;
    prefs.gamePath = s.dump;
    writeFile(s.inSupport("preferences.json"), encodePreferences(prefs));
    s.preserved[s.inSupport("preferences.json")] = encodePreferences(prefs);
    auto model = s.model();
    model->clearShaders();
    EXPECT_TRUE(model->clearingShaders());
    EXPECT_EQ(model->statusKey(), QStringLiteral("clearingShaders"));
    // Both calls come while the clear is still in progress and must start nothing. The absence of
    // received-session.jsonl and catalog-calls.jsonl, checked after the wait, shows that neither
    // was merely postponed.
    model->play();
    model->signedCatalogue("update", false);
    EXPECT_FALSE(model->catalogueBusy());
    ASSERT_TRUE(waitUntil([&] { return !model->clearingShaders(); }, 5000));
    EXPECT_EQ(model->statusKey(), QStringLiteral("shadersCleared"));
    EXPECT_FALSE(QFileInfo::exists(s.cache));
    EXPECT_FALSE(QFileInfo::exists(s.inSupport("received-session.jsonl")));
    EXPECT_FALSE(QFileInfo::exists(s.inSupport("catalog-calls.jsonl")));
    s.expectPreserved();

    model->clearShaders();
    ASSERT_TRUE(waitUntil([&] { return !model->clearingShaders(); }, 5000));
    EXPECT_EQ(model->statusKey(), QStringLiteral("shadersEmpty"));
    EXPECT_TRUE(s.responder->alerts.empty());
}

TEST(ShaderCache, TheModelReportsABusySessionAndShowsOtherFailures) {
    CacheFolder s;
    auto model = s.model();
    {
        LockHolder holder(s.inSupport("session.lock"));
        model->clearShaders();
        ASSERT_TRUE(waitUntil([&] { return !model->clearingShaders(); }, 5000));
        EXPECT_EQ(model->statusKey(), QStringLiteral("shadersBusy"));
        EXPECT_TRUE(s.responder->alerts.empty());
    }
    QFile::remove(s.inSupport("session.lock"));
    ASSERT_TRUE(QFile::link(s.inSupport("preferences.json"), s.inSupport("session.lock")));
    model->clearShaders();
    ASSERT_TRUE(waitUntil([&] { return !model->clearingShaders(); }, 5000));
    EXPECT_EQ(model->statusKey(), QStringLiteral("shadersFailed"));
    ASSERT_EQ(s.responder->alerts.size(), 1u);
    EXPECT_EQ(s.responder->alerts[0].title, QStringLiteral("The shader cache could not be cleared."));
    EXPECT_FALSE(s.responder->alerts[0].text.isEmpty());
    ASSERT_EQ(s.responder->alerts[0].buttons.size(), 1u);
    s.expectPreserved();

    // A folder on the way that is a link: the launcher's own words, in the player's language.
    QFile::remove(s.inSupport("session.lock"));
    // The real folder has to go before a link can take its name. With the linked session.lock
    // removed just before, this link is the one obstacle left.
    ASSERT_TRUE(QDir(s.inSupport("User/cache/CUSA04817")).removeRecursively());
    ASSERT_TRUE(QFile::link(s.inSupport("Prepared"), s.inSupport("User/cache/CUSA04817")));
    Preferences spanish = model->prefs();
    spanish.language = "es";
    model->setPrefs(spanish);
    model->clearShaders();
    ASSERT_TRUE(waitUntil([&] { return !model->clearingShaders(); }, 5000));
    ASSERT_EQ(s.responder->alerts.size(), 2u);
    EXPECT_EQ(s.responder->alerts[1].title, translate("es", "shadersFailed"));
    EXPECT_EQ(s.responder->alerts[1].text, translate("es", "shadersRedirected"));
    EXPECT_TRUE(QFileInfo(s.inSupport("User/cache/CUSA04817")).isSymLink());
}

TEST(ShaderCache, ARunningSessionKeepsTheButtonFromClearing) {
    CacheFolder s;
    Preferences prefs;
    prefs.gamePath = s.dump;
    writeFile(s.inSupport("preferences.json"), encodePreferences(prefs));
    s.planSession({QJsonObject{{"lock", true}, {"sleep", 20}}});
    auto model = s.model();
    model->play();
    ASSERT_TRUE(waitUntil([&] { return model->busy(); }));
    model->clearShaders();
    EXPECT_FALSE(model->clearingShaders());
    // Another process's session holds the lock: clearing from outside the model refuses too.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(s.inSupport("received-session.jsonl")); }));
    // The model refuses on its own state, but this direct call depends on the session's lock, so
    // the test waits for received-session.jsonl before making it.
    EXPECT_EQ(clearOutcome(s.support), Outcome::InUse);
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->busy() && !model->catalogueBusy(); }, 5000));
    EXPECT_TRUE(QFileInfo(s.cache + "/shader.spv").exists());
}

}  // namespace
}  // namespace tarv
