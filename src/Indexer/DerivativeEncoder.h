#pragma once
// The JPEG encoder shared by every derivative writer of the indexer: an image becomes a hidden
// temporary file in the photo's derivative folder, which only the derivative store's commit
// turns into a derivative.

#include "Platform/ImageIO/JpegPlanes.h"
#include "Store/DerivativeWriteToken.h"

#include <QImage>
#include <QString>

#include <expected>
#include <optional>

namespace tarvo::DerivativeEncoder {

// Prepares the derivative root and creates `folder` with its parents (a failure there is left
// to the write that follows), then writes ".tmp-<uuid>.jpg" into it owner-only, never through a
// symbolic link, holding only the pixels at the given quality: no camera metadata, no
// orientation, no embedded thumbnail. Nothing, and no file left behind, when any step fails.
std::optional<QString> encodeJPEGToTemporary(const QImage& image, const QString& folder, double quality);
// The same from 4:2:0 planes (see PreviewPlanes), encoded as they stand.
std::optional<QString> encodeJPEGToTemporary(const imageio::YCbCrPlanes& planes, const QString& folder,
                                             double quality);

// Encodes at the writers' quality and commits with the token; the commit's answer, or the error
// number (errno) of a temporary file the disk would not take (full, failing), which says nothing
// about the photo. A refused commit removes its temporary file.
std::expected<bool, int> publish(const QImage& image, const QString& folder,
                                 const DerivativeWriteToken& token);
std::expected<bool, int> publish(const imageio::YCbCrPlanes& planes, const QString& folder,
                                 const DerivativeWriteToken& token);

// Creates the photo's folder once the store agrees the root may be written; errors ignored.
void prepareFolder(const QString& folder);

} // namespace tarvo::DerivativeEncoder
