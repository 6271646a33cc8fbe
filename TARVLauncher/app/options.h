#pragma once
// The window's option menus: which preference each sets, its values and their labels, and the
// rendering size that the resolution and upscaling choices give.
#include "preferences.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarv {

class LauncherModel;

struct OptionList {
    QString labelKey;     // the row's label, a text key
    QStringList values;   // what the preferences store
    QStringList labels;   // what the menu shows, in the player's language
    std::function<QString&(Preferences&)> field;
};

// The option rows in the window's order; the textures row only while R has a texture pack.
std::vector<OptionList> optionLists(const LauncherModel& model);

// "3840 × 2160": the size the game renders at before upscaling to the output resolution.
QString inputSize(const Preferences& prefs);

// "Rendering: 2560 × 1440  →  4K output", in the player's language.
QString renderingLine(const LauncherModel& model);

}  // namespace tarv
