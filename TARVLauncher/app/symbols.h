#pragma once
// The three system symbols the window uses, drawn as vector paths so every platform shows the same.
#include <QColor>
#include <QRectF>

class QPainter;

namespace tarv {

enum class Symbol { ChevronRight, StopFill, ChevronDown };

// Draws symbol centred in box, sized like a glyph of the given font size; bold strokes.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, qreal fontSize, const QColor& colour);

// The width a symbol of that font size takes.
qreal symbolWidth(Symbol symbol, qreal fontSize);

}  // namespace tarv
