/*
 * Draws three small symbols as vector shapes whose every dimension is a multiple of the font size.
 * Both functions share the width factors in symbolWidth, so the space a caller reserves and the
 * drawn shape stay in step.
 */
#include "symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tarv {

qreal symbolWidth(Symbol symbol, qreal fontSize) {
    switch (symbol) {
        case Symbol::ChevronRight: return fontSize * 0.5;
        case Symbol::StopFill: return fontSize * 0.8;
        case Symbol::ChevronDown: return fontSize * 1.0;
    }
    // Reached only by a value outside the enum; it then takes a full font size.
    return fontSize;
}

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, qreal fontSize, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    const qreal w = symbolWidth(symbol, fontSize);
    // The floor keeps small symbols visible: size 8 gives 1.28, raised to 1.5, while size 20 gives
    // 3.2.
    const qreal stroke = std::max<qreal>(1.5, fontSize * 0.16);
    QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath path;
    switch (symbol) {
        case Symbol::ChevronRight: {
            const qreal h = fontSize * 0.8;
            path.moveTo(c.x() - w / 2, c.y() - h / 2);
            path.lineTo(c.x() + w / 2, c.y());
            path.lineTo(c.x() - w / 2, c.y() + h / 2);
            painter.setPen(pen);
            painter.drawPath(path);
            break;
        }
        case Symbol::StopFill: {
            const QRectF square(c.x() - w / 2, c.y() - w / 2, w, w);
            // An outline would enlarge the square beyond w, so only the fill is painted.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawRoundedRect(square, w * 0.18, w * 0.18);
            break;
        }
        case Symbol::ChevronDown: {
            const qreal h = fontSize * 0.5;
            path.moveTo(c.x() - w / 2, c.y() - h / 2);
            path.lineTo(c.x(), c.y() + h / 2);
            path.lineTo(c.x() + w / 2, c.y() - h / 2);
            painter.setPen(pen);
            painter.drawPath(path);
            break;
        }
    }
    painter.restore();
}

}  // namespace tarv
