/*
 * Builds each glyph as a list of filled or stroked parts in a unit square, and maps that square
 * onto the box a caller gives. The part lists are made once and shared by all threads. draw()
 * takes small, unscaled glyphs from a per-thread cache of finished images and sends the rest to
 * drawPaths(), which strokes and fills the parts in list order. icon() goes straight to
 * drawPaths(), so icons do not enter the image cache.
 */
#include "Views/ViewerGlyphs.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tarvo {

namespace {

// One part of a glyph in a unit square (y down): filled, or stroked with a width in unit lengths.
struct Part {
    QPainterPath path;
    double strokeWidth = 0; // 0: filled
};

// Ten corners, 36 degrees apart, alternate between the outer radius 0.5 and the inner 0.21. With y
// pointing down, the start at -90 degrees is the top: i = 0 gives (0.5, 0.03), i = 1 about (0.62,
// 0.36). The two lowest tips reach only about 0.40 below the centre, so the centre sits at 0.53 to
// balance the star in its square.
QPainterPath starPath()
{
    QPainterPath path;
    const QPointF centre(0.5, 0.53);
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? 0.5 : 0.21;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QPainterPath line(QPointF from, QPointF to)
{
    QPainterPath path;
    path.moveTo(from);
    path.lineTo(to);
    return path;
}

QPainterPath roundedRect(QRectF rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

std::vector<Part> stackParts(bool slashed)
{
    std::vector<Part> parts;
    parts.push_back({roundedRect({0.08, 0.36, 0.84, 0.56}, 0.1), 0});
    parts.push_back({line({0.18, 0.24}, {0.82, 0.24}), 0.09});
    parts.push_back({line({0.28, 0.1}, {0.72, 0.1}), 0.09});
    if (slashed) {
        // A gap around the slash keeps it readable over the filled card.
        parts.push_back({line({0.04, 0.02}, {0.96, 0.98}), 0.1});
    }
    return parts;
}

// The order within a list is the painting order. Coordinates must leave room for half the stroke
// width, since a stroke extends to both sides of its path and a cached image cuts off what passes
// its edge.
std::vector<Part> partsOf(ViewerGlyph glyph)
{
    switch (glyph) {
    case ViewerGlyph::starFill:
        return {{starPath(), 0}};
    case ViewerGlyph::star:
        return {{starPath(), 0.08}};
    case ViewerGlyph::flagFill: {
        QPainterPath flag;
        flag.moveTo(0.24, 0.1);
        flag.cubicTo(0.45, 0.02, 0.6, 0.18, 0.86, 0.1);
        flag.lineTo(0.86, 0.58);
        flag.cubicTo(0.6, 0.66, 0.45, 0.5, 0.24, 0.58);
        flag.closeSubpath();
        return {{flag, 0}, {line({0.2, 0.08}, {0.2, 0.94}), 0.1}};
    }
    case ViewerGlyph::xmark:
    case ViewerGlyph::xmarkBold: {
        const double width = glyph == ViewerGlyph::xmarkBold ? 0.2 : 0.13;
        return {{line({0.18, 0.18}, {0.82, 0.82}), width}, {line({0.82, 0.18}, {0.18, 0.82}), width}};
    }
    case ViewerGlyph::stack:
        return stackParts(false);
    case ViewerGlyph::stackSlash:
        return stackParts(true);
    case ViewerGlyph::dropFill: {
        QPainterPath drop;
        drop.moveTo(0.5, 0.04);
        drop.cubicTo(0.62, 0.26, 0.84, 0.44, 0.84, 0.64);
        drop.cubicTo(0.84, 0.84, 0.68, 0.96, 0.5, 0.96);
        drop.cubicTo(0.32, 0.96, 0.16, 0.84, 0.16, 0.64);
        drop.cubicTo(0.16, 0.44, 0.38, 0.26, 0.5, 0.04);
        drop.closeSubpath();
        return {{drop, 0}};
    }
    case ViewerGlyph::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(0.5, 0.08);
        triangle.lineTo(0.94, 0.88);
        triangle.lineTo(0.06, 0.88);
        triangle.closeSubpath();
        QPainterPath dot;
        dot.addEllipse(QPointF(0.5, 0.74), 0.05, 0.05);
        return {{triangle, 0.08}, {line({0.5, 0.36}, {0.5, 0.6}), 0.09}, {dot, 0}};
    }
    case ViewerGlyph::photoStack: {
        QPainterPath back;
        back.addRect(QRectF(0.2, 0.12, 0.72, 0.54));
        // The calls apply to a point in reverse order: the last translate brings the rectangle's
        // centre (0.56, 0.39) to the origin, the rotation turns it 8 degrees counter-clockwise,
        // and the first translate puts it back. Without the pair it would swing around the
        // square's top left corner.
        back = QTransform().translate(0.56, 0.39).rotate(-8).translate(-0.56, -0.39).map(back);
        QPainterPath mountains;
        mountains.moveTo(0.14, 0.84);
        mountains.lineTo(0.34, 0.6);
        mountains.lineTo(0.48, 0.74);
        mountains.lineTo(0.58, 0.64);
        mountains.lineTo(0.74, 0.84);
        mountains.closeSubpath();
        QPainterPath sun;
        sun.addEllipse(QPointF(0.6, 0.5), 0.05, 0.05);
        return {{back, 0.05}, {roundedRect({0.08, 0.36, 0.72, 0.54}, 0.04), 0.06}, {mountains, 0}, {sun, 0}};
    }
    case ViewerGlyph::chevronLeft: {
        QPainterPath chevron;
        chevron.moveTo(0.64, 0.14);
        chevron.lineTo(0.3, 0.5);
        chevron.lineTo(0.64, 0.86);
        return {{chevron, 0.14}};
    }
    case ViewerGlyph::viewfinder: {
        std::vector<Part> parts;
        const std::array<std::array<QPointF, 3>, 4> corners{{
            {QPointF(0.08, 0.32), QPointF(0.08, 0.08), QPointF(0.32, 0.08)},
            {QPointF(0.68, 0.08), QPointF(0.92, 0.08), QPointF(0.92, 0.32)},
            {QPointF(0.92, 0.68), QPointF(0.92, 0.92), QPointF(0.68, 0.92)},
            {QPointF(0.32, 0.92), QPointF(0.08, 0.92), QPointF(0.08, 0.68)},
        }};
        // Both arms of a bracket are one path, running from one end through the corner to the
        // other, so the corner gets the pen's round join.
        for (const auto& corner : corners) {
            QPainterPath bracket;
            bracket.moveTo(corner[0]);
            bracket.lineTo(corner[1]);
            bracket.lineTo(corner[2]);
            parts.push_back({bracket, 0.09});
        }
        QPainterPath dot;
        dot.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
        parts.push_back({dot, 0});
        return parts;
    }
    case ViewerGlyph::chartBar:
        return {{roundedRect({0.08, 0.56, 0.22, 0.36}, 0.04), 0},
                {roundedRect({0.39, 0.3, 0.22, 0.62}, 0.04), 0},
                {roundedRect({0.7, 0.08, 0.22, 0.84}, 0.04), 0}};
    case ViewerGlyph::infoCircle: {
        QPainterPath circle;
        circle.addEllipse(QPointF(0.5, 0.5), 0.44, 0.44);
        QPainterPath dot;
        dot.addEllipse(QPointF(0.5, 0.3), 0.06, 0.06);
        return {{circle, 0.08}, {line({0.5, 0.46}, {0.5, 0.74}), 0.1}, {dot, 0}};
    }
    case ViewerGlyph::link: {
        // The two links are laid out level, from 0.06 to 0.56 and from 0.44 to 0.94, so they
        // overlap by 0.12. The radius 0.14 is half their height and rounds the ends fully. Both
        // are then turned by the same 45 degrees about the centre, which keeps the overlap.
        const QTransform tilt = QTransform().translate(0.5, 0.5).rotate(-45).translate(-0.5, -0.5);
        return {{tilt.map(roundedRect({0.06, 0.36, 0.5, 0.28}, 0.14)), 0.09},
                {tilt.map(roundedRect({0.44, 0.36, 0.5, 0.28}, 0.14)), 0.09}};
    }
    }
    return {};
}

const std::vector<Part>& cachedParts(ViewerGlyph glyph)
{
    // A local static is initialised once even when several threads arrive together, and the table
    // is const afterwards, so painting threads share it without a lock. The array is sized by
    // `link`, which must stay the last enumerator: one added after it would index past the end.
    static const auto table = [] {
        std::array<std::vector<Part>, int(ViewerGlyph::link) + 1> parts;
        for (int i = 0; i < int(parts.size()); ++i)
            parts[size_t(i)] = partsOf(ViewerGlyph(i));
        return parts;
    }();
    return table[size_t(glyph)];
}

} // namespace

namespace ViewerGlyphs {

// Declared here because rasterised() calls it ahead of its definition below.
void drawPaths(QPainter& painter, ViewerGlyph glyph, const QRectF& box, const QColor& color);

namespace {
// Whatever changes the pixels must be in the key, in the equality and in the hash alike. Lengths
// are rounded to hundredths so that tiny floating-point differences share an image: sides of
// 13.996 and 14.004 both become 1400.
struct RasterKey {
    int glyph;
    int side100; // the side in hundredths of a point
    QRgb rgba;
    int dpr100;
    bool operator==(const RasterKey&) const = default;
};
size_t qHash(const RasterKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.glyph, key.side100, key.rgba, key.dpr100);
}

// The reference points into the cache, and a later call on the same thread may clear or rehash it.
// Use it at once, as draw() does, and do not keep it.
const QImage& rasterised(ViewerGlyph glyph, double side, const QColor& color, qreal dpr)
{
    // One per thread that paints (the GUI thread, and the grid's fitting threads drawing tiles into
    // images); bounded by the few glyphs, sizes and colours the views use.
    thread_local QHash<RasterKey, QImage> cache;
    const RasterKey key{int(glyph), int(std::lround(side * 100)), color.rgba(), int(std::lround(dpr * 100))};
    auto found = cache.find(key);
    if (found == cache.end()) {
        // Emptied as a whole instead of entry by entry, which needs no record of use; glyphs still
        // wanted are drawn again at their next use. The test comes before the insertion, so at
        // most 513 images are held per thread.
        if (cache.size() > 512)
            cache.clear();
        // Rounded up so that a fractional size keeps its last partial pixel: 15 points at a ratio
        // of 1.25 are 18.75 pixels and get 19. With the ratio set on the image, the painter below
        // still works in points.
        const int pixels = int(std::ceil(side * dpr));
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawPaths(painter, glyph, QRectF(0, 0, side, side), color);
        // Ends painting before the image is shared with the cache; copying a QImage that is still
        // being painted on would force a deep copy.
        painter.end();
        found = cache.insert(key, image);
    }
    return found.value();
}
} // namespace

void draw(QPainter& painter, ViewerGlyph glyph, const QRectF& box, const QColor& color)
{
    // A glyph of a given size and colour is rasterised once and then copied: tiles and bars draw
    // the same few dozen glyphs many times over.
    const double side = std::min(box.width(), box.height());
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QTransform& transform = painter.worldTransform();
    // A cached image suits a painter that is at most translated; under scaling or rotation it
    // would be resampled and lose its sharpness, so those cases draw the paths. Sides above 64 do
    // too, which keeps large images out of the cache. An empty box also falls through, and
    // drawPaths() returns without drawing.
    if (side > 0 && side <= 64 && transform.type() <= QTransform::TxTranslate) {
        const QImage& image = rasterised(glyph, side, color, dpr);
        painter.drawImage(QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), image);
        return;
    }
    drawPaths(painter, glyph, box, color);
}

void drawPaths(QPainter& painter, ViewerGlyph glyph, const QRectF& box, const QColor& color)
{
    const double side = std::min(box.width(), box.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the unit square to the centred square of the shorter side. For a box of 40 by 20 at the
    // origin, the side is 20 and the offset (10, 0), so the star's top at (0.5, 0.03) lands at
    // (20, 0.6). Pen widths scale along: 0.08 becomes 1.6.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    for (const Part& part : cachedParts(glyph)) {
        if (part.strokeWidth > 0) {
            QPen pen(color, part.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(part.path);
        } else {
            painter.fillPath(part.path, color);
        }
    }
    painter.restore();
}

QIcon icon(ViewerGlyph glyph, const QColor& color, QSize size)
{
    constexpr double scale = 2;
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixmap is handed to the icon. A size of 16 by 16
        // gives 32 by 32 pixels, while drawing stays in points.
        QPainter painter(&pixmap);
        drawPaths(painter, glyph, QRectF(QPointF(0, 0), QSizeF(size)), color);
    }
    return QIcon(pixmap);
}

} // namespace ViewerGlyphs

namespace SystemColor {
QColor green()
{
    return QColor::fromRgbF(0.19f, 0.82f, 0.35f);
}
QColor red()
{
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}
QColor orange()
{
    return QColor::fromRgbF(1.0f, 0.62f, 0.04f);
}
QColor yellow()
{
    return QColor::fromRgbF(1.0f, 0.84f, 0.04f);
}
} // namespace SystemColor

} // namespace tarvo
