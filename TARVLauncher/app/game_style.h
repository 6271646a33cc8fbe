#pragma once
// The game's look: its four colours, its fonts and the plain-text labels drawn in them.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tarv::GameStyle {

inline QColor ivory() { return QColor::fromRgbF(0.89f, 0.85f, 0.76f); }
inline QColor gold() { return QColor::fromRgbF(0.76f, 0.60f, 0.34f); }
inline QColor muted() { return QColor::fromRgbF(0.57f, 0.54f, 0.48f); }
inline QColor red() { return QColor::fromRgbF(0.67f, 0.09f, 0.065f); }
// c at the given opacity.
QColor withAlpha(QColor c, qreal alpha);

// The title font's name; "TarvHeim" until registerFonts replaces it.
QString titleName();
QFont title(int size);

// The menu font's name: the first of the preferred names the system has.
QString menuName();
QFont menu(int size);

// The system's own interface font.
QFont system(int size, bool bold = false);

// Registers R/Branding/TARVHEIM.TTF for this process when it exists and takes its first font as
// the title font. False when the file is missing or holds no font.
bool registerFonts(const QString& resources);

// A plain-text label in the given font and colour, wrapping its lines when `wrap`.
QLabel* textLabel(const QFont& font, const QColor& colour, QWidget* parent, bool wrap);

}  // namespace tarv::GameStyle
