/*
 * Decodes JPEG data held in memory to RGB32 images, at full size or at a reduced DCT scale. Both
 * decode entry points go through decodeWith, which reads the header, lets the caller's function
 * choose a scale from the stored size, and hands the same decoder to decodeScaled. The sizing
 * functions use the same rounding without decoding pixels, so a caller can learn the resulting
 * size beforehand. Each call makes its own decoder, so no state is shared between calls.
 */
#include "Platform/ImageIO/JpegCodec.h"

#include "Platform/ImageIO/DecodeBuffers.h"
#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace tarvo::imageio {

// unique_ptr skips its deleter for a null pointer, so a handle TurboJPEG could not make never gets
// here.
void TurboHandleCloser::operator()(void* handle) const
{
    tjDestroy(handle);
}

namespace {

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
    TurboHandle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    const auto header = readHeader(handle.get(), jpeg);
    if (!header)
        return std::nullopt;
    return QSize(header->width, header->height);
}

// Tries the strongest reduction first, so the first factor that fits is the largest. For a long
// edge of 4000 and a minimum of 1200, 8 gives 500 and 4 gives 1000, both too small, so 2 (2000) is
// returned.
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

namespace {

// One scaling factor of the decoder, num / denom per side.
struct Scale {
    int num = 1;
    int denom = 1;
    // Must agree with TurboJPEG's rounding, since the result sizes the output buffer: 1001 at 1/8
    // is (1001 + 7) / 8 = 126.
    int of(int length) const { return (length * num + denom - 1) / denom; } // as TurboJPEG rounds
};

// Finer steps than jpegFactorKeeping: a long edge of 4000 with a minimum of 1200 can use 3/8
// (1500) where that function stops at 1/2 (2000). The full size stands when no listed factor
// qualifies.
Scale scaleCovering(QSize size, int minLongEdge)
{
    Scale best;
    if (minLongEdge < 1)
        return best;
    const int longest = std::max(size.width(), size.height());
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const Scale s{factors[i].num, factors[i].denom};
        // TurboJPEG also lists factors above 1, which would enlarge the picture.
        if (s.num > s.denom || s.of(longest) < minLongEdge)
            continue;
        // Cross-multiplied to compare fractions exactly: 3/8 beats 1/2 because 3 * 2 < 1 * 8. The
        // list's order therefore does not matter.
        if (qint64(s.num) * best.denom < qint64(best.num) * s.denom)
            best = s;
    }
    return best;
}

std::expected<QImage, ImageIOError> decodeScaled(const QByteArray& jpeg, tjhandle handle,
                                                 const Header& header, Scale scale)
{
    const int width = scale.of(header.width);
    const int height = scale.of(header.height);
    // The limit applies to the scaled size, before anything is allocated: 20000 x 16000 is refused
    // at full size but passes at 1/2.
    if (qint64(width) * height > maximumDecodedPixels)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("JPEG too large to decode")));

    QImage image = makeDecodeImage(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for the JPEG")));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // RGB32 is a native-endian 32-bit value, so its bytes lie in memory as B, G, R, X here and as
    // X, R, G, B on a big-endian machine.
    constexpr int pixelFormat = TJPF_BGRX;
#else
    constexpr int pixelFormat = TJPF_XRGB;
#endif
    // No scale is passed: TurboJPEG derives it from the requested width and height. The stride is
    // passed because image rows may be padded.
    const int status = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                     static_cast<unsigned long>(jpeg.size()), image.bits(), width,
                                     static_cast<int>(image.bytesPerLine()), height, pixelFormat, 0);
    if (status != 0 && tjGetErrorCode(handle) != TJERR_WARNING)
        return std::unexpected(makeError(
            ImageIOError::Code::corrupt,
            QStringLiteral("JPEG decode failed: %1").arg(QString::fromLocal8Bit(tjGetErrorStr2(handle)))));
    return image;
}

} // namespace

// Shares scaleCovering with decodeJpegCovering, so the size given here is the size that decode
// produces.
QSize jpegSizeCovering(QSize size, int minLongEdge)
{
    const Scale scale = scaleCovering(size, minLongEdge);
    return {scale.of(size.width()), scale.of(size.height())};
}

namespace {

// Opens the decoder on the JPEG's header and decodes at the scale `scaleFor` picks for its size.
template <class F> std::expected<QImage, ImageIOError> decodeWith(const QByteArray& jpeg, F&& scaleFor)
{
    TurboHandle handle(tjInitDecompress());
    if (!handle)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("cannot start the JPEG decoder")));
    const auto header = readHeader(handle.get(), jpeg);
    if (!header)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("not a readable JPEG")));
    return decodeScaled(jpeg, handle.get(), *header, scaleFor(QSize(header->width, header->height)));
}

} // namespace

std::expected<QImage, ImageIOError> decodeJpegCovering(const QByteArray& jpeg, int minLongEdge)
{
    return decodeWith(jpeg, [&](QSize size) { return scaleCovering(size, minLongEdge); });
}

std::expected<QImage, ImageIOError> decodeJpeg(const QByteArray& jpeg, int factor)
{
    if (factor != 2 && factor != 4 && factor != 8)
        factor = 1;
    // The stored size is ignored because the caller has already fixed the factor.
    return decodeWith(jpeg, [&](QSize) { return Scale{1, factor}; });
}

} // namespace tarvo::imageio
