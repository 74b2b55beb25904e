// The grid as it paints: a whole grid grabbed, soft tiles and the captions' glyphs.

#include "GridViewTestSupport.h"

#include <QImage>
#include <QPainter>

namespace tarvo {
namespace {

using test::GridViewTest;
using test::stackBurst;
using test::waitUntil;

TEST_F(GridViewTest, GrabOfAGrid)
{
    QList<Asset> assets = test::viewerAssets(9);
    assets[0].rating = 3;
    assets[1].pick = Pick::pick;
    assets[2].pick = Pick::reject;
    assets[2].rating = -1;
    assets[3].label = LabelColor::green;
    assets[4].focusScore = 12;
    assets[5].status = AssetStatus::error;
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    s.decodes.hold(true);
    s.decodes.release(assets[0].id, 1);
    s.decodes.release(assets[1].id, 1);
    GridView& view = show(0, {640, 520});
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(assets[1].id) != nullptr; }));
    const QImage image = test::grabWidget(view, QStringLiteral("grid-tiles"));
    EXPECT_FALSE(image.isNull());
}

TEST_F(GridViewTest, ATileIsSoftBelowTheBlurThresholdOrByItsStoredFlag)
{
    QList<Asset> assets = test::viewerAssets(4);
    assets[0].focusScore = 25;
    assets[1].focusScore = 30; // exactly the threshold: not soft
    assets[2].blurry = true;   // not analysed again, but flagged
    assets[3].focusScore = 80;
    assets[3].blurry = true; // a score decides over the flag
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    GridView& view = show(0);
    const QList<bool> expected{true, false, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(view.cellOfTile(assets[i].id)->isSoft, expected[i]) << i;
    s.state->setBlurThreshold(85);
    EXPECT_TRUE(view.cellOfTile(assets[3].id)->isSoft);
}

// A grid 1280 points wide puts its tiles at fractional x. However a tile is drawn and kept, its
// caption shows the glyphs that the text drawn straight onto the screen shows: none loses or gains
// a column of ink.
TEST_F(GridViewTest, CaptionsDrawWholeGlyphsAtEveryColumnOffset)
{
    QList<Asset> assets;
    for (int i = 0; i < 12; ++i)
        assets.append(test::viewerAsset(i, QStringLiteral("DSC_%1.dng").arg(i, 4, 10, QChar(u'0'))));
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    GridView& view = show(0, {1290, 700});
    ASSERT_EQ(view.viewport()->width(), 1280);
    // Dark behind the grid, as the workspace is.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, Qt::black);
    view.setPalette(dark);
    view.setAutoFillBackground(true);
    const int columns = view.gridLayout().columns();
    ASSERT_EQ(columns, 6);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < columns; ++i)
            if (!view.tileThumbnail(assets[i].id))
                return false;
        return true;
    }));
    view.viewport()->repaint();
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QFont font;
    font.setPixelSize(10);
    for (int i = 0; i < columns; ++i) {
        const QRectF tile = *view.tileRectInViewport(assets[i].id);
        const QRectF caption = GridCell{}.layout(tile).caption;
        const QRect band = caption.toAlignedRect().adjusted(-2, 0, 2, 1);
        // The ground right behind the text: the glass plate the caption sits on, beside its first
        // glyph.
        const QRectF text = view.cellOfTile(assets[i].id)->captionTextRect(tile);
        const QRgb background = shown.pixel(QPointF(text.left() - 3, text.center().y()).toPoint());
        QImage direct(shown.size(), QImage::Format_RGB32);
        direct.fill(background);
        {
            QPainter painter(&direct);
            painter.setFont(font);
            painter.setPen(QColor::fromRgbF(1, 1, 1, view.cellOfTile(assets[i].id)->isSelected ? 1 : 0.6f));
            painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, assets[i].filename);
        }
        // The ink of each image's band, and the columns it spans.
        const auto ink = [&](const QImage& image) {
            std::pair<int, int> span{band.right(), band.left()};
            long total = 0;
            for (int x = band.left(); x <= band.right(); ++x)
                for (int y = band.top(); y <= band.bottom(); ++y)
                    if (const int value = qGray(image.pixel(x, y)) - qGray(background); value > 0) {
                        total += value;
                        span = {std::min(span.first, x), std::max(span.second, x)};
                    }
            return std::pair{total, span.second - span.first};
        };
        const auto [shownInk, shownWidth] = ink(shown);
        const auto [directInk, directWidth] = ink(direct);
        ASSERT_GT(directInk, 0);
        // A column of a glyph lost or doubled moves the ink by about one part in a hundred.
        EXPECT_NEAR(double(shownInk), double(directInk), directInk * 0.004) << "column " << i;
        EXPECT_EQ(shownWidth, directWidth) << "column " << i;
    }
}

} // namespace
} // namespace tarvo
