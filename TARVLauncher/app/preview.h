#pragma once
// Renders a widget, laid out and drawn at scale 1, to a PNG file.
#include <QString>

class QWidget;

namespace tarv {

// Empty on success, else why the file could not be written.
QString writePreview(QWidget& widget, const QString& path);

}  // namespace tarv
