#include "Imaging/LoupeImageSources.h"

#include "Indexer/Indexer.h"
#include "Platform/ImageIO/ImageTransforms.h"
#include "RAW/PreviewProvider.h"
#include "Store/DerivativeStore.h"

#include <QFileInfo>
#include <QThreadPool>

namespace tarvo {

LoupeImageSources LoupeImageSources::standard()
{
    return {&LoupeImageLoading::decodePhaseA, &LoupeImageLoading::decodeNeighbour,
            &LoupeImageLoading::decodeUprightFullImage};
}

namespace LoupeImageLoading {

bool shouldReload(const std::optional<AssetFileRevision>& loaded, const AssetFileRevision& next)
{
    return !loaded || loaded->id != next.id || loaded->size != next.size || loaded->mtimeMs != next.mtimeMs;
}

LoupePhaseASource phaseASource(AssetStatus status, bool previewExists, bool trustCachedDerivatives)
{
    return status == AssetStatus::ready && previewExists && trustCachedDerivatives
               ? LoupePhaseASource::cachedPreview
               : LoupePhaseASource::raw;
}

bool trustsCachedDerivatives(const Asset& asset)
{
    return !asset.isProvisional || Asset::diskRevisionMatches(asset.url, asset.fileRevision());
}

QImage oriented(const QImage& image, int orientation)
{
    return imageio::paintableUpright(image, orientation);
}

LoupeImageSources::Image crackRawAndScheduleSelfHeal(const QString& url, const AssetFileRevision& expected,
                                                     const SelfHealScheduler& schedule)
{
    // Taken before the file is read: an invalidation during the decode makes this write too old.
    const WriteTokens tokens =
        DerivativeStore::captureWriteTokens(expected.id, expected, replacementInvalidationKinds());
    LoupeImageSources::Image image = PreviewProvider::thumbnail(url, previewEdge);
    if (!image)
        return image;
    if (schedule)
        schedule(*image, expected, tokens);
    return image;
}

void scheduleSelfHealInBackground(const QImage& image, const AssetFileRevision& revision,
                                  const WriteTokens& tokens)
{
    // A decode that finishes while the process is ending finds the global pool gone; the next
    // indexing of the photo writes its derivatives instead.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool)
        return;
    pool->start([image, revision, tokens] { Indexer::writeDerivatives(image, revision, tokens); }, 0);
}

LoupeImageSources::Image decodePhaseA(const Asset& asset)
{
    // A preview that is no regular file inside the cache is never read; one cut short is not
    // shown: either way the camera file's preview is shown and the derivatives are written anew.
    const std::optional<QByteArray> preview =
        asset.status == AssetStatus::ready ? DerivativeStore::read(asset.id, DerivativeKind::preview1600)
                                           : std::nullopt;
    if (phaseASource(asset.status, preview.has_value(), trustsCachedDerivatives(asset)) ==
        LoupePhaseASource::cachedPreview) {
        if (LoupeImageSources::Image image = PreviewProvider::cachedThumbnail(*preview, previewEdge)) {
            Indexer::markAccessed(asset.id);
            return image;
        }
    }
    return crackRawAndScheduleSelfHeal(asset.url, asset.fileRevision(), &scheduleSelfHealInBackground);
}

LoupeImageSources::Image decodeNeighbour(const Asset& asset)
{
    // A provisional neighbour is trusted only while its file still matches, as the current photo is.
    const std::optional<QByteArray> preview =
        trustsCachedDerivatives(asset) ? DerivativeStore::read(asset.id, DerivativeKind::preview1600)
                                       : std::nullopt;
    if (!preview)
        return std::unexpected(
            ImageError{ImageError::Code::noPreview, QStringLiteral("no trusted preview derivative")});
    return PreviewProvider::cachedThumbnail(*preview, previewEdge);
}

ImageLoad decodeUprightFullImage(const QString& path, int orientation)
{
    std::expected<QImage, ImageError> image = PreviewProvider::fullImage(path, orientation);
    if (!image)
        return ImageLoad::failed(
            {QStringLiteral("The full image of %1 could not be decoded").arg(QFileInfo(path).fileName()),
             image.error()});
    return ImageLoad::loaded(std::move(*image));
}

} // namespace LoupeImageLoading

} // namespace tarvo
