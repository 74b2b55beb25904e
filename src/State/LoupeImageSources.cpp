#include "State/LoupeImageSources.h"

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
            &LoupeImageLoading::decodeFullImage};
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
    if (image.isNull())
        return image;
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // Converted before it is turned, so that the turn runs over 32-bit pixels in one pass; both
    // steps use decode memory, and a bitmap already paintable and upright is used as it is.
    const QImage rendered = imageio::convertedToFormat(image, format);
    if (rendered.isNull())
        return image; // could not render: shown as decoded
    if (orientation < 2 || orientation > 8)
        return rendered;
    const QImage upright = imageio::applyOrientation(rendered, orientation);
    return upright.isNull() ? rendered : upright;
}

std::optional<QImage> crackRawAndScheduleSelfHeal(const QString& url, const AssetFileRevision& expected,
                                                  const SelfHealScheduler& schedule)
{
    // Taken before the file is read: an invalidation during the decode makes this write too old.
    const WriteTokens tokens =
        DerivativeStore::captureWriteTokens(expected.id, expected, replacementInvalidationKinds());
    std::optional<QImage> image = PreviewProvider::thumbnail(url, previewEdge);
    if (!image || image->isNull())
        return std::nullopt;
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

std::optional<QImage> decodePhaseA(const Asset& asset)
{
    const QString preview = DerivativeStore::url(asset.id, DerivativeKind::preview1600);
    const bool exists = DerivativeStore::isSafeFolderName(asset.id) && QFileInfo(preview).isFile();
    if (phaseASource(asset.status, exists, trustsCachedDerivatives(asset)) ==
        LoupePhaseASource::cachedPreview) {
        if (std::optional<QImage> image = PreviewProvider::cachedThumbnail(preview, previewEdge);
            image && !image->isNull()) {
            Indexer::markAccessed(asset.id);
            return image;
        }
    }
    return crackRawAndScheduleSelfHeal(asset.url, asset.fileRevision(), &scheduleSelfHealInBackground);
}

std::optional<QImage> decodeNeighbour(const Asset& asset)
{
    // A provisional neighbour is trusted only while its file still matches, as the current photo is.
    if (!DerivativeStore::isSafeFolderName(asset.id) || !trustsCachedDerivatives(asset))
        return std::nullopt;
    std::optional<QImage> image = PreviewProvider::cachedThumbnail(
        DerivativeStore::url(asset.id, DerivativeKind::preview1600), previewEdge);
    if (!image || image->isNull())
        return std::nullopt;
    return image;
}

ImageLoad decodeFullImage(const QString& path)
{
    std::optional<QImage> image = PreviewProvider::fullImage(path);
    if (!image || image->isNull())
        return ImageLoad::failed(
            {QStringLiteral("The full image of %1 could not be decoded").arg(QFileInfo(path).fileName())});
    return ImageLoad::loaded(std::move(*image));
}

} // namespace LoupeImageLoading

} // namespace tarvo
