#pragma once
// A JPEG's own luma and chroma planes, decoded without the colour conversion and chroma
// upsampling that an RGB decode adds: the cheap input for a caller that reduces the picture and
// encodes it as JPEG again (the indexer's derivatives), where those steps would only be undone.

#include <QByteArray>
#include <QImage>

#include <optional>

namespace tarvo::imageio {

// Y, Cb and Cr as 8-bit grey images (full-range BT.601, as JPEG stores them); the chroma planes
// at the JPEG's own chroma resolution, which may be lower than the luma's.
struct YCbCrPlanes {
    QImage y;
    QImage cb;
    QImage cr;
};

// Decodes at the same DCT scale as decodeJpegCovering. Nothing for a JPEG that is not stored as
// YCbCr colour (grey, CMYK, YCCK) or cannot be decoded: the caller then decodes it to RGB.
// Warnings about slightly damaged data keep the decoded planes, as the RGB decode does.
//
// The planes live in memory kept per thread and reused by the next decode on that thread once
// every image sharing them is gone, so a worker decoding photo after photo of one size maps no
// fresh pages.
std::optional<YCbCrPlanes> decodeJpegPlanesCovering(const QByteArray& jpeg, int minLongEdge);

} // namespace tarvo::imageio
