#pragma once
// What the window and the application do differently on macOS and Linux. Every host difference of
// the app folder lives here, beside the core's platform layer.
//
//   service              macOS                                      Linux
//   menu font            Copperplate-Bold, else Georgia-Bold        fontconfig: the same names, then the
//                                                                   Debian display font, then serif bold
//   title font name      PostScript name of the file's first font   the family Qt selects for it
//   quit command         one-item menu bar menu, Command-Q          a window action, Ctrl+Q, no menu bar
//   closing the window   hides it; the dock reopens it              a quit request through the quit guard
//   title bar            transparent, full-size content             the desktop's own decorations
//   headless runs        the normal platform                        offscreen unless a platform is named
//
// The macOS branches are written for review; they are not compiled on the Linux build machines.
#include <QString>

class QAction;
class QWidget;

namespace tarv::app_platform {

// A font the system really has, as the launcher names it and as Qt selects it.
struct ResolvedFont {
    QString name;    // the reported name: a PostScript name such as "Copperplate-Bold"
    QString family;  // the family and weight that select it in Qt
    int weight = 400;  // OpenType weight, as QFont::Weight
};

// The menu font: the first preferred name the system has.
ResolvedFont resolveMenuFont();

// Registers the fonts of file for this process only; the first font's name and family, or none
// (empty name) when the file holds no usable font.
ResolvedFont registerFontFile(const QString& file);

// Puts the quit command where the platform expects it: the application menu on macOS, a window
// action (no menu bar) on Linux.
void installQuitCommand(QWidget* window, QAction* quit);

// The look of the window's frame: a transparent full-size title bar on macOS, native decorations here.
void styleWindowFrame(QWidget* window);

// True when closing the window asks to quit (Linux has no dock to reopen the window from).
bool closingWindowQuits();

// Sets the Qt platform for runs without a window on screen (self-checks, previews), unless the
// environment already names one. Call before the application object exists.
void preferHeadlessPlatform();

// The bundle's property list, Contents/Info.plist, for resource folder R = Contents/Resources.
QString infoPlistPath(const QString& resources);

}  // namespace tarv::app_platform
