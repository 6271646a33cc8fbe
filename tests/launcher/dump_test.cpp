/*
 * Checks how a game dump is recognised, how it is found below a chosen folder, and how the model
 * stores the result. The first tests build folder trees in a Scratch directory and call isDump and
 * findDump on them directly. The others go through LauncherModel, with a scripted responder in
 * place of the folder panel, and compare the stored preferences, the alerts and the panel's
 * contents.
 */
#include "dump.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tarv {
namespace {

using test::makeDump;
using test::Scratch;
using test::writeFile;

// Normalises paths so that redundant separators do not matter in comparisons. A missing result
// becomes a marker text, which fails the comparison instead of dereferencing an empty optional.
QString clean(const std::optional<QString>& path) { return path ? QDir::cleanPath(*path) : QStringLiteral("<none>"); }

TEST(DumpDiscovery, DumpTestChecksEachItemsKind) {
    Scratch scratch;
    EXPECT_TRUE(isDump(scratch.dump));
    const QString folderEboot = scratch.path("folder-eboot");
    // Even a folder named eboot.bin passes the test, while sce_module must really be a folder, as
    // the plain file further down shows.
    QDir().mkpath(folderEboot + "/eboot.bin");
    QDir().mkpath(folderEboot + "/sce_module");
    QDir().mkpath(folderEboot + "/sce_sys");
    EXPECT_TRUE(isDump(folderEboot));
    const QString fileModule = scratch.path("file-module");
    makeDump(fileModule);
    QDir(fileModule + "/sce_module").removeRecursively();
    writeFile(fileModule + "/sce_module", "x");
    EXPECT_FALSE(isDump(fileModule));
    const QString noSys = scratch.path("no-sys");
    makeDump(noSys);
    QDir(noSys + "/sce_sys").removeRecursively();
    EXPECT_FALSE(isDump(noSys));
    EXPECT_FALSE(isDump(scratch.path("missing")));
}

TEST(DumpDiscovery, SearchFindsGrandchildrenInSortedOrderWithinTheLimits) {
    Scratch scratch;
    // The dump lies two levels below the scratch directory, so a limit of 2 reaches it and a limit
    // of 1 does not. A starting folder that is itself a dump is returned directly.
    EXPECT_EQ(clean(findDump(scratch.dir.path(), 2)), clean(scratch.dump));
    EXPECT_EQ(clean(findDump(scratch.dump, 2)), clean(scratch.dump));
    EXPECT_FALSE(findDump(scratch.dir.path(), 1));
    EXPECT_FALSE(findDump(scratch.path("missing"), 2));

    // Two candidates at the same depth: the path that sorts first wins.
    const QString parent = scratch.path("two");
    makeDump(parent + "/b/game");
    makeDump(parent + "/a/game");
    // An upper-case B sorts before a lower-case a by character code, so B wins. An order that
    // ignored case would pick a, and creation order would pick b.
    makeDump(parent + "/B/game");
    EXPECT_EQ(clean(findDump(parent, 2)), clean(parent + "/B/game"));

    // Hidden folders and symbolic links are not searched.
    const QString hidden = scratch.path("hidden");
    makeDump(hidden + "/.cache/game");
    QFile::link(scratch.dump, hidden + "/link");
    EXPECT_FALSE(findDump(hidden, 2));
}

TEST(DumpDiscovery, AFolderWithMoreThan63VisibleEntriesIsNotSearched) {
    // The dump folder counts as one entry and the loop adds entries - 1 files, giving 63 or 64
    // visible ones. With 63, the hidden file brings the real total to 64 and the search must still
    // succeed.
    for (int entries : {63, 64}) {
        Scratch scratch;
        const QString chosen = scratch.path("chosen");
        makeDump(chosen + "/00-dump");
        for (int i = 1; i < entries; ++i) writeFile(chosen + QStringLiteral("/file-%1").arg(i), "x");
        writeFile(chosen + "/.hidden-one", "x");  // hidden entries do not count
        EXPECT_EQ(findDump(chosen, 2).has_value(), entries == 63) << entries;
    }
}

TEST(DumpDiscovery, ValidFollowsTheFolderOnEveryRead) {
    Scratch scratch;
    auto model = scratch.readyModel();
    EXPECT_TRUE(model->valid());
    // The folder disappears without the model being told. valid must notice this on the next read,
    // while the stored path stays as it was.
    ASSERT_TRUE(QDir(scratch.dump).removeRecursively());
    EXPECT_FALSE(model->valid());
    EXPECT_EQ(model->prefs().gamePath, scratch.dump);
}

TEST(FolderPanel, ChoosingAParentFolderStoresTheDumpBelowIt) {
    Scratch scratch;
    auto model = scratch.model();
    int saves = 0;
    // This signal serves as the sign of a save, and one choice is expected to raise it exactly
    // once.
    QObject::connect(model.get(), &LauncherModel::quitMenuTitleChanged, [&] { ++saves; });
    // The answer is the parent folder, while the path stored afterwards must be the dump found
    // inside it.
    scratch.responder->folderAnswers = {scratch.path("Dump")};
    model->chooseFolder();
    ASSERT_EQ(scratch.responder->folderPanels.size(), 1u);
    const FolderPanel& panel = scratch.responder->folderPanels[0];
    EXPECT_EQ(panel.title, QStringLiteral("Where is your Tarvheim?"));
    EXPECT_EQ(panel.prompt, QStringLiteral("Use this folder"));
    EXPECT_TRUE(panel.message.startsWith(QStringLiteral("Choose the extracted dump folder")));
    // No game path is stored yet, so the first panel has no folder to start from.
    EXPECT_TRUE(panel.startFolder.isEmpty());
    EXPECT_EQ(clean(model->prefs().gamePath), clean(scratch.dump));
    EXPECT_TRUE(model->prefs().bookmark.has_value());
    EXPECT_TRUE(model->valid());
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(model->choosingFolder());
    // The next panel starts beside the stored folder.
    model->chooseFolder();
    EXPECT_EQ(clean(scratch.responder->folderPanels.at(1).startFolder), clean(scratch.path("Dump")));
}

TEST(FolderPanel, AFolderWithoutADumpShowsTheInvalidAlertAndChangesNothing) {
    Scratch scratch;
    auto model = scratch.model();
    QDir().mkpath(scratch.path("empty"));
    scratch.responder->folderAnswers = {scratch.path("empty")};
    model->chooseFolder();
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    const Alert& alert = scratch.responder->alerts[0];
    EXPECT_EQ(alert.title, QStringLiteral("Game folder not found"));
    EXPECT_EQ(alert.text, QStringLiteral("Choose an extracted dump. A .PKG or .ISO file must be extracted first."));
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0].title, QStringLiteral("OK"));
    EXPECT_FALSE(model->prefs().gamePath);
    // The absence of the file shows that the rejected choice was not saved, beyond leaving the
    // path in memory unset.
    EXPECT_FALSE(QFile::exists(scratch.inSupport("preferences.json")));
}

TEST(FolderPanel, CancellingChangesNothingAndASecondPanelIsNeverOpened) {
    Scratch scratch;
    auto model = scratch.model();
    int nested = 0;
    scratch.responder->duringFolderPanel = [&] {
        ++nested;
        // The condition stops endless recursion: if a second panel did open, this callback would
        // run again and request yet another.
        if (nested == 1) model->chooseFolder();  // a second request while the panel is open
    };
    model->chooseFolder();
    EXPECT_EQ(scratch.responder->folderPanels.size(), 1u);
    EXPECT_FALSE(model->prefs().gamePath);
    // The flag has to be cleared after a cancelled panel too, or later requests could be taken for
    // nested ones.
    EXPECT_FALSE(model->choosingFolder());
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

}  // namespace
}  // namespace tarv
