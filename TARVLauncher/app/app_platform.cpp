/*
 * Implements one set of functions twice and picks a set at compile time by __APPLE__; only
 * infoPlistPath is shared. The font functions answer with a ResolvedFont whose empty name means
 * "nothing usable", which is how resolveMenuFont on Linux moves from one candidate to the next.
 * The remaining functions carry the differences in quit command, window frame, closing and
 * headless runs, so callers need no platform checks of their own.
 */
#include "app_platform.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>
#include <QMenuBar>
#else
#include <fontconfig/fontconfig.h>
#endif

namespace tarv::app_platform {

#if defined(__APPLE__)

ResolvedFont resolveMenuFont() {
    // The system's Copperplate ships with macOS; Georgia is the spelled-out fallback.
    if (QFontDatabase::families().contains(QStringLiteral("Copperplate")))
        return {QStringLiteral("Copperplate-Bold"), QStringLiteral("Copperplate"), 700};
    // Only Copperplate is looked up; Georgia is the answer in every other case.
    return {QStringLiteral("Georgia-Bold"), QStringLiteral("Georgia"), 700};
}

// Asks Core Text for the PostScript name, since Qt's font database reports family names only. The
// result is empty when no URL can be made, the file holds no font or the first font has no name.
static QString postScriptNameOfFirstFont(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.constData()),
                                                           path.size(), false);
    if (!url) return {};
    QString name;
    if (CFArrayRef descriptors = CTFontManagerCreateFontDescriptorsFromURL(url)) {
        if (CFArrayGetCount(descriptors) > 0) {
            // The array owns this descriptor, so it is not released here and must not be used
            // after descriptors is released. The attribute below is a copy and needs its own
            // release.
            auto first = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(descriptors, 0));
            if (auto ps = static_cast<CFStringRef>(CTFontDescriptorCopyAttribute(first, kCTFontNameAttribute))) {
                name = QString::fromCFString(ps);
                CFRelease(ps);
            }
        }
        CFRelease(descriptors);
    }
    CFRelease(url);
    return name;
}

ResolvedFont registerFontFile(const QString& file) {
    const int id = QFontDatabase::addApplicationFont(file);
    // Qt answers -1 when it cannot load the file; the empty ResolvedFont passes that on to the
    // caller.
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return {};
    return {postScriptNameOfFirstFont(file), families.first(), 400};
}

void installQuitCommand(QWidget* window, QAction* quit) {
    // One top-level menu holding one item; Qt moves the Quit role into the application menu.
    auto* bar = new QMenuBar(nullptr);
    // On macOS a menu bar without a parent serves the whole application, so the quit command stays
    // available while the launcher window is hidden.
    quit->setMenuRole(QAction::QuitRole);
    bar->addMenu(QStringLiteral("Tarvheim"))->addAction(quit);
    (void)window;
}

void styleWindowFrame(QWidget* window) {
    // Content under a transparent title bar; older Qt versions keep the standard title bar.
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    window->setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
    // Both flags exist only from Qt 6.9, hence the version check. The attribute above stops Qt
    // from adding margins that would push the content back below the title bar.
    window->setWindowFlag(Qt::ExpandedClientAreaHint, true);
    window->setWindowFlag(Qt::NoTitleBarBackgroundHint, true);
#else
    (void)window;
#endif
}

bool closingWindowQuits() { return false; }

void preferHeadlessPlatform() {}

#else

// fontconfig always answers with some font; a name counts only when the answer is that family.
static ResolvedFont matchFont(const char* pattern, bool anyFamily) {
    // Stays empty on every failing path below, and callers test for that through the name.
    ResolvedFont found;
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!wanted) return found;
    // fontconfig expects both substitutions, in this order, before a match: first the configured
    // rules, then defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    // Strings read from a pattern belong to it. wantedFamily, family and postScript are therefore
    // neither freed nor used after the patterns are destroyed; the QStrings in found are copies.
    FcChar8* wantedFamily = nullptr;
    FcPatternGetString(wanted, FC_FAMILY, 0, &wantedFamily);
    if (match && result == FcResultMatch) {
        FcChar8 *family = nullptr, *postScript = nullptr;
        int weight = FC_WEIGHT_REGULAR;
        bool familyMatches = anyFamily;
        // A font can carry several family names, so each is compared, ignoring case. If
        // "Copperplate:bold" is answered with a font of another family, familyMatches stays false
        // and the result is empty.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
            if (wantedFamily && FcStrCmpIgnoreCase(family, wantedFamily) == 0) familyMatches = true;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        if (familyMatches && FcPatternGetString(match, FC_POSTSCRIPT_NAME, 0, &postScript) == FcResultMatch) {
            // With several family names Qt lists a font under the last, most specific one.
            int last = 0;
            while (FcPatternGetString(match, FC_FAMILY, last + 1, &family) == FcResultMatch) ++last;
            // Read again because the loop ended on a failed lookup. With two names last is 1, with
            // a single name it stays 0.
            FcPatternGetString(match, FC_FAMILY, last, &family);
            // fontconfig has its own weight scale, so its bold, 200, becomes the OpenType weight
            // 700 that Qt uses.
            found = {QString::fromUtf8(reinterpret_cast<const char*>(postScript)),
                     QString::fromUtf8(reinterpret_cast<const char*>(family)), FcWeightToOpenType(weight)};
        }
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(wanted);
    return found;
}

ResolvedFont resolveMenuFont() {
    // Tried in order of preference; the first family really installed wins.
    for (const char* name : {"Copperplate:bold", "Georgia:bold", "Linux Libertine O:bold"}) {
        ResolvedFont font = matchFont(name, false);
        if (!font.name.isEmpty()) return font;
    }
    // The last resort takes whatever serif font fontconfig offers, so the name is empty only if
    // that match fails too.
    return matchFont("serif:bold", true);
}

ResolvedFont registerFontFile(const QString& file) {
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return {};
    // The family Qt really selects for the file's font is the name the launcher reports.
    const QString selected = QFontInfo(QFont(families.last())).family();
    if (!families.contains(selected)) return {};  // Qt fell back to another font
    return {selected, selected, 400};
}

void installQuitCommand(QWidget* window, QAction* quit) {
    quit->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only once its action belongs to a widget. With no menu bar here, Ctrl+Q
    // would do nothing without this call, even though the window is already the action's parent.
    window->addAction(quit);
}

void styleWindowFrame(QWidget*) {}

bool closingWindowQuits() { return true; }

void preferHeadlessPlatform() {
    // Qt reads the variable while the application object is constructed, so setting it later has
    // no effect. A variable that is set but empty still counts as named and is left alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

#endif

QString infoPlistPath(const QString& resources) {
    return QDir::cleanPath(QDir(resources).filePath(QStringLiteral("../Info.plist")));
}

}  // namespace tarv::app_platform
