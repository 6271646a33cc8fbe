/*
 * Hands out the fonts, tints and plain-text labels that give the launcher its look. The chosen
 * fonts sit in one process-wide state: registerFonts replaces the title defaults, while the menu
 * font is looked up on first use and then kept. Fonts are returned by value, so a title font made
 * before registerFonts keeps the old family; registration belongs before the widgets are built.
 */
#include "game_style.h"

#include "app_platform.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>

namespace tarv::GameStyle {

namespace {

struct Fonts {
    QString titleName = QStringLiteral("TarvHeim");
    QString titleFamily = QStringLiteral("TarvHeim");
    bool menuResolved = false;
    app_platform::ResolvedFont menu;
};

Fonts& fonts() {
    static Fonts state;
    return state;
}

// A separate flag records the lookup, so a result with an empty family is remembered too and not
// looked up again.
const app_platform::ResolvedFont& menuFont() {
    Fonts& f = fonts();
    if (!f.menuResolved) {
        f.menu = app_platform::resolveMenuFont();
        f.menuResolved = true;
    }
    return f.menu;
}

}  // namespace

QColor withAlpha(QColor c, qreal alpha) {
    // Replaces the alpha c already had; the two are not multiplied.
    c.setAlphaF(float(alpha));
    return c;
}

QString titleName() { return fonts().titleName; }

QFont title(int size) {
    QFont font(fonts().titleFamily);
    font.setPixelSize(size);
    return font;
}

QString menuName() { return menuFont().name; }

QFont menu(int size) {
    const auto& resolved = menuFont();
    // Without a resolved family the bold system font stands in at the same pixel size.
    if (resolved.family.isEmpty()) return system(size, true);
    QFont font(resolved.family);
    font.setWeight(QFont::Weight(resolved.weight));
    font.setPixelSize(size);
    return font;
}

QFont system(int size, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

bool registerFonts(const QString& resources) {
    const QString file = QDir(resources).filePath(QStringLiteral("Branding/TARVHEIM.TTF"));
    if (!QFileInfo::exists(file)) return false;
    const app_platform::ResolvedFont font = app_platform::registerFontFile(file);
    // Returning before the assignments leaves the default title names intact.
    if (font.name.isEmpty()) return false;
    fonts().titleName = font.name;
    fonts().titleFamily = font.family;
    return true;
}

QLabel* textLabel(const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    label->setWordWrap(wrap);
    // QLabel would otherwise guess the format and could render tags in a text as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace tarv::GameStyle
