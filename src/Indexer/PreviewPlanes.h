#pragma once
// A photo's preview kept as the JPEG planes it was decoded to: reduced and turned upright plane by
// plane, so the derivatives are encoded straight from them (no colour conversion either way) and
// the analysis reads the luma plane as its grey picture.

#include "Platform/ImageIO/JpegPlanes.h"

namespace tarvo::PreviewPlanes {

// The planes reduced by area averaging so that the luma's long edge is at most `maxEdge`, with the
// chroma at half the luma's size each way, rounded up (4:2:0), whatever its resolution was.
imageio::YCbCrPlanes reduced420(const imageio::YCbCrPlanes& planes, int maxEdge);

// Every plane turned upright by an EXIF/TIFF orientation code; codes outside 2 to 8 change nothing.
imageio::YCbCrPlanes oriented(const imageio::YCbCrPlanes& planes, int orientation);

// True when the planes are 4:2:0 as reduced420 makes them.
bool isFourTwoZero(const imageio::YCbCrPlanes& planes);

} // namespace tarvo::PreviewPlanes
