#include "dump.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tarv {

bool isDump(const QString& folder) {
    const QDir dir(folder);
    const QFileInfo eboot(dir.filePath(QStringLiteral("eboot.bin")));
    if (!eboot.exists()) return false;
    if (!QFileInfo(dir.filePath(QStringLiteral("sce_module"))).isDir()) return false;
    return QFileInfo(dir.filePath(QStringLiteral("sce_sys"))).isDir();
}

std::optional<QString> findDump(const QString& folder, int depth) {
    if (isDump(folder)) return folder;
    if (depth <= 0) return std::nullopt;
    const QDir dir(folder);
    if (!dir.exists()) return std::nullopt;
    // Without QDir::Hidden, hidden entries are left out of the listing.
    QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    if (entries.size() > kDumpSearchMaxEntries) return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.filePath() < b.filePath();
    });
    for (const QFileInfo& entry : entries) {
        // Links are not followed: a link cycle or a link out of the chosen folder is not searched.
        if (entry.isSymLink() || !entry.isDir() || entry.isBundle()) continue;
        if (auto found = findDump(entry.filePath(), depth - 1)) return found;
    }
    return std::nullopt;
}

}  // namespace tarv
