/*
 * Draws a widget into an image in memory and saves it through a QSaveFile, so a failed write
 * leaves an earlier file at that path intact.
 */
#include "preview.h"

#include <QImage>
#include <QImageWriter>
#include <QLayout>
#include <QSaveFile>
#include <QWidget>

namespace tarv {

QString writePreview(QWidget& widget, const QString& path) {
    widget.ensurePolished();
    // A widget not yet shown may still await its layout pass.
    if (QLayout* layout = widget.layout()) layout->activate();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::black);
    widget.render(&image);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace tarv
