// Indexing one photo: the camera file is opened once and serves both the capture metadata and
// the preview image; grid, thumbnail and all analysis come from that one image in memory, decoded
// once at the smallest scale that covers the preview.
#include "Indexer/DerivativeEncoder.h"
#include "Indexer/Indexer.h"
#include "Indexer/PreviewPlanes.h"

#include "Analysis/Phash.h"
#include "Analysis/Sharpness.h"
#include "Analysis/SubjectRegion.h"
#include "Localization/L10n.h"
#include "RAW/PreviewProvider.h"
#include "Store/CacheWriteLease.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Store/IdentityTypes.h"

#include <QFileInfo>

namespace tarvo {

namespace {

void copyCaptureMetadata(Asset& record, const ExifInfo& exif)
{
    record.make = exif.make;
    record.model = exif.model;
    record.lens = exif.lens;
    record.iso = exif.iso;
    record.fNumber = exif.fNumber;
    record.exposureTime = exif.exposureTime;
    record.focalLength = exif.focalLength;
    record.captureTime = exif.captureTime;
    record.pixelWidth = exif.pixelWidth;
    record.pixelHeight = exif.pixelHeight;
    record.orientation = exif.orientation;
}

void analyse(Asset& record, const std::optional<QImage>& preview)
{
    if (!preview) {
        record.focusScore = std::nullopt;
        record.regionScore = std::nullopt;
        record.phash = std::nullopt;
        record.blurry = false;
        return;
    }
    const ImageDims dims{preview->width(), preview->height()};
    // Waiting blocks this worker only: the saliency requests run on their own pool.
    const auto objects = SubjectRegion::salientObjects(*preview).result();
    std::optional<QRectF> region = SubjectRegion::pixelRect(objects, dims);
    if (!region)
        region = SubjectRegion::centerRegion(dims);
    const SharpnessResult sharpness =
        Sharpness::computeSharpness(*preview, region, Sharpness::blurThresholdRaw);
    record.focusScore = sharpness.focusScore;
    record.regionScore = sharpness.regionScore;
    record.blurry = sharpness.blurry;
    record.phash = Phash::dhash(*preview);
}

} // namespace

Asset Indexer::process(const Asset& input, Database& database)
{
    Asset record = input;
    const AssetFileRevision revision = input.fileRevision();
    const bool wasReady = input.status == AssetStatus::ready;
    const QString& id = input.id;

    // Files of an earlier revision go first; a "ready" photo keeps its files until new ones
    // replace them at commit.
    if (!wasReady)
        DerivativeStore::invalidate(id, replacementInvalidationKinds());
    const TokenMap tokens = DerivativeStore::captureWriteTokens(id, revision, replacementInvalidationKinds());

    const auto source = PreviewProvider::makeSource(input.url);
    if (source)
        copyCaptureMetadata(record, PreviewProvider::readExif(*source));
    else if (!wasReady)
        copyCaptureMetadata(record, ExifInfo{});
    // else: a "ready" photo whose file cannot be opened right now (permissions, I/O) keeps the
    // metadata it was indexed with; the capture time drives the capture sort and the scenes.

    const bool writable = DerivativeStore::isSafeFolderName(id);
    bool published[3] = {false, false, false}; // thumb, grid, preview in DerivativeKind order
    std::optional<QImage> preview;             // what the analysis reads: the upright preview, or its luma
    CacheWriteLease::acquire(id);
    const QString folder = cacheDirectory(id);
    if (writable)
        DerivativeEncoder::prepareFolder(folder);
    auto publishKind = [&](DerivativeKind kind, const auto& pixels) {
        const auto token = tokens.find(kind);
        published[static_cast<int>(kind)] =
            writable && token != tokens.end() && DerivativeEncoder::publish(pixels, folder, token->second);
    };
    if (!source) {
        // Nothing to decode: the derivatives a "ready" photo has stay as they are.
    } else if (const auto decoded = PreviewProvider::thumbnailPlanes(*source, previewMaxPixel)) {
        // The usual camera file: its JPEG decoded once to planes, each derivative reduced from the
        // one before and encoded without a colour conversion either way.
        const imageio::YCbCrPlanes upright =
            PreviewPlanes::oriented(PreviewPlanes::reduced420(*decoded, previewMaxPixel),
                                    PreviewProvider::displayOrientation(*source));
        const imageio::YCbCrPlanes grid = PreviewPlanes::reduced420(upright, gridMaxPixel);
        publishKind(DerivativeKind::preview1600, upright);
        publishKind(DerivativeKind::grid512, grid);
        publishKind(DerivativeKind::thumb256, PreviewPlanes::reduced420(grid, thumbMaxPixel));
        preview = upright.y;
    } else if (auto made = PreviewProvider::thumbnail(*source, previewMaxPixel)) {
        preview = std::move(*made);
        publishKind(DerivativeKind::preview1600, *preview);
        if (const auto grid = PreviewProvider::downscaled(*preview, gridMaxPixel))
            publishKind(DerivativeKind::grid512, *grid);
        if (const auto thumb = PreviewProvider::downscaled(*preview, thumbMaxPixel))
            publishKind(DerivativeKind::thumb256, *thumb);
    }

    auto present = [&](DerivativeKind kind) {
        return published[static_cast<int>(kind)] ||
               (writable && QFileInfo::exists(DerivativeStore::url(id, kind)));
    };
    record.hasPreview = present(DerivativeKind::preview1600);
    record.hasThumb = present(DerivativeKind::thumb256);
    record.hasGrid = present(DerivativeKind::grid512);

    // A quarantined photo keeps no derivatives (the store takes none for its identifier): its
    // decoded preview makes it ready all the same, and it is shown from its camera file.
    const bool decodedWithoutFiles = IdentityCatalogID::isQuarantined(id) && preview.has_value();
    bool failed = false;
    if (published[static_cast<int>(DerivativeKind::preview1600)] ||
        published[static_cast<int>(DerivativeKind::thumb256)] || decodedWithoutFiles) {
        record.status = AssetStatus::ready;
        record.error = std::nullopt;
    } else if (!wasReady) {
        failed = true;
        record.status = AssetStatus::error;
        record.error =
            L10n::trf(QStringLiteral("Could not decode %@ — no embedded preview / unsupported RAW."),
                      {input.filename}, "Indexer asset error");
    }

    if (!input.focusScore)
        analyse(record, preview);

    if (const auto saved = database.saveIndexResult(record); !saved && !failed)
        record.error = L10n::trf(QStringLiteral("Indexed, but failed to persist: %@"), {saved.error().what()},
                                 "Indexer asset error");

    CacheWriteLease::release(id);
    return record;
}

} // namespace tarvo
