#include "Platform/ImageIO/JpegPlanes.h"

#include "Platform/ImageIO/ImageTransforms.h"
#include "Platform/ImageIO/JpegCodec.h"

#include <turbojpeg.h>

#include <array>

namespace tarvo::imageio {

namespace {

// The plane of this size kept from the last decode on this thread when nothing else holds it any
// more, else a new one that is kept instead.
QImage& reusedPlane(QImage& kept, int width, int height)
{
    if (kept.width() != width || kept.height() != height || !kept.isDetached())
        kept = QImage(width, height, QImage::Format_Grayscale8);
    return kept;
}

// The top left width x height of `plane`, sharing its pixels and keeping it alive: the decoder's
// luma plane is padded to whole chroma samples, one row or column more than the picture's.
QImage cropped(const QImage& plane, int width, int height)
{
    if (plane.width() == width && plane.height() == height)
        return plane;
    auto* owner = new QImage(plane);
    return QImage(
        owner->constBits(), width, height, owner->bytesPerLine(), plane.format(),
        [](void* info) { delete static_cast<QImage*>(info); }, owner);
}

} // namespace

std::optional<YCbCrPlanes> decodeJpegPlanesCovering(const QByteArray& jpeg, int minLongEdge)
{
    // One decompressor per thread: it is set up once instead of for every photo.
    thread_local const TurboHandle decompressor(tjInitDecompress());
    thread_local std::array<QImage, 3> kept;
    tjhandle handle = decompressor.get();
    if (!handle || jpeg.isEmpty())
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto length = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, length, &width, &height, &subsampling, &colorspace) != 0 ||
        colorspace != TJCS_YCbCr || subsampling == TJSAMP_GRAY || subsampling < 0 || width < 1 || height < 1)
        return std::nullopt;
    const QSize scaled = jpegSizeCovering(QSize(width, height), minLongEdge);
    if (qint64(scaled.width()) * scaled.height() > maximumDecodedPixels)
        return std::nullopt;

    std::array<unsigned char*, 3> planes{};
    std::array<int, 3> strides{};
    for (int i = 0; i < 3; ++i) {
        const int planeWidth = tjPlaneWidth(i, scaled.width(), subsampling);
        const int planeHeight = tjPlaneHeight(i, scaled.height(), subsampling);
        if (planeWidth < 1 || planeHeight < 1)
            return std::nullopt;
        QImage& plane = reusedPlane(kept[size_t(i)], planeWidth, planeHeight);
        if (plane.isNull())
            return std::nullopt;
        planes[size_t(i)] = plane.bits();
        strides[size_t(i)] = static_cast<int>(plane.bytesPerLine());
    }
    if (tjDecompressToYUVPlanes(handle, data, length, planes.data(), scaled.width(), strides.data(),
                                scaled.height(), 0) != 0 &&
        tjGetErrorCode(handle) != TJERR_WARNING)
        return std::nullopt;
    return YCbCrPlanes{cropped(kept[0], scaled.width(), scaled.height()), kept[1], kept[2]};
}

} // namespace tarvo::imageio
