#pragma once
// Where the pixels of a zoomable surface come from: the first image of a photo (from the preview
// derivative, or from the camera file's embedded preview, which then re-writes the photo's
// derivatives), a neighbour's preview derivative for the loupe cache, and the full-resolution
// decode with its orientation. Every decode runs off the GUI thread and never throws.

#include "Imaging/ImageLoad.h"
#include "Model/Asset.h"
#include "RAW/ImageError.h"
#include "Store/DerivativeKind.h"
#include "Store/DerivativeWriteToken.h"

#include <QImage>
#include <QString>

#include <expected>
#include <functional>
#include <map>
#include <optional>

namespace tarvo {

// Where the first image comes from when the memory cache has none.
enum class LoupePhaseASource { cachedPreview, raw };

struct LoupeImageSources {
    // The picture, or why there is none.
    using Image = std::expected<QImage, ImageError>;

    std::function<Image(const Asset&)> phaseA;   // at most 1600 px, upright
    std::function<Image(const Asset&)> prefetch; // the preview derivative only
    // Full resolution, upright by the orientation code and paintable, as oriented gives it; failed
    // with the reason when the file yields none.
    std::function<ImageLoad(const QString&, int orientation)> uprightFullImage;

    static LoupeImageSources standard();
};

namespace LoupeImageLoading {

inline constexpr int previewEdge = 1600;

using WriteTokens = std::map<DerivativeKind, DerivativeWriteToken>;
// May run on any thread; must return at once.
using SelfHealScheduler =
    std::function<void(const QImage& image, const AssetFileRevision& revision, const WriteTokens& tokens)>;

// Reload when nothing is loaded or any of identifier, size and modification time (exactly) differs.
bool shouldReload(const std::optional<AssetFileRevision>& loaded, const AssetFileRevision& next);

// The preview derivative only for a ready photo whose derivative exists and is trusted.
LoupePhaseASource phaseASource(AssetStatus status, bool previewExists, bool trustCachedDerivatives);

// Not provisional, or provisional while its file still matches the recorded revision.
bool trustsCachedDerivatives(const Asset& asset);

// The image turned upright by an EXIF orientation code (codes outside 2 to 8 leave it as decoded),
// in the format the surface paints fastest (a decoded bitmap already in it is shared, not copied).
QImage oriented(const QImage& image, int orientation);

// Decodes the camera file's embedded preview at 1600 px and hands it, with write tokens captured
// before the file was read, to `schedule` so the photo's three derivatives are written again.
// Nothing is scheduled when the file yields no image; the decoder's reason is returned instead.
LoupeImageSources::Image crackRawAndScheduleSelfHeal(const QString& url, const AssetFileRevision& expected,
                                                     const SelfHealScheduler& schedule);
// Writes the derivatives in a background task at low priority.
void scheduleSelfHealInBackground(const QImage& image, const AssetFileRevision& revision,
                                  const WriteTokens& tokens);

// The standard decodes behind LoupeImageSources::standard().
LoupeImageSources::Image decodePhaseA(const Asset& asset);
LoupeImageSources::Image decodeNeighbour(const Asset& asset);
// The full-resolution decode of the camera file at `path`, turned upright by `orientation` as
// oriented does; a JPEG is turned as it decodes.
ImageLoad decodeUprightFullImage(const QString& path, int orientation);

} // namespace LoupeImageLoading

} // namespace tarvo
