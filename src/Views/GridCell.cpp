#include "Views/GridCell.h"

#include "Localization/L10n.h"
#include "State/CullingStateSummary.h"
#include "Views/DesignSystem.h"
#include "Views/ViewerGlyphs.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo {

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QFont font(double pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setWeight(weight);
    return f;
}

// Fonts and their metrics are made once; cells are painted on the GUI thread only.
struct Fonts {
    QFont badge = font(10, QFont::Bold);
    QFont soft = font(9, QFont::DemiBold);
    QFont caption = font(10, QFont::Normal);
    QFont cue = font(8, QFont::Black);
    QFontMetricsF badgeMetrics{badge};
    QFontMetricsF softMetrics{soft};
    QFontMetricsF captionMetrics{caption};
};
const Fonts& fonts()
{
    static const Fonts value;
    return value;
}

constexpr double badgeGlyph = 10; // the symbol of the stack, collapse and soft badges
constexpr double badgeGlyphSpacing = 3;
constexpr double pickGlyph = 10;
constexpr double pickPadding = 4;
constexpr double chipSide = 16;
constexpr double starGlyph = 9;
constexpr double groupSpacing = 4;

QString countText(int n)
{
    return L10n::trf(QStringLiteral("%lld"), {n}, "Grid stack badge count");
}

enum class FontRole { badge, soft, caption, cue };

const QFont& fontOf(FontRole role)
{
    switch (role) {
    case FontRole::badge:
        return fonts().badge;
    case FontRole::soft:
        return fonts().soft;
    case FontRole::caption:
        return fonts().caption;
    case FontRole::cue:
        return fonts().cue;
    }
    return fonts().caption;
}

// A short text laid out once: tiles show the same few texts from one paint to the next, and
// shaping text is most of a tile's cost otherwise. GUI thread.
const QStaticText& laidOut(const QString& text, FontRole role)
{
    static QHash<std::pair<QString, int>, QStaticText> cache;
    const std::pair<QString, int> key{text, int(role)};
    auto found = cache.find(key);
    if (found == cache.end()) {
        if (cache.size() > 4096)
            cache.clear();
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), fontOf(role));
        found = cache.insert(key, laid);
    }
    return found.value();
}

void drawLaidOut(QPainter& painter, const QString& text, FontRole role, const QRectF& box,
                 Qt::Alignment align)
{
    const QStaticText& laid = laidOut(text, role);
    const QSizeF size = laid.size();
    const double x =
        align.testFlag(Qt::AlignHCenter) ? box.left() + (box.width() - size.width()) / 2 : box.left();
    const double y =
        align.testFlag(Qt::AlignTop) ? box.top() : box.top() + (box.height() - size.height()) / 2;
    painter.setFont(fontOf(role));
    painter.drawStaticText(QPointF(x, y), laid);
}

QString softText()
{
    static const QString text = L10n::tr(QStringLiteral("Soft"), "Grid soft-focus badge");
    return text;
}

// A capsule badge of a glyph and a text, padded `h` and `v`.
QSizeF labelBadgeSize(const QString& text, FontRole role, double h, double v)
{
    const double width = badgeGlyph + badgeGlyphSpacing + laidOut(text, role).size().width();
    return {width + 2 * h, std::max(badgeGlyph, QFontMetricsF(fontOf(role)).height()) + 2 * v};
}

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void drawLabelBadge(QPainter& painter, const QRectF& rect, ViewerGlyph glyph, const QString& text,
                    FontRole role, double h, const QColor& fill, const QColor& outline)
{
    const QPainterPath shape = capsule(rect);
    painter.fillPath(shape, fill);
    if (outline.alpha() > 0) {
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(rect.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    const QRectF glyphBox(rect.left() + h, rect.center().y() - badgeGlyph / 2, badgeGlyph, badgeGlyph);
    ViewerGlyphs::draw(painter, glyph, glyphBox, Qt::white);
    painter.setPen(Qt::white);
    const QRectF textBox(glyphBox.right() + badgeGlyphSpacing, rect.top(),
                         rect.right() - h - glyphBox.right() - badgeGlyphSpacing, rect.height());
    drawLaidOut(painter, text, role, textBox, Qt::AlignVCenter | Qt::AlignLeft);
}

// The file name shortened in the middle to the caption's width, worked out once per name and width.
const QString& elidedCaption(const QString& filename, double width)
{
    static QHash<std::pair<QString, int>, QString> cache;
    const std::pair<QString, int> key{filename, int(std::lround(width * 4))};
    auto found = cache.find(key);
    if (found == cache.end()) {
        if (cache.size() > 4096)
            cache.clear();
        found = cache.insert(key, fonts().captionMetrics.elidedText(filename, Qt::ElideMiddle, width));
    }
    return found.value();
}

void drawSpinner(QPainter& painter, QPointF centre, double phase)
{
    constexpr int spokes = 8;
    const int lead = int(std::floor(phase * spokes)) % spokes;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        const double angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        const int age = (lead - i + spokes) % spokes;
        painter.setPen(QPen(white(0.75 - 0.08 * age), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + direction * 3.5, centre + direction * 7);
    }
    painter.restore();
}

} // namespace

QColor labelDisplayColor(LabelColor label)
{
    switch (label) {
    case LabelColor::red:
        return QColor::fromRgbF(0.9f, 0.2f, 0.2f);
    case LabelColor::yellow:
        return QColor::fromRgbF(0.95f, 0.8f, 0.1f);
    case LabelColor::green:
        return QColor::fromRgbF(0.25f, 0.75f, 0.3f);
    case LabelColor::blue:
        return QColor::fromRgbF(0.2f, 0.5f, 0.95f);
    case LabelColor::purple:
        return QColor::fromRgbF(0.6f, 0.35f, 0.85f);
    }
    return Qt::gray;
}

QString labelNonColorCue(LabelColor label)
{
    const char* comment = "Differentiate Without Color cue";
    switch (label) {
    case LabelColor::red:
        return L10n::tr(QStringLiteral("Red label cue"), comment);
    case LabelColor::yellow:
        return L10n::tr(QStringLiteral("Yellow label cue"), comment);
    case LabelColor::green:
        return L10n::tr(QStringLiteral("Green label cue"), comment);
    case LabelColor::blue:
        return L10n::tr(QStringLiteral("Blue label cue"), comment);
    case LabelColor::purple:
        return L10n::tr(QStringLiteral("Purple label cue"), comment);
    }
    return {};
}

size_t qHash(const GridTileLoadID& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.revision, key.derivativeEpoch);
}

QColor GridCell::keeperColor()
{
    return QColor::fromRgbF(0.98f, 0.8f, 0.18f);
}

QColor GridCell::burstColor()
{
    return QColor::fromRgbF(0.16f, 0.72f, 0.78f);
}

bool GridCell::operator==(const GridCell& other) const
{
    return asset == other.asset && isSelected == other.isSelected && isActive == other.isActive &&
           isSoft == other.isSoft && isKeeper == other.isKeeper && stackCount == other.stackCount &&
           expandedCount == other.expandedCount && derivativeEpoch == other.derivativeEpoch;
}

QColor GridCell::ringColor() const
{
    if (isActive)
        return Qt::white;
    if (isSelected)
        return white(0.7);
    if (isKeeper)
        return keeperColor();
    if (expandedCount)
        return burstColor();
    return Qt::transparent;
}

double GridCell::captionHeight()
{
    return std::ceil(fonts().captionMetrics.height());
}

double GridCell::height(double width)
{
    return width / aspectRatio + captionSpacing + captionHeight();
}

GridCell::Layout GridCell::layout(const QRectF& tile) const
{
    Layout result;
    result.frame = QRectF(tile.left(), tile.top(), tile.width(), tile.width() / aspectRatio);
    result.caption =
        QRectF(tile.left(), result.frame.bottom() + captionSpacing, tile.width(), captionHeight());

    const QRectF inner = result.frame.adjusted(badgeInset, badgeInset, -badgeInset, -badgeInset);

    // Top row: stack count, collapse and pick badges from the left, centred among themselves;
    // the label chip at the right.
    QSizeF stackSize, collapseSize, pickSize;
    if (stackCount)
        stackSize = labelBadgeSize(countText(*stackCount), FontRole::badge, 6, 3);
    if (showsCollapseBadge())
        collapseSize = labelBadgeSize(countText(*expandedCount), FontRole::badge, 6, 3);
    if (asset.pick != Pick::none)
        pickSize = QSizeF(pickGlyph + 2 * pickPadding, pickGlyph + 2 * pickPadding);
    const double rowHeight = std::max({stackSize.height(), collapseSize.height(), pickSize.height()});
    double x = inner.left();
    const auto place = [&](QSizeF size) {
        if (size.isEmpty())
            return QRectF();
        const QRectF rect(x, inner.top() + (rowHeight - size.height()) / 2, size.width(), size.height());
        x += size.width() + groupSpacing;
        return rect;
    };
    result.stackBadge = place(stackSize);
    result.collapseBadge = place(collapseSize);
    result.pickBadge = place(pickSize);
    if (asset.label)
        result.labelChip = QRectF(inner.right() - chipSide, inner.top(), chipSide, chipSide);

    // Bottom row: the rating at the left, the soft badge at the right, both on the bottom edge.
    if (asset.rating >= 1) {
        const int stars = int(std::min<std::int64_t>(asset.rating, 5));
        const QSizeF size(stars * starGlyph + (stars - 1) * 1 + 2 * 5, starGlyph + 2 * 2);
        result.ratingCapsule = QRectF(QPointF(inner.left(), inner.bottom() - size.height()), size);
    }
    if (isSoft) {
        const QSizeF size = labelBadgeSize(softText(), FontRole::soft, 5, 2);
        result.softBadge =
            QRectF(QPointF(inner.right() - size.width(), inner.bottom() - size.height()), size);
    }
    return result;
}

namespace {

// The source pixels one output pixel covers along one axis, with their weights in units of
// 1 / (1 << bits); the weights of one output pixel add up to exactly 1 << bits.
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset; // into weights
    std::vector<std::uint16_t> weights;
};

AxisTaps axisTaps(int from, int to, int bits)
{
    AxisTaps taps;
    taps.first.resize(size_t(to));
    taps.count.resize(size_t(to));
    taps.offset.resize(size_t(to));
    const double scale = double(from) / to;
    const int one = 1 << bits;
    for (int i = 0; i < to; ++i) {
        const double start = i * scale;
        const double end = (i + 1) * scale;
        const int first = std::min(from - 1, int(std::floor(start)));
        const int last = std::clamp(int(std::ceil(end)) - 1, first, from - 1);
        taps.first[size_t(i)] = first;
        taps.count[size_t(i)] = last - first + 1;
        taps.offset[size_t(i)] = int(taps.weights.size());
        // Rounded running sums, so the weights add up to exactly one.
        int given = 0;
        for (int j = first; j <= last; ++j) {
            const int upTo =
                j == last ? one : int(std::lround(one * (std::min(end, double(j + 1)) - start) / scale));
            taps.weights.push_back(std::uint16_t(std::max(upTo, given) - given));
            given = std::max(upTo, given);
        }
    }
    return taps;
}

} // namespace

QImage GridCell::areaAveraged(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    if (size.width() > image.width() || size.height() > image.height())
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Averaging premultiplied channels is what keeps a translucent edge from darkening; an opaque
    // picture's alpha stays 255, so its result is premultiplied as it stands.
    const bool opaque = image.format() == QImage::Format_RGB32;
    const QImage source = opaque || image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool sourceOpaque = source.format() == QImage::Format_RGB32;
    const int width = source.width();
    // Columns in units of 1/1024, rows of 1/256: a row sum of bytes then fits 16 bits
    // (255 × 256), which keeps the row pass, where most of the work is, narrow.
    const AxisTaps columns = axisTaps(width, size.width(), 10);
    const AxisTaps rows = axisTaps(source.height(), size.height(), 8);
    QImage result(size, sourceOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
#if defined(__SSE2__)
    // The column pass takes two source pixels (all four channels of each) per step: each tap's
    // weight repeated for the four channels, an odd count padded with a tap of weight zero, which
    // reads the spare pixel at the row sum's end at most.
    std::vector<std::uint16_t> laneWeights;
    std::vector<int> laneStart(size_t(size.width()));
    std::vector<int> lanePairs(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x) {
        const int count = columns.count[size_t(x)];
        laneStart[size_t(x)] = int(laneWeights.size());
        lanePairs[size_t(x)] = (count + 1) / 2;
        for (int k = 0; k < 2 * lanePairs[size_t(x)]; ++k)
            laneWeights.insert(laneWeights.end(), 4,
                               k < count ? columns.weights[size_t(columns.offset[size_t(x)] + k)] : 0);
    }
#endif
    std::vector<std::uint16_t> rowSum(size_t(width + 1) * 4);
    for (int y = 0; y < size.height(); ++y) {
        std::fill(rowSum.begin(), rowSum.end(), std::uint16_t(0));
        std::uint16_t* sum = rowSum.data();
        for (int k = 0; k < rows.count[size_t(y)]; ++k) {
            const std::uint8_t* line = source.constScanLine(rows.first[size_t(y)] + k);
            const auto weight = rows.weights[size_t(rows.offset[size_t(y)] + k)];
            for (int i = 0; i < width * 4; ++i)
                sum[i] = std::uint16_t(sum[i] + line[i] * weight);
        }
        std::uint8_t* out = result.scanLine(y);
#if defined(__SSE2__)
        for (int x = 0; x < size.width(); ++x) {
            const std::uint16_t* pixel = sum + size_t(columns.first[size_t(x)]) * 4;
            const std::uint16_t* weight = laneWeights.data() + laneStart[size_t(x)];
            __m128i total = _mm_set1_epi32(1 << 17);
            for (int k = 0; k < lanePairs[size_t(x)]; ++k, pixel += 8, weight += 8) {
                // Full 32-bit products of the 16-bit sums and weights, from their low and high halves.
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
                const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight));
                const __m128i low = _mm_mullo_epi16(pixels, weights);
                const __m128i high = _mm_mulhi_epu16(pixels, weights);
                total = _mm_add_epi32(total, _mm_add_epi32(_mm_unpacklo_epi16(low, high),
                                                           _mm_unpackhi_epi16(low, high)));
            }
            const __m128i channels = _mm_srli_epi32(total, 18);
            const int value =
                _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(channels, channels), channels));
            std::memcpy(out + 4 * x, &value, 4);
        }
#else
        for (int x = 0; x < size.width(); ++x) {
            const std::uint16_t* pixel = sum + size_t(columns.first[size_t(x)]) * 4;
            const std::uint16_t* weight = columns.weights.data() + columns.offset[size_t(x)];
            std::uint32_t c0 = 1U << 17, c1 = 1U << 17, c2 = 1U << 17, c3 = 1U << 17;
            for (int k = 0; k < columns.count[size_t(x)]; ++k, pixel += 4) {
                c0 += std::uint32_t(pixel[0]) * weight[k];
                c1 += std::uint32_t(pixel[1]) * weight[k];
                c2 += std::uint32_t(pixel[2]) * weight[k];
                c3 += std::uint32_t(pixel[3]) * weight[k];
            }
            out[4 * x] = std::uint8_t(c0 >> 18);
            out[4 * x + 1] = std::uint8_t(c1 >> 18);
            out[4 * x + 2] = std::uint8_t(c2 >> 18);
            out[4 * x + 3] = std::uint8_t(c3 >> 18);
        }
#endif
    }
    if (sourceOpaque)
        result.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return result;
}

QImage GridCell::fittedPicture(const QImage& thumb, QSizeF frameSize, qreal devicePixelRatio)
{
    const QSizeF fitted = QSizeF(thumb.size()).scaled(frameSize, Qt::KeepAspectRatio);
    const QSize pixels = (fitted * devicePixelRatio).toSize();
    if (pixels.isEmpty() || thumb.isNull())
        return {};
    // Our own averaging rather than QImage's smooth scaling: that one hands a picture of this
    // size to helper threads and waits for them, which costs more than the scaling itself when
    // a screen of tiles is fitted at once.
    QImage picture = areaAveraged(thumb, pixels);
    picture.setDevicePixelRatio(devicePixelRatio);

    // The frame's rounded corners cut into the picture only where the picture reaches them (a
    // pillar-boxed portrait keeps its square corners). Only the pixels of the four corner squares
    // can be cut; each is scaled by how much of it lies inside the frame's outline.
    const double radius = Theme::Radius::thumbnail * devicePixelRatio;
    const QPointF offset =
        QPointF((frameSize.width() - fitted.width()) / 2, (frameSize.height() - fitted.height()) / 2) *
        devicePixelRatio;
    const QSizeF frame = frameSize * devicePixelRatio;
    const int corner = int(std::ceil(radius)) + 1;
    const auto cut = [&](int x, int y) {
        // The pixel's centre in the frame's device coordinates, and the nearest corner's centre.
        const double fx = offset.x() + x + 0.5;
        const double fy = offset.y() + y + 0.5;
        const double cx = fx < radius ? radius : (fx > frame.width() - radius ? frame.width() - radius : fx);
        const double cy =
            fy < radius ? radius : (fy > frame.height() - radius ? frame.height() - radius : fy);
        if (cx == fx || cy == fy)
            return;
        const double coverage = std::clamp(radius + 0.5 - std::hypot(fx - cx, fy - cy), 0.0, 1.0);
        if (coverage >= 1)
            return;
        QRgb* pixel = reinterpret_cast<QRgb*>(picture.scanLine(y)) + x;
        const auto scale = [coverage](int channel) { return int(std::lround(channel * coverage)); };
        *pixel =
            qRgba(scale(qRed(*pixel)), scale(qGreen(*pixel)), scale(qBlue(*pixel)), scale(qAlpha(*pixel)));
    };
    // The rows and columns of the corner squares, each once even in a tiny picture.
    const auto edges = [corner](int length) {
        std::vector<int> lines;
        for (int i = 0; i < length; ++i)
            if (i < corner || i >= length - corner)
                lines.push_back(i);
        return lines;
    };
    const std::vector<int> rows = edges(picture.height());
    const std::vector<int> columns = edges(picture.width());
    for (int y : rows)
        for (int x : columns)
            cut(x, y);
    return picture;
}

void GridCell::paint(QPainter& painter, const QRectF& tile, const QImage* thumb,
                     bool differentiateWithoutColor, double spinnerPhase, bool pictureIsFitted) const
{
    const Layout parts = layout(tile);
    const QRectF& frame = parts.frame;
    constexpr double radius = Theme::Radius::thumbnail;
    QPainterPath frameShape;
    frameShape.addRoundedRect(frame, radius, radius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below lies inside the frame: the cards and badges by their insets, the picture
    // because it is fitted into the frame and rounded where it meets the frame's corners.

    // The look of a stack: two cards behind, showing where the picture leaves the frame open.
    if (stackCount) {
        const QSizeF cardSize(std::max(frame.width() - 10, 0.0), std::max(frame.height() - 10, 0.0));
        for (int i = 2; i >= 1; --i) {
            const QRectF card(frame.topLeft() + QPointF(4.0 * i, 4.0 * i), cardSize);
            painter.setOpacity(i == 1 ? 0.7 : 0.45);
            QPainterPath cardShape;
            cardShape.addRoundedRect(card, radius, radius);
            painter.fillPath(cardShape, QColor::fromRgbF(0.18f, 0.18f, 0.18f));
            painter.setPen(QPen(white(0.08), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(cardShape);
        }
        painter.setOpacity(1);
    }
    const bool hasPicture = thumb && !thumb->isNull();
    const QImage fitted = hasPicture && !pictureIsFitted ? fittedPicture(*thumb, frame.size(), 1) : QImage();
    const QImage* picture = pictureIsFitted ? thumb : &fitted;
    const QSizeF pictureSize = hasPicture ? QSizeF(picture->size()) / picture->devicePixelRatio() : QSizeF();
    // The base shows only where the picture leaves the frame open.
    if (!hasPicture || pictureSize.width() < frame.width() - 0.5 ||
        pictureSize.height() < frame.height() - 0.5)
        painter.fillPath(frameShape, white(0.04));

    if (hasPicture) {
        const QSizeF size = pictureSize;
        painter.drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size),
                          *picture);
    } else if (asset.status == AssetStatus::error) {
        const QRectF box(frame.center() - QPointF(11, 11), QSizeF(22, 22));
        ViewerGlyphs::draw(painter, ViewerGlyph::warningTriangle, box, [] {
            QColor c = SystemColor::orange();
            c.setAlphaF(0.8f);
            return c;
        }());
    } else {
        drawSpinner(painter, frame.center(), spinnerPhase);
    }

    // Badges.
    if (!parts.stackBadge.isEmpty())
        drawLabelBadge(painter, parts.stackBadge, ViewerGlyph::stack, countText(*stackCount), FontRole::badge,
                       6, black(0.7), white(0.25));
    if (!parts.collapseBadge.isEmpty()) {
        QColor fill = burstColor();
        fill.setAlphaF(0.9f);
        drawLabelBadge(painter, parts.collapseBadge, ViewerGlyph::stackSlash, countText(*expandedCount),
                       FontRole::badge, 6, fill, white(0.35));
    }
    if (!parts.pickBadge.isEmpty()) {
        const bool picked = asset.pick == Pick::pick;
        QPainterPath circle;
        circle.addEllipse(parts.pickBadge);
        painter.fillPath(circle, picked ? SystemColor::green() : SystemColor::red());
        ViewerGlyphs::draw(painter, picked ? ViewerGlyph::flagFill : ViewerGlyph::xmarkBold,
                           parts.pickBadge.adjusted(pickPadding, pickPadding, -pickPadding, -pickPadding),
                           Qt::white);
    }
    if (!parts.labelChip.isEmpty()) {
        const QRectF& chip = parts.labelChip;
        QPainterPath shape;
        shape.addRoundedRect(chip, Theme::Radius::badge, Theme::Radius::badge);
        painter.fillPath(shape, labelDisplayColor(*asset.label));
        if (differentiateWithoutColor) {
            const QString cue = labelNonColorCue(*asset.label);
            painter.setPen(black(1));
            drawLaidOut(painter, cue, FontRole::cue, chip.translated(0, 0.5), Qt::AlignCenter);
            painter.setPen(Qt::white);
            drawLaidOut(painter, cue, FontRole::cue, chip, Qt::AlignCenter);
        }
        painter.setPen(QPen(black(0.4), 1));
        painter.setBrush(Qt::NoBrush);
        QPainterPath outline;
        outline.addRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::badge,
                               Theme::Radius::badge);
        painter.drawPath(outline);
    }
    if (!parts.ratingCapsule.isEmpty()) {
        painter.fillPath(capsule(parts.ratingCapsule), black(0.55));
        const int stars = int(std::min<std::int64_t>(asset.rating, 5));
        for (int i = 0; i < stars; ++i) {
            const QRectF star(parts.ratingCapsule.left() + 5 + i * (starGlyph + 1),
                              parts.ratingCapsule.top() + 2, starGlyph, starGlyph);
            ViewerGlyphs::draw(painter, ViewerGlyph::starFill, star, SystemColor::yellow());
        }
    }
    if (!parts.softBadge.isEmpty()) {
        QColor fill = SystemColor::orange();
        fill.setAlphaF(0.85f);
        drawLabelBadge(painter, parts.softBadge, ViewerGlyph::dropFill, softText(), FontRole::soft, 5, fill,
                       Qt::transparent);
    }
    painter.restore();

    // The ring, centred on the frame's outline, with its soft shadow.
    const QColor ring = ringColor();
    if (ring.alpha() > 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        if (ringCastsShadow()) {
            // Three widening strokes stand in for a blur of 3 points.
            for (int step = 3; step >= 1; --step) {
                painter.setPen(
                    QPen(black(0.6 / 3), ringWidth() + 2 * step, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                painter.drawPath(frameShape);
            }
        }
        QPen pen(ring, ringWidth(), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(frameShape);
        painter.restore();
    }

    painter.setPen(isSelected ? white(1) : white(0.6));
    drawLaidOut(painter, elidedCaption(asset.filename, parts.caption.width()), FontRole::caption,
                parts.caption, Qt::AlignHCenter | Qt::AlignTop);
}

std::optional<QString> GridCell::toolTip(const QRectF& tile, QPointF point) const
{
    const Layout parts = layout(tile);
    if (parts.collapseBadge.contains(point))
        return L10n::trf(QStringLiteral("Part of a %lld-frame burst — click to collapse it"),
                         {*expandedCount}, "Grid collapse badge");
    if (parts.stackBadge.contains(point))
        return L10n::trf(QStringLiteral("Burst of %lld frames — click to expand"), {*stackCount},
                         "Grid stack badge");
    if (parts.softBadge.contains(point))
        return L10n::tr(QStringLiteral("Soft focus — below the blur threshold"), "Grid soft-focus badge");
    return std::nullopt;
}

QString GridCell::accessibilityValue() const
{
    return CullingStateSummary::spoken(asset.pick, asset.rating, asset.label, isKeeper, isSoft, stackCount,
                                       expandedCount);
}

std::optional<QString> GridCell::collapseActionName() const
{
    if (!showsCollapseBadge())
        return std::nullopt;
    return L10n::trf(QStringLiteral("Part of a %lld-frame burst — click to collapse it"), {*expandedCount},
                     "Grid collapse badge");
}

} // namespace tarvo
