/*
 * Checks a grid tile's appearance and state without opening a window. Each test builds a GridCell
 * by value, changes a few fields, then asks it for a layout, a colour, a text or a painted image.
 * Geometry tests pass the same tile rectangle to every layout call, so differences come from the
 * cell's fields alone. Pixel tests go through one paint helper that offsets the tile, so their
 * sample points must include that offset.
 */
#include "Views/GridCell.h"

#include "Views/LabelColors.h"
#include "Views/ViewerGlyphs.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace tarvo {
namespace {

GridCell cellOf(Asset asset = test::viewerAsset(1))
{
    GridCell cell;
    cell.asset = std::move(asset);
    return cell;
}

// The cell painted on black into a tile of 240 points.
QImage paint(const GridCell& cell, const QImage* thumb = nullptr)
{
    // The tile starts at (10, 10), so a point inside it is shifted by 10 in the image. The
    // 260-pixel width leaves the same margin on the right.
    const QRectF tile(10, 10, 240, GridCell::height(240));
    QImage image(260, int(tile.bottom()) + 10, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    cell.paint(painter, tile, thumb, false);
    return image;
}

// The low blue limit keeps out white and grey, and the red and green minimums keep out the black
// ground. The ranges are loose so that antialiased edges of the warning still count.
bool isOrangeish(QColor c)
{
    return c.red() > 150 && c.green() > 70 && c.green() < 170 && c.blue() < 60;
}

TEST(GridCellTest, RingColourFollowsItsPriority)
{
    struct Case {
        bool active, selected, keeper;
        std::optional<int> expanded;
        QColor ring;
        double width;
        bool shadow;
    };
    const QColor white70 = QColor::fromRgbF(1, 1, 1, 0.7f);
    // Each row leaves the lower-ranked flags set, so it proves that one state beats those below
    // it: active, selected, keeper, then expanded burst. With none of them the ring is transparent
    // but keeps its width of 3.
    for (const Case& c : {
             Case{true, true, true, 3, Qt::white, 4, true},
             Case{false, true, true, 3, white70, 3, true},
             Case{false, false, true, 3, GridCell::keeperColor(), 3, false},
             Case{false, false, false, 3, GridCell::burstColor(), 3, false},
             Case{false, false, false, std::nullopt, Qt::transparent, 3, false},
         }) {
        GridCell cell = cellOf();
        cell.isActive = c.active;
        cell.isSelected = c.selected;
        cell.isKeeper = c.keeper;
        cell.expandedCount = c.expanded;
        EXPECT_EQ(cell.ringColor(), c.ring) << c.active << c.selected << c.keeper;
        EXPECT_EQ(cell.ringWidth(), c.width);
        EXPECT_EQ(cell.ringCastsShadow(), c.shadow);
    }
}

TEST(GridCellTest, StarsShowUpToFiveAndNoneForARejectedPhoto)
{
    const QRectF tile(0, 0, 240, GridCell::height(240));
    GridCell cell = cellOf();
    // A rating above five must not widen the capsule: 7 gives the same width as 5.
    cell.asset.rating = 7;
    const double fiveStars = cell.layout(tile).ratingCapsule.width();
    cell.asset.rating = 5;
    EXPECT_EQ(cell.layout(tile).ratingCapsule.width(), fiveStars);
    cell.asset.rating = 1;
    EXPECT_LT(cell.layout(tile).ratingCapsule.width(), fiveStars);
    for (int rating : {0, -1}) {
        cell.asset.rating = rating;
        EXPECT_TRUE(cell.layout(tile).ratingCapsule.isEmpty()) << rating;
    }
}

TEST(GridCellTest, BadgesTakeSpaceOnlyWhenShown)
{
    const QRectF tile(0, 0, 240, GridCell::height(240));
    GridCell cell = cellOf();
    GridCell::Layout plain = cell.layout(tile);
    EXPECT_TRUE(plain.stackBadge.isEmpty() && plain.pickBadge.isEmpty() && plain.labelChip.isEmpty() &&
                plain.softBadge.isEmpty() && plain.collapseBadge.isEmpty());

    cell.stackCount = 4;
    cell.asset.pick = Pick::pick;
    cell.asset.label = LabelColor::blue;
    cell.isSoft = true;
    const GridCell::Layout full = cell.layout(tile);
    EXPECT_LT(full.stackBadge.right(), full.pickBadge.left()); // stack, then pick, 4 points apart
    EXPECT_NEAR(full.pickBadge.left() - full.stackBadge.right(), 4, 0.01);
    EXPECT_NEAR(full.labelChip.right(), tile.right() - GridCell::badgeInset, 0.01);
    // The picture area is 3:2, so a 240-wide tile has a picture 160 high. The tile starts at y =
    // 0, which puts the badge's bottom edge at 160 less the inset.
    EXPECT_NEAR(full.softBadge.bottom(), tile.width() / 1.5 - GridCell::badgeInset, 0.01);

    // The collapse badge needs both its action and the burst's size.
    cell.expandedCount = 3;
    EXPECT_TRUE(cell.layout(tile).collapseBadge.isEmpty());
    cell.onCollapse = [] {};
    EXPECT_FALSE(cell.layout(tile).collapseBadge.isEmpty());
    EXPECT_TRUE(cell.collapseActionName().has_value());
}

TEST(GridCellTest, AnErrorTileShowsTheWarningUntilAPictureArrives)
{
    GridCell cell = cellOf();
    cell.asset.status = AssetStatus::error;
    const QRectF tile(10, 10, 240, GridCell::height(240));
    // The centre of the 240 by 160 picture area is (130, 90) in the image. The loops below scan
    // the 21 by 21 pixels around it, and more than 10 of those 441 must be orange.
    const QPoint centre = QRectF(tile.left(), tile.top(), 240, 160).center().toPoint();
    const QImage warning = paint(cell);
    int orange = 0;
    for (int dy = -10; dy <= 10; ++dy)
        for (int dx = -10; dx <= 10; ++dx)
            orange += isOrangeish(warning.pixelColor(centre + QPoint(dx, dy)));
    EXPECT_GT(orange, 10);

    // At 3:2 the thumbnail has the shape of the picture area. The status remains error, so the
    // blue centre shows that a picture takes precedence over the warning.
    QImage thumb(300, 200, QImage::Format_RGB32);
    thumb.fill(QColor(20, 60, 200));
    const QImage pictured = paint(cell, &thumb);
    EXPECT_EQ(pictured.pixelColor(centre), QColor(20, 60, 200));
}

TEST(GridCellTest, APortraitIsPillarBoxed)
{
    // Fitted to a height of 160, a 2:3 picture is about 107 wide and spans roughly x = 77 to 183.
    // The centre is therefore red, while x = 20 lies in the left bar.
    QImage thumb(200, 300, QImage::Format_RGB32);
    thumb.fill(QColor(200, 30, 30));
    const QImage image = paint(cellOf(), &thumb);
    const QRectF frame(10, 10, 240, 160);
    EXPECT_EQ(image.pixelColor(frame.center().toPoint()), QColor(200, 30, 30));
    EXPECT_NE(image.pixelColor(QPoint(20, 90)), QColor(200, 30, 30)); // the base shows at the sides
}

TEST(GridCellTest, EqualityIgnoresTheCollapseActionAndTheLoadKeyFollowsTheFile)
{
    GridCell a = cellOf();
    GridCell b = a;
    b.onCollapse = [] {};
    EXPECT_EQ(a, b);
    b.isActive = true;
    EXPECT_NE(a, b);

    // Rating and label leave the file's pixels alone, so editing them must not trigger another
    // load. Size, modification time and derivative epoch are each changed on a fresh copy, so each
    // must alter the key by itself.
    GridCell edited = a;
    edited.asset.rating = 3;
    edited.asset.label = LabelColor::red;
    EXPECT_EQ(edited.loadID(), a.loadID());
    GridCell resized = a;
    resized.asset.size += 1;
    EXPECT_NE(resized.loadID(), a.loadID());
    GridCell touched = a;
    touched.asset.mtimeMs += 1;
    EXPECT_NE(touched.loadID(), a.loadID());
    GridCell rewritten = a;
    rewritten.derivativeEpoch = 1;
    EXPECT_NE(rewritten.loadID(), a.loadID());
}

TEST(GridCellTest, TooltipsAndSpokenState)
{
    const QRectF tile(0, 0, 240, GridCell::height(240));
    GridCell cell = cellOf();
    cell.stackCount = 7;
    cell.isSoft = true;
    EXPECT_EQ(cell.toolTip(tile, cell.layout(tile).stackBadge.center()),
              QStringLiteral("Burst of 7 frames — click to expand"));
    EXPECT_EQ(cell.toolTip(tile, cell.layout(tile).softBadge.center()),
              QStringLiteral("Soft focus — below the blur threshold"));
    // (120, 80) is the middle of the picture, away from both badges, so there is no tooltip.
    EXPECT_FALSE(cell.toolTip(tile, QPointF(120, 80)));

    // Starting from a fresh cell drops the stack count and softness set above, which could
    // otherwise affect the spoken text.
    cell = cellOf();
    cell.asset.rating = 3;
    cell.asset.pick = Pick::pick;
    cell.asset.label = LabelColor::red;
    EXPECT_EQ(cell.accessibilityValue(), QStringLiteral("3 stars, pick, red label"));
    EXPECT_EQ(cellOf().accessibilityValue(), QStringLiteral("unrated"));
}

TEST(GridCellTest, LabelColoursAndTheirCues)
{
    EXPECT_EQ(labelDisplayColor(LabelColor::yellow), QColor::fromRgbF(0.95f, 0.8f, 0.1f));
    EXPECT_EQ(labelNonColorCue(LabelColor::yellow), QStringLiteral("Y"));
    EXPECT_EQ(labelNonColorCue(LabelColor::purple), QStringLiteral("P"));
}

} // namespace
} // namespace tarvo
