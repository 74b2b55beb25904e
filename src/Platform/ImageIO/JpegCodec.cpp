#include "Platform/ImageIO/JpegCodec.h"

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace tarvo::imageio {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct Header {
    int width = 0;
    int height = 0;
};

std::optional<Header> readHeader(tjhandle handle, const QByteArray& jpeg)
{
    Header header;
    int subsampling = 0;
    int colorspace = 0;
    if (jpeg.isEmpty() ||
        tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &header.width, &header.height,
                            &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (header.width < 1 || header.height < 1)
        return std::nullopt;
    return header;
}

int scaled(int length, int factor)
{
    return (length + factor - 1) / factor; // what the DCT scaling produces: rounded up
}

} // namespace

std::optional<QSize> jpegSize(const QByteArray& jpeg)
{
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    const auto header = readHeader(handle.get(), jpeg);
    if (!header)
        return std::nullopt;
    return QSize(header->width, header->height);
}

int jpegFactorKeeping(QSize size, int minLongEdge)
{
    if (minLongEdge < 1)
        return 1;
    const int longest = std::max(size.width(), size.height());
    for (const int factor : {8, 4, 2})
        if (scaled(longest, factor) >= minLongEdge)
            return factor;
    return 1;
}

std::expected<QImage, ImageIOError> decodeJpeg(const QByteArray& jpeg, int factor)
{
    if (factor != 2 && factor != 4 && factor != 8)
        factor = 1;
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("cannot start the JPEG decoder")));
    const auto header = readHeader(handle.get(), jpeg);
    if (!header)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("not a readable JPEG")));
    const int width = scaled(header->width, factor);
    const int height = scaled(header->height, factor);
    if (qint64(width) * height > maximumDecodedPixels)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("JPEG too large to decode")));

    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for the JPEG")));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr int pixelFormat = TJPF_BGRX;
#else
    constexpr int pixelFormat = TJPF_XRGB;
#endif
    const int status = tjDecompress2(handle.get(), reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                     static_cast<unsigned long>(jpeg.size()), image.bits(), width,
                                     static_cast<int>(image.bytesPerLine()), height, pixelFormat, 0);
    if (status != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return std::unexpected(makeError(ImageIOError::Code::corrupt,
                                         QStringLiteral("JPEG decode failed: %1")
                                             .arg(QString::fromLocal8Bit(tjGetErrorStr2(handle.get())))));
    return image;
}

} // namespace tarvo::imageio
