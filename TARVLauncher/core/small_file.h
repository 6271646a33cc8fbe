#pragma once
// Reading the small files of the support folder, which other programs write.
#include <QByteArray>
#include <QString>

#include <optional>

namespace tarv {

// Reads at most limit bytes of path; none when it is missing, unreadable, not a regular file (a FIFO
// or device there must never stall the main thread) or larger than limit.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit = 1 << 20);

}  // namespace tarv
