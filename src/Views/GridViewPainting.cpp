// Painting the grid: the scene headers, and each visible tile, drawn once into an image of its own
// and copied from then on while its cell stays the same.
#include "Views/GridView.h"

#include "Views/ChromeEnvironment.h"
#include "Views/ChromeSurface.h"
#include "Views/GridFitBatch.h"
#include "Views/GridTilePicture.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

QFont headerFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

const QFont& titleFont()
{
    static const QFont font = headerFont(13, QFont::DemiBold);
    return font;
}

const QFont& countFont()
{
    static const QFont font = headerFont(11, QFont::Medium);
    return font;
}

// The header's count is drawn no fainter than this: the white at 45% it would have reads at less
// than 4.5:1 even on the glass behind it.
constexpr double headerCountOpacity = 0.62;

// Texts over the workspace's backdrop sit on a small plate of the chrome's dark glass: the
// backdrop is the blurred photo, and over a bright sky or a white wall white text would not read.
void paintTextGlass(QPainter& painter, const QRectF& text)
{
    if (text.isEmpty())
        return;
    const QRectF plate = text.adjusted(-6, -1, 6, 1);
    QPainterPath path;
    path.addRoundedRect(plate, plate.height() / 2, plate.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    ChromeGlass::paint(painter, path, ChromeInk::onDark);
    painter.restore();
}

} // namespace

double GridView::headerHeight()
{
    return 10 + std::ceil(QFontMetricsF(titleFont()).height()) + 2;
}

void GridView::paintEvent(QPaintEvent* event)
{
    if (m_content != Content::grid)
        return;
    QPainter painter(viewport());
    const double top = scrollY();
    const QRectF dirty = event->rect();
    const auto [firstRow, endRow] = m_layout.rowsIn(top + dirty.top(), top + dirty.bottom() + 1);
    const bool noColor = ChromeAccessibility::shared().differentiateWithoutColor();
    const qreal dpr = viewport()->devicePixelRatioF();
    // The tiles the grid started drawing when it learnt what this screen shows, else those in
    // `dirty` now.
    std::unique_ptr<GridFitBatch> prepared = std::move(m_prepared);
    if (prepared && !prepared->drawsFor(dpr, noColor))
        prepared.reset();
    GridFitBatch here(dpr, noColor, &GridView::renderTile);
    if (!prepared) {
        addTiles(here, firstRow, endRow, dirty);
        here.start(m_fitPool);
    }
    GridFitBatch& fits = prepared ? *prepared : here;
    const int tiles = tileCount(); // a photo may have left since the layout was built
    for (int r = firstRow; r < endRow; ++r) {
        const GridViewLayout::Row& row = m_layout.rows()[size_t(r)];
        if (row.header) {
            paintHeader(painter, row.section);
            continue;
        }
        for (int i = row.firstTile, rowEnd = std::min(row.firstTile + row.tileCount, tiles); i < rowEnd;
             ++i) {
            const QRectF rect = viewportRect(m_layout.tileRect(i));
            if (!rect.adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).intersects(dirty))
                continue;
            const DisplayItem& item = tileAt(i);
            GridCell cell = cellFor(item);
            paintTextGlass(painter, cell.captionTextRect(rect));
            const auto live = m_live.find(item.id());
            if (live == m_live.end() || !live->thumb) {
                // The placeholder turns until the load gives up; then the tile shows it cannot load.
                cell.cannotLoad = live != m_live.end() && live->load.isFailed();
                cell.paint(painter, rect, nullptr, noColor, m_spinnerPhase);
                continue;
            }
            // A tile with its picture is drawn once into an image of its own and copied from
            // then on, until the cell changes: an unchanged cell needs no redraw.
            GridLiveTile& tile = *live;
            const TilePlacement place = placement(rect, dpr);
            if (!tile.rendered.shows(cell, place.size, place.phase, dpr, noColor) &&
                !fits.deliver(item.id(), tile, cell, place.size, place.phase)) {
                if (tile.needsFit(place.frame, dpr)) {
                    tile.scaled = GridTilePicture::fitted(*tile.thumb, place.frame, dpr);
                    tile.scaledFor = place.frame;
                    tile.scaledFrom = tile.thumb->cacheKey();
                }
                tile.rendered = {renderTile(cell, place.size, tile.scaled.isNull() ? nullptr : &tile.scaled,
                                            noColor, dpr, place.phase),
                                 cell, place.size, place.phase, noColor};
            }
            painter.drawImage(place.pixel / dpr, tile.rendered.image);
        }
    }
}

GridView::HeaderTexts GridView::headerTexts(int section) const
{
    const QRectF line = viewportRect(m_layout.headerRect(section)).adjusted(0, 10, 0, -2);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF countMetrics(countFont());
    HeaderTexts texts;
    texts.count = headerCountText(section);
    const double countWidth = countMetrics.horizontalAdvance(texts.count);
    texts.title = titleMetrics.elidedText(sceneHeaderTitle(m_sections[section]), Qt::ElideRight,
                                          std::max(line.width() - countWidth - 8, 0.0));
    // Both on the title's first baseline.
    const double baseline = line.top() + titleMetrics.ascent();
    texts.titleRect =
        QRectF(line.left(), line.top(), titleMetrics.horizontalAdvance(texts.title), titleMetrics.height());
    texts.countRect = QRectF(line.right() - countWidth, baseline - countMetrics.ascent(), countWidth,
                             countMetrics.height());
    return texts;
}

void GridView::paintHeader(QPainter& painter, int section)
{
    const HeaderTexts texts = headerTexts(section);
    for (const QRectF& text : {texts.titleRect, texts.countRect})
        paintTextGlass(painter, text);
    painter.setFont(countFont());
    painter.setPen(QColor::fromRgbF(1, 1, 1, float(headerCountOpacity)));
    painter.drawText(texts.countRect, Qt::AlignLeft | Qt::AlignTop, texts.count);
    painter.setFont(titleFont());
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.78f));
    painter.drawText(texts.titleRect, Qt::AlignLeft | Qt::AlignTop, texts.title);
}

GridView::TilePlacement GridView::placement(const QRectF& rect, qreal dpr)
{
    const QPointF origin = (rect.topLeft() - QPointF(tileMargin, tileMargin)) * dpr;
    const QPointF pixel(std::floor(origin.x()), std::floor(origin.y()));
    return {rect.size(), QSizeF(rect.width(), rect.width() / GridCell::aspectRatio), pixel, origin - pixel};
}

void GridView::prepareTiles()
{
    m_prepared.reset(); // tiles of an earlier screen no thread has taken are not drawn
    if (m_content != Content::grid || !isVisible())
        return;
    const double top = scrollY();
    const auto [firstRow, endRow] = m_layout.rowsIn(top, top + viewport()->height());
    auto batch = std::make_unique<GridFitBatch>(viewport()->devicePixelRatioF(),
                                                ChromeAccessibility::shared().differentiateWithoutColor(),
                                                &GridView::renderTile);
    addTiles(*batch, firstRow, endRow, QRectF(viewport()->rect()));
    if (batch->isEmpty())
        return;
    batch->start(m_fitPool);
    m_prepared = std::move(batch);
}

void GridView::addTiles(GridFitBatch& batch, int firstRow, int endRow, const QRectF& dirty)
{
    const qreal dpr = viewport()->devicePixelRatioF();
    const bool noColor = ChromeAccessibility::shared().differentiateWithoutColor();
    const int tiles = tileCount(); // a photo may have left since the layout was built
    for (int r = firstRow; r < endRow; ++r) {
        const GridViewLayout::Row& row = m_layout.rows()[size_t(r)];
        if (row.header)
            continue;
        for (int i = row.firstTile, rowEnd = std::min(row.firstTile + row.tileCount, tiles); i < rowEnd;
             ++i) {
            const QRectF rect = viewportRect(m_layout.tileRect(i));
            if (!rect.adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).intersects(dirty))
                continue;
            const DisplayItem& item = tileAt(i);
            const auto live = m_live.find(item.id());
            if (live == m_live.end() || !live->thumb)
                continue;
            const TilePlacement place = placement(rect, dpr);
            const GridCell cell = cellFor(item);
            if (!live->rendered.shows(cell, place.size, place.phase, dpr, noColor))
                batch.add(item.id(), *live, cell, place.size, place.phase, place.frame);
        }
    }
}

QImage GridView::renderTile(const GridCell& cell, QSizeF size, const QImage* picture, bool noColor, qreal dpr,
                            QPointF phase)
{
    // Room around the tile for the ring, centred on the frame's outline, and its shadow, and for
    // the fraction of a pixel the tile starts at.
    const QSizeF outer = (size + QSizeF(2 * tileMargin, 2 * tileMargin)) * dpr;
    QImage image(int(std::ceil(outer.width() + phase.x())), int(std::ceil(outer.height() + phase.y())),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    cell.paint(painter, QRectF(QPointF(tileMargin, tileMargin) + phase / dpr, size), picture, noColor, 0,
               true);
    return image;
}

} // namespace tarvo
