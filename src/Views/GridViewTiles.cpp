// The tiles on screen: which exist, their thumbnail loads, and the fitted pictures kept for the
// tiles that left the screen.
#include "Views/GridView.h"

#include "Imaging/ThumbnailCache.h"
#include "State/AppState.h"
#include "State/GridInputRecorder.h"

#include <QSet>
#include <algorithm>

namespace tarvo {

QStringList GridView::liveTileIDs() const
{
    return m_live.keys();
}

std::optional<ImageLoad> GridView::tileLoad(const QString& tileID) const
{
    const auto found = m_live.constFind(tileID);
    if (found == m_live.cend())
        return std::nullopt;
    return found->load;
}

const QImage* GridView::tileThumbnail(const QString& tileID) const
{
    const auto found = m_live.constFind(tileID);
    if (found == m_live.cend() || !found->thumb)
        return nullptr;
    return &*found->thumb;
}

void GridView::syncLiveTiles()
{
    QSet<QString> onScreen;
    if (m_content == Content::grid && isVisible()) {
        const double top = scrollY();
        const auto [first, end] = m_layout.tilesIn(top, top + viewport()->height());
        for (int i = first, shown = std::min(end, tileCount()); i < shown; ++i) {
            const DisplayItem& item = tileAt(i);
            const Asset& asset = item.asset();
            const QString id = item.id();
            onScreen.insert(id);
            const GridTileLoadID key{asset.fileRevision(), m_state.gridDerivativeEpoch().value(asset.id, 0)};
            auto it = m_live.find(id);
            if (it == m_live.end()) {
                it = m_live.insert(id, GridLiveTile{});
                it->assetID = asset.id;
                it->key = key;
                Q_EMIT tileShown(asset.id);
                startLoad(id, *it, asset);
            } else if (it->key != key) {
                // A new revision or a rewritten derivative: load again, keeping the old picture
                // on screen until the new one arrives.
                it->stop.request_stop();
                if (it->assetID != asset.id) {
                    Q_EMIT tileHidden(it->assetID);
                    Q_EMIT tileShown(asset.id);
                }
                it->assetID = asset.id;
                it->key = key;
                startLoad(id, *it, asset);
            }
            if (GridInputRecorder::isArmed())
                reportCell(id, *it, m_state.navigation().isDisplayItemActive(item));
        }
    }
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (onScreen.contains(it.key())) {
            ++it;
            continue;
        }
        // Off screen: the load is withdrawn and whatever it still delivers is dropped.
        it->stop.request_stop();
        rememberFitted(it.key(), *it);
        const QString assetID = it->assetID;
        it = m_live.erase(it);
        Q_EMIT tileHidden(assetID);
    }
    updateSpinner();
    prepareTiles();
}

void GridView::startLoad(const QString& tileID, GridLiveTile& tile, const Asset& asset)
{
    tile.stop = std::stop_source();
    tile.loadToken = m_loads.bump();
    tile.load = {};
    const std::uint64_t token = tile.loadToken;
    QFuture<ThumbnailCache::Result> future =
        m_thumbnails.thumbnail(asset, GridCell::thumbnailMaxPixel, tile.stop.get_token());
    if (future.isFinished()) {
        // A cached thumbnail: shown in this very pass, without a placeholder in between.
        deliverThumbnail(tileID, token, future.result());
        return;
    }
    future.then(this, [this, tileID, token](ThumbnailCache::Result image) {
        deliverThumbnail(tileID, token, std::move(image));
    });
}

void GridView::deliverThumbnail(const QString& tileID, std::uint64_t token, ImageLoad result)
{
    const auto it = m_live.find(tileID);
    if (it == m_live.end() || it->loadToken != token)
        return; // the tile left the screen, or a newer load replaced this one
    it->load = std::move(result);
    if (it->load.isPending())
        return; // withdrawn: keeps what it shows, the last picture or the placeholder
    if (it->load.isFailed()) {
        // No picture can be read for the photo now (its file is gone or damaged): an earlier
        // picture no longer stands for it, and the tile shows that it cannot be loaded.
        it->thumb.reset();
        it->scaled = QImage();
        it->rendered = {};
        m_fitted.remove(tileID);
    } else {
        it->thumb = it->load.image();
        it->scaled = QImage();
        it->rendered = {};
        restoreFitted(tileID, *it);
    }
    if (GridInputRecorder::isArmed())
        if (const std::optional<int> index = indexOfTile(tileID))
            reportCell(tileID, *it, m_state.navigation().isDisplayItemActive(tileAt(*index)));
    if (const std::optional<QRectF> rect = tileRectInViewport(tileID))
        viewport()->update(rect->adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).toAlignedRect());
    updateSpinner();
}

void GridView::rememberFitted(const QString& tileID, const GridLiveTile& tile)
{
    if (tile.scaled.isNull() || !tile.thumb || tile.scaledFrom != tile.thumb->cacheKey())
        return;
    auto kept = std::make_unique<FittedPicture>();
    kept->thumbKey = tile.scaledFrom;
    kept->frame = tile.scaledFor;
    kept->picture = tile.scaled;
    kept->rendered = tile.rendered;
    const qsizetype bytes = kept->picture.sizeInBytes() + kept->rendered.image.sizeInBytes();
    m_fitted.insert(tileID, kept.release(), bytes);
}

void GridView::restoreFitted(const QString& tileID, GridLiveTile& tile)
{
    // Taken out either way: a picture made from another thumbnail is stale for good.
    const std::unique_ptr<FittedPicture> kept(m_fitted.take(tileID));
    if (!kept || !tile.thumb || kept->thumbKey != tile.thumb->cacheKey())
        return;
    tile.scaled = kept->picture;
    tile.scaledFor = kept->frame;
    tile.scaledFrom = kept->thumbKey;
    // Drawn from this very picture; painting compares its cell before copying it.
    tile.rendered = kept->rendered;
}

void GridView::reportCell(const QString& /*tileID*/, GridLiveTile& tile, bool isActive)
{
    const bool hasImage = tile.thumb.has_value();
    if (tile.reported && tile.reportedActive == isActive && tile.reportedHasImage == hasImage)
        return;
    tile.reported = true;
    tile.reportedActive = isActive;
    tile.reportedHasImage = hasImage;
    GridInputRecorder::note(GridInputRecorder::Cell{tile.assetID, isActive, hasImage});
}

void GridView::updateSpinner()
{
    bool waiting = false;
    for (const GridLiveTile& tile : std::as_const(m_live))
        if (!tile.thumb && !tile.load.isFailed()) {
            waiting = true;
            break;
        }
    if (waiting && !m_spinnerTimer.isActive())
        m_spinnerTimer.start();
    else if (!waiting)
        m_spinnerTimer.stop();
}

} // namespace tarvo
