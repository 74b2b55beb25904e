#pragma once
// JPEG decoding through TurboJPEG, with DCT-domain scaling at 1/2, 1/4 and 1/8.

#include "Platform/ImageIO/ImageSource.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <expected>
#include <memory>
#include <optional>

namespace tarvo::imageio {

// A TurboJPEG compressor or decompressor (from tjInitCompress or tjInitDecompress), destroyed
// with its owner; empty when TurboJPEG could not make one.
struct TurboHandleCloser {
    void operator()(void* handle) const;
};
using TurboHandle = std::unique_ptr<void, TurboHandleCloser>;

// Width and height from the JPEG's frame header; nothing when it is not a readable JPEG.
std::optional<QSize> jpegSize(const QByteArray& jpeg);

// The largest of 8, 4, 2, 1 at which a JPEG of `size` still decodes to at least `minLongEdge`
// on its long edge (1 when minLongEdge < 1).
int jpegFactorKeeping(QSize size, int minLongEdge);

// Decodes at 1/factor per side (factor 1, 2, 4 or 8; others are taken as 1). Warnings about
// truncated or slightly damaged data keep the decoded image, as viewers do.
std::expected<QImage, ImageIOError> decodeJpeg(const QByteArray& jpeg, int factor);

// The size a JPEG of `size` decodes to at the smallest of the decoder's DCT scales (eighths, at
// most 1) whose long edge still reaches `minLongEdge`; the full size when none is smaller or
// minLongEdge < 1. The DCT scale is the cheap reduction: fewer pixels to transform and convert,
// and less left for the resampling that follows.
QSize jpegSizeCovering(QSize size, int minLongEdge);

// Decodes at the scale of jpegSizeCovering, as decodeJpeg does otherwise.
std::expected<QImage, ImageIOError> decodeJpegCovering(const QByteArray& jpeg, int minLongEdge);

} // namespace tarvo::imageio
