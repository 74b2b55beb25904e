// The derivative files: where they live, and the writers that publish them from a preview image
// that is already decoded (the camera file is never decoded again, the JPEG never read back).
#include "Indexer/DerivativeEncoder.h"
#include "Indexer/Indexer.h"

#include "RAW/PreviewProvider.h"
#include "Store/CacheWriteLease.h"
#include "Store/DerivativeStore.h"

#include <QFileInfo>

namespace tarvo {

QString Indexer::cacheDirectory()
{
    return DerivativeStore::cacheRoot();
}

QString Indexer::cacheDirectory(const QString& assetID)
{
    return DerivativeStore::directory(assetID);
}

QString Indexer::thumbURL(const QString& assetID)
{
    return DerivativeStore::url(assetID, DerivativeKind::thumb256);
}

QString Indexer::gridURL(const QString& assetID)
{
    return DerivativeStore::url(assetID, DerivativeKind::grid512);
}

QString Indexer::previewURL(const QString& assetID)
{
    return DerivativeStore::url(assetID, DerivativeKind::preview1600);
}

bool Indexer::gridExists(const QString& assetID)
{
    // Tests presence only; the file is not opened, so its content is not checked.
    return QFileInfo::exists(gridURL(assetID));
}

void Indexer::writeDerivatives(const QImage& preview, const AssetFileRevision& revision,
                               const TokenMap& tokens)
{
    const QString& id = revision.id;
    // The identifier becomes a folder name, so it is checked before any path is built or lease
    // taken.
    if (!DerivativeStore::isSafeFolderName(id))
        return;
    // One lease covers all three files, and the folder is prepared before the first of them is
    // encoded.
    CacheWriteLease::withLease(id, [&] {
        const QString folder = cacheDirectory(id);
        DerivativeEncoder::prepareFolder(folder);
        auto publishKind = [&](DerivativeKind kind, const std::optional<QImage>& image) {
            // A kind without a picture or a token is passed over, and the result is dropped, so
            // one failed kind does not hold back the next.
            if (const auto token = tokens.find(kind); image && token != tokens.end())
                (void)DerivativeEncoder::publish(*image, folder, token->second);
        };
        // Published at the size it was given; keeping it within the preview limit is up to the
        // caller.
        publishKind(DerivativeKind::preview1600, preview.isNull() ? std::nullopt : std::optional(preview));
        publishKind(DerivativeKind::grid512, PreviewProvider::downscaled(preview, gridMaxPixel));
        publishKind(DerivativeKind::thumb256, PreviewProvider::downscaled(preview, thumbMaxPixel));
    });
}

bool Indexer::writeGrid512(const QImage& preview, const DerivativeWriteToken& token,
                           const std::function<bool()>& shouldContinue)
{
    // The token decides what the commit publishes, so its kind and photo are checked before any
    // work is done.
    if (token.kind != DerivativeKind::grid512 || !DerivativeStore::isSafeFolderName(token.assetID))
        return false;
    if (gridExists(token.assetID))
        return true;
    if (!shouldContinue())
        return false;
    const auto grid = PreviewProvider::downscaled(preview, gridMaxPixel);
    // Without a reduced picture the answer is still true if the grid has appeared since the first
    // look.
    if (!grid)
        return gridExists(token.assetID);
    if (!shouldContinue())
        return false;
    return CacheWriteLease::withLease(token.assetID, [&] {
        const QString folder = cacheDirectory(token.assetID);
        DerivativeEncoder::prepareFolder(folder);
        const auto temporary = DerivativeEncoder::encodeJPEGToTemporary(*grid, folder, jpegQuality);
        if (!temporary)
            return false;
        // Asked again because encoding takes time. No commit will take over the temporary file on
        // this path, so it has to be removed here.
        if (!shouldContinue()) {
            QFile::remove(*temporary);
            return false;
        }
        return DerivativeStore::commit(*temporary, token);
    });
}

} // namespace tarvo
