#pragma once
// The small symbols the viewers draw on tiles, bars and chips (stars, flags, the stack badge ...),
// drawn from vector paths so they stay sharp at any size and cost a few fills per paint.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QSize>

class QPainter;

namespace tarvo {

enum class ViewerGlyph {
    starFill,
    star,
    flagFill,
    xmark,
    xmarkBold,
    stack,      // a burst folded into one tile
    stackSlash, // fold the burst again
    dropFill,
    warningTriangle,
    photoStack, // the empty grid
    chevronLeft,
    viewfinder,
    chartBar,
    infoCircle,
    link,
};

namespace ViewerGlyphs {

// Draws the glyph centred in `box`, as large as the box's shorter side allows.
void draw(QPainter& painter, ViewerGlyph glyph, const QRectF& box, const QColor& color);

// The glyph as an icon of `size` points (rendered at twice the resolution).
QIcon icon(ViewerGlyph glyph, const QColor& color, QSize size);

} // namespace ViewerGlyphs

// The platform's standard named colours of the dark appearance.
namespace SystemColor {
QColor green();
QColor red();
QColor orange();
QColor yellow();
} // namespace SystemColor

} // namespace tarvo
