/*
 * Resizes, turns and checks the Y, Cb and Cr planes separately, with one chroma rounding rule
 * shared by the reduction and the check.
 */
#include "Indexer/PreviewPlanes.h"

#include "Platform/ImageIO/AreaAveraging.h"
#include "Platform/ImageIO/ImageTransforms.h"

namespace tarvo::PreviewPlanes {

namespace {

QSize chromaOf(QSize luma)
{
    // Adding 1 before halving keeps a chroma sample for an odd last column or row: 683 gives 342,
    // and 1 gives 1, not 0.
    return {(luma.width() + 1) / 2, (luma.height() + 1) / 2};
}

QImage fitted(const QImage& plane, QSize size)
{
    return plane.size() == size ? plane : imageio::areaAveraged(plane, size);
}

} // namespace

imageio::YCbCrPlanes reduced420(const imageio::YCbCrPlanes& planes, int maxEdge)
{
    const QSize luma = imageio::sizeFitting(planes.y.size(), maxEdge);
    const QSize chroma = chromaOf(luma);
    return {fitted(planes.y, luma), fitted(planes.cb, chroma), fitted(planes.cr, chroma)};
}

imageio::YCbCrPlanes oriented(const imageio::YCbCrPlanes& planes, int orientation)
{
    // All three planes take the same code, so a quarter turn swaps every width and height together
    // and 4:2:0 sizes still match.
    return {imageio::applyOrientation(planes.y, orientation),
            imageio::applyOrientation(planes.cb, orientation),
            imageio::applyOrientation(planes.cr, orientation)};
}

bool isFourTwoZero(const imageio::YCbCrPlanes& planes)
{
    const QSize chroma = chromaOf(planes.y.size());
    return !planes.y.isNull() && planes.cb.size() == chroma && planes.cr.size() == chroma &&
           planes.y.format() == QImage::Format_Grayscale8 &&
           planes.cb.format() == QImage::Format_Grayscale8 && planes.cr.format() == QImage::Format_Grayscale8;
}

} // namespace tarvo::PreviewPlanes
