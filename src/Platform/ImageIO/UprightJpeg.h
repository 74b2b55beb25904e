#pragma once
// A full-size JPEG decoded straight into its upright orientation.
//
// Turning a decoded camera image afterwards reads and writes every pixel once more, with the rows
// a quarter turn reads down far apart: for a 6000 × 4000 photo that pass alone costs about a third
// of the decode. Here each band of 64 rows the decoder completes is turned into its place in the
// upright image by helper threads while the next band decodes, from the cache it was just
// written to, so the photo is upright about when its decode ends. The pixels are exactly those of
// TurboJPEG's full-size decode turned afterwards.

#include "Platform/ImageIO/ImageSource.h"

#include <QByteArray>
#include <QImage>

#include <expected>

namespace tarvo::imageio {

// The JPEG at full size in Format_RGB32, turned upright by the EXIF orientation code (codes
// outside 2 to 8 leave it as stored), in memory from the decode pool. An error when the data
// cannot be decoded this way (not a JPEG, damaged beyond the decoder's warnings, CMYK); callers
// then decode and turn as for any other image.
std::expected<QImage, ImageIOError> decodeJpegUpright(const QByteArray& jpeg, int orientation);

} // namespace tarvo::imageio
