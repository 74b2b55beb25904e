/*
 * Works out where the parts of one grid tile lie, and paints them. The geometry comes from
 * layout(): paint(), toolTip() and captionTextRect() each call it with the tile's rectangle, so a
 * badge answers the pointer where it was drawn. A badge that does not apply is left as an empty
 * rectangle, and the later steps test for that instead of repeating the condition. Painting runs
 * from back to front: stack cards, base, picture or its substitute, badges, ring, caption.
 */
#include "Views/GridCell.h"

#include "Localization/L10n.h"
#include "State/CullingStateSummary.h"
#include "Views/DesignSystem.h"
#include "Views/GridCellText.h"
#include "Views/GridTilePicture.h"
#include "Views/LabelColors.h"
#include "Views/ViewerGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tarvo {

namespace {

using FontRole = GridCellText::Role;

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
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

// Looked up on the first call and kept for the life of the process. Both the layout and the
// painting use it, so the badge is measured with the very text it shows.
QString softText()
{
    static const QString text = L10n::tr(QStringLiteral("Soft"), "Grid soft-focus badge");
    return text;
}

// A capsule badge of a glyph and a text, padded `h` and `v`.
QSizeF labelBadgeSize(const QString& text, FontRole role, double h, double v)
{
    // drawLabelBadge() walks through the same widths, so `h` must be equal in both calls. With h =
    // 6 and a text 8 wide the badge is 10 + 3 + 8 + 12 = 33 wide: glyph from 6 to 16, text from 19
    // to 27.
    const double width = badgeGlyph + badgeGlyphSpacing + GridCellText::size(text, role).width();
    return {width + 2 * h, std::max(badgeGlyph, GridCellText::metrics(role).height()) + 2 * v};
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
        // Half a point inwards, so that the stroke of width 1 stays within the filled shape
        // instead of straddling its edge.
        painter.drawPath(capsule(rect.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    const QRectF glyphBox(rect.left() + h, rect.center().y() - badgeGlyph / 2, badgeGlyph, badgeGlyph);
    ViewerGlyphs::draw(painter, glyph, glyphBox, Qt::white);
    painter.setPen(Qt::white);
    const QRectF textBox(glyphBox.right() + badgeGlyphSpacing, rect.top(),
                         rect.right() - h - glyphBox.right() - badgeGlyphSpacing, rect.height());
    GridCellText::draw(painter, text, role, textBox, Qt::AlignVCenter | Qt::AlignLeft);
}

// Draws eight spokes, brightest at the lead and fading backwards from it. The phase counts turns:
// 1 looks the same as 0, and the picture changes in steps of an eighth.
void drawSpinner(QPainter& painter, QPointF centre, double phase)
{
    constexpr int spokes = 8;
    // A phase of 0.3 gives floor(2.4) = 2, so spoke 2 leads.
    const int lead = int(std::floor(phase * spokes)) % spokes;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, the following
        // spokes go clockwise.
        const double angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // How many steps ago the lead stood on this spoke; adding `spokes` keeps the remainder
        // from going negative. With lead 2, spoke 2 has age 0 and opacity 0.75, spoke 1 has age 1
        // and 0.67, and spoke 3 has age 7 and 0.19.
        const int age = (lead - i + spokes) % spokes;
        painter.setPen(QPen(white(0.75 - 0.08 * age), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + direction * 3.5, centre + direction * 7);
    }
    painter.restore();
}

} // namespace

// Equal keys must hash equally, so a field may be mixed in here only if the key's equality
// compares it too.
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

// Compares the tile's state only. The thumbnail, the spinner phase and the colour setting are
// arguments of paint(), so two equal cells can still need different pixels. A new member that
// changes the look has to be added here, or a change in it goes unnoticed by whoever compares
// cells.
bool GridCell::operator==(const GridCell& other) const
{
    return asset == other.asset && isSelected == other.isSelected && isActive == other.isActive &&
           isSoft == other.isSoft && isKeeper == other.isKeeper && stackCount == other.stackCount &&
           expandedCount == other.expandedCount && derivativeEpoch == other.derivativeEpoch &&
           cannotLoad == other.cannotLoad;
}

// The first match wins, so a selected keeper gets the white ring, not the keeper colour.
// Transparent means no ring: paint() tests the alpha.
QColor GridCell::ringColor() const
{
    if (isActive)
        return Qt::white;
    if (isSelected)
        return white(0.7);
    if (isKeeper)
        return keeperColor();
    // Tests the count itself, not showsCollapseBadge(), so the ring does not depend on the badge
    // being shown.
    if (expandedCount)
        return burstColor();
    return Qt::transparent;
}

double GridCell::captionHeight()
{
    return std::ceil(GridCellText::metrics(FontRole::caption).height());
}

// Must add up the same parts as layout(), which takes only the position and width from the tile
// and ignores its height; otherwise the caption would run past the tile or leave a gap.
double GridCell::height(double width)
{
    return width / aspectRatio + captionSpacing + captionHeight();
}

// The part of the caption row that the text covers, after eliding. In a row from 0 to 100, a text
// 40 wide gives 30 to 70; the width is capped at the row's.
QRectF GridCell::captionTextRect(const QRectF& tile) const
{
    const QRectF caption = layout(tile).caption;
    const double width = std::min(
        GridCellText::size(GridCellText::elidedCaption(asset.filename, caption.width()), FontRole::caption)
            .width(),
        caption.width());
    return {caption.center().x() - width / 2, caption.top(), width, caption.height()};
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
    // A size left unset is invalid, with both sides -1. It cannot win the maximum below against a
    // badge that is present, and place() turns it into an empty rectangle.
    if (stackCount)
        stackSize = labelBadgeSize(countText(*stackCount), FontRole::badge, 6, 3);
    if (showsCollapseBadge())
        collapseSize = labelBadgeSize(countText(*expandedCount), FontRole::badge, 6, 3);
    if (asset.pick != Pick::none)
        pickSize = QSizeF(pickGlyph + 2 * pickPadding, pickGlyph + 2 * pickPadding);
    // The tallest badge sets the row. The pick badge is 10 + 2 * 4 = 18 high; beside it a count
    // badge 16 high is moved down by 1.
    const double rowHeight = std::max({stackSize.height(), collapseSize.height(), pickSize.height()});
    double x = inner.left();
    // Advances `x` with each badge it places, so the order of the calls is the order on screen. An
    // absent badge leaves `x` alone and so makes no gap.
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
        // Ratings above 5 show five stars, and those below 1 get no capsule. Three stars need 3 *
        // 9 + 2 * 1 + 2 * 5 = 39 in width and 9 + 2 * 2 = 13 in height. paint() repeats the cap,
        // the gap of 1 and the paddings 5 and 2, so change them in both places.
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

// `thumb` may be null. With `pictureIsFitted` the caller vouches that it already has the size for
// this frame, and it is drawn without scaling; otherwise it is fitted anew on each call.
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
        // The cards are 10 smaller than the frame and shifted by 8 and 4, so they end 2 and 6
        // short of its right and bottom edges. The farther, fainter one is drawn first, and a tiny
        // frame gives size 0 rather than a negative one.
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
    const QImage fitted =
        hasPicture && !pictureIsFitted ? GridTilePicture::fitted(*thumb, frame.size(), 1) : QImage();
    // May be null when `pictureIsFitted` is set without a thumbnail, so it is read only under
    // `hasPicture`. Otherwise it points at the local image, which has to live until the drawing is
    // done.
    const QImage* picture = pictureIsFitted ? thumb : &fitted;
    // In points, not pixels: an image 400 pixels wide at ratio 2 covers 200. A shortfall of up to
    // half a point does not count as an open frame, so rounding alone does not bring out the base.
    const QSizeF pictureSize = hasPicture ? QSizeF(picture->size()) / picture->devicePixelRatio() : QSizeF();
    // The base shows only where the picture leaves the frame open.
    if (!hasPicture || pictureSize.width() < frame.width() - 0.5 ||
        pictureSize.height() < frame.height() - 0.5)
        painter.fillPath(frameShape, white(0.04));

    // A picture takes precedence over an error: a photo that failed but has a thumbnail still
    // shows it. The spinner is left for tiles with neither.
    if (hasPicture) {
        const QSizeF size = pictureSize;
        painter.drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size),
                          *picture);
    } else if (asset.status == AssetStatus::error || cannotLoad) {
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
        // Any pick state other than `pick` is drawn as the red cross; `none` never gets here, as
        // it has no rectangle.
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
        // The label's cue is drawn twice, black half a point lower and then white, so that it
        // stays readable on light label colours too.
        if (differentiateWithoutColor) {
            const QString cue = labelNonColorCue(*asset.label);
            painter.setPen(black(1));
            GridCellText::draw(painter, cue, FontRole::cue, chip.translated(0, 0.5), Qt::AlignCenter);
            painter.setPen(Qt::white);
            GridCellText::draw(painter, cue, FontRole::cue, chip, Qt::AlignCenter);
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
    // Drawn after the badges and outside the state saved for them, so half of the ring's width
    // reaches beyond the frame.
    if (ring.alpha() > 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        if (ringCastsShadow()) {
            // Three widening strokes stand in for a blur of 3 points.
            for (int step = 3; step >= 1; --step) {
                // Each stroke has opacity 0.2 and reaches 3, 2 or 1 points past the ring on either
                // side. Where they overlap the shadow deepens towards the ring: 0.2, then 0.36,
                // then about 0.49.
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

    // This pen is set outside any save and restore, so a caller that needs its own pen afterwards
    // must set it again.
    painter.setPen(isSelected ? white(1) : white(0.6));
    GridCellText::draw(painter, GridCellText::elidedCaption(asset.filename, parts.caption.width()),
                       FontRole::caption, parts.caption, Qt::AlignHCenter | Qt::AlignTop);
}

// `point` is in the same coordinates as `tile`. An empty rectangle contains no point, so a count
// is read only when its badge was laid out, which means that it has a value.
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
    // The counts go in as they are; unlike the collapse badge, the spoken text is not tied to
    // showsCollapseBadge().
    return CullingStateSummary::spoken(asset.pick, asset.rating, asset.label, isKeeper, isSoft, stackCount,
                                       expandedCount);
}

// No name means there is nothing to collapse from this tile. The text has the same key and context
// as the badge's tooltip, so keep the two alike.
std::optional<QString> GridCell::collapseActionName() const
{
    if (!showsCollapseBadge())
        return std::nullopt;
    return L10n::trf(QStringLiteral("Part of a %lld-frame burst — click to collapse it"), {*expandedCount},
                     "Grid collapse badge");
}

} // namespace tarvo
