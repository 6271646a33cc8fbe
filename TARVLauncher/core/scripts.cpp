/*
 * Builds the command lines for the bundled Python scripts without starting anything. The public
 * builders go through script(), which sets the interpreter and its options, and then add what
 * differs: session() sets an environment and a working folder, acceptExecutable() an environment
 * only, and the rest neither. Arguments stay separate list items, so paths with spaces need no
 * quoting.
 */
#include "scripts.h"

#include "platform.h"

#include <QDir>

namespace tarv::scripts {

namespace {

// Options for the interpreter must come before the script path; placed after it, they would reach
// the script as its own arguments.
ChildCommand script(const QString& resources, const char* name, const QStringList& arguments) {
    const QDir r(resources);
    ChildCommand cmd;
    cmd.program = python(resources);
    cmd.arguments = QStringList{QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-B"),
                                r.filePath(QLatin1String(name))} +
                    arguments;
    return cmd;
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The file name carries the Python version, so bundling another one means changing it here. The
// path is only composed, not checked for existence.
QString python(const QString& resources) { return QDir(resources).filePath(QStringLiteral("Python/bin/python3.14")); }

ChildCommand session(const QString& resources, const QString& support, const QString& game, const Preferences& prefs) {
    // Preferences travel as text exactly as stored, for example the "1440" that
    // applyRuntimeGraphics writes; only the two switches are converted, so hud on becomes "--hud"
    // "1".
    ChildCommand cmd = script(resources, "session.py",
                              {QStringLiteral("--resources"), resources, QStringLiteral("--support"), support,
                               QStringLiteral("--game"), game, QStringLiteral("--resolution"), prefs.resolution,
                               QStringLiteral("--upscaling"), prefs.upscaling, QStringLiteral("--cap"), prefs.cap,
                               QStringLiteral("--hud"), flag(prefs.hud), QStringLiteral("--language"), prefs.language,
                               QStringLiteral("--shortcuts"), flag(prefs.shortcuts), QStringLiteral("--textures"),
                               prefs.textures});
    cmd.environment = platform::scriptEnvironment();
    // Relative paths used by the script resolve against the support folder.
    cmd.workingFolder = support;
    return cmd;
}

ChildCommand acceptExecutable(const QString& resources, const QString& support, const QString& game,
                              const QString& digest) {
    // The digest is passed on as given, without a check of its form or of the game file.
    ChildCommand cmd = script(resources, "community.py",
                              {QStringLiteral("--resources"), resources, QStringLiteral("--support"), support,
                               QStringLiteral("--game"), game, QStringLiteral("--accept-executable"), digest});
    cmd.environment = platform::scriptEnvironment();
    return cmd;
}

ChildCommand catalogService(const QString& mode, const QString& resources, const QString& support) {
    // The mode is positional and goes ahead of the named options; its spelling is not checked
    // here.
    return script(resources, "catalog_service.py",
                  {mode, QStringLiteral("--resources"), resources, QStringLiteral("--support"), support});
}

ChildCommand importCatalogue(const QString& resources, const QString& support, const QString& file) {
    // These arguments have no names, so their order is the contract: source file, destination
    // folder, bundled catalogue.
    return script(resources, "community_catalog.py",
                  {QStringLiteral("import"), file, QDir(support).filePath(QStringLiteral("Community/imported")),
                   QDir(resources).filePath(QStringLiteral("CommunityCatalog.jsonl"))});
}

ChildCommand exportCatalogue(const QString& resources, const QString& support, const QString& file) {
    // Here the support folder precedes the file, whereas import takes the file first; swapping
    // them would exchange source and target.
    return script(resources, "community_catalog.py",
                  {QStringLiteral("export"), support, file,
                   QDir(resources).filePath(QStringLiteral("CommunityCatalog.jsonl"))});
}

}  // namespace tarv::scripts
