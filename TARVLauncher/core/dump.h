#pragma once
// Recognising an extracted game dump, and finding it a short way below the folder a player chose.
#include <QString>

#include <optional>

namespace tarv {

// eboot.bin exists (any kind of item), sce_module and sce_sys are folders.
bool isDump(const QString& folder);

// Depth-first search in sorted path order; folders with more than 63 visible entries are not
// searched, hidden entries and symbolic links are skipped and packages are not entered.
std::optional<QString> findDump(const QString& folder, int depth = 2);

inline constexpr int kDumpSearchMaxEntries = 63;

}  // namespace tarv
