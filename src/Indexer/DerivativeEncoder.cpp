#include "Indexer/DerivativeEncoder.h"

#include "Indexer/Indexer.h"
#include "Indexer/PreviewPlanes.h"
#include "Platform/ImageIO/JpegCodec.h"
#include "Store/DerivativeStore.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::DerivativeEncoder {

namespace {

// One compressor per worker thread: creating one per file costs more than encoding a thumbnail.
tjhandle threadCompressor()
{
    thread_local const imageio::TurboHandle compressor(tjInitCompress());
    return compressor.get();
}

int jpegQuality(double quality)
{
    return std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
}

// An ICC profile as APP2 "ICC_PROFILE" segments, for images in a colour space other than sRGB
// (which a JPEG without a profile already means).
QByteArray iccSegments(const QImage& image)
{
    const QColorSpace space = image.colorSpace();
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb))
        return {};
    const QByteArray profile = space.iccProfile();
    constexpr qsizetype chunk = 65519 - 14; // segment payload minus the marker name and counters
    const qsizetype count = (profile.size() + chunk - 1) / chunk;
    if (profile.isEmpty() || count > 255)
        return {};
    QByteArray segments;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(i * chunk, chunk);
        const qsizetype length = 2 + 12 + 2 + part.size();
        segments.append(char(0xFF)).append(char(0xE2));
        segments.append(char(length >> 8)).append(char(length & 0xFF));
        segments.append("ICC_PROFILE", 12); // with its terminating zero
        segments.append(char(i + 1)).append(char(count));
        segments.append(part);
    }
    return segments;
}

// Baseline JPEG (4:2:0) of the pixels alone at `quality` (0 to 1). Previews are opaque; the
// alpha byte of a 32-bit pixel is ignored.
std::optional<QByteArray> encodeJpeg(const QImage& source, double quality)
{
    if (source.isNull())
        return std::nullopt;
    tjhandle compressor = threadCompressor();
    if (!compressor)
        return std::nullopt;
    QImage image = source;
    int pixelFormat = TJPF_BGRX;
    int subsampling = TJSAMP_420;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        pixelFormat = TJPF_BGRX;
        break; // B, G, R, A in memory
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        pixelFormat = TJPF_RGBX;
        break;
    case QImage::Format_RGB888:
        pixelFormat = TJPF_RGB;
        break;
    case QImage::Format_Grayscale8:
        pixelFormat = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
        break;
    default:
        image = source.convertToFormat(QImage::Format_RGB32);
        break;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                    image.height(), pixelFormat, &buffer, &size, subsampling, jpegQuality(quality), 0) != 0) {
        tjFree(buffer);
        return std::nullopt;
    }
    QByteArray jpeg(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    tjFree(buffer);
    if (const QByteArray icc = iccSegments(source); !icc.isEmpty()) {
        // After SOI and the JFIF APP0 segment that TurboJPEG writes first.
        qsizetype at = 2;
        if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
            at = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
        jpeg.insert(at, icc);
    }
    return jpeg;
}

// The luma plane as the encoder reads it: whole chroma samples of rows and columns, an odd last
// row or column repeated.
QImage paddedLuma(const QImage& y)
{
    const int width = y.width() + (y.width() & 1);
    const int height = y.height() + (y.height() & 1);
    if (width == y.width() && height == y.height())
        return y;
    QImage padded(width, height, QImage::Format_Grayscale8);
    if (padded.isNull())
        return {};
    for (int row = 0; row < height; ++row) {
        const uchar* from = y.constScanLine(std::min(row, y.height() - 1));
        uchar* to = padded.scanLine(row);
        std::memcpy(to, from, size_t(y.width()));
        to[width - 1] = from[y.width() - 1];
    }
    return padded;
}

// Baseline 4:2:0 JPEG of planes already in that layout, at `quality` (0 to 1).
std::optional<QByteArray> encodeJpeg(const imageio::YCbCrPlanes& planes, double quality)
{
    tjhandle compressor = threadCompressor();
    if (!compressor || !PreviewPlanes::isFourTwoZero(planes))
        return std::nullopt;
    const QImage luma = paddedLuma(planes.y);
    if (luma.isNull())
        return std::nullopt;
    std::array<const unsigned char*, 3> data{luma.constBits(), planes.cb.constBits(), planes.cr.constBits()};
    const std::array<int, 3> strides{static_cast<int>(luma.bytesPerLine()),
                                     static_cast<int>(planes.cb.bytesPerLine()),
                                     static_cast<int>(planes.cr.bytesPerLine())};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(compressor, data.data(), planes.y.width(), strides.data(), planes.y.height(),
                                TJSAMP_420, &buffer, &size, jpegQuality(quality), 0) != 0) {
        tjFree(buffer);
        return std::nullopt;
    }
    QByteArray jpeg(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    tjFree(buffer);
    return jpeg;
}

// Creates a new file (never an existing one, never through a symbolic link), mode 0600, and
// writes all of `bytes`; removes it again on any failure. 0, or the error number of the step
// that failed.
int writeNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    qsizetype written = 0;
    int failure = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC; // a write that takes nothing: no room left
            break;
        }
        written += n;
    }
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0)
        ::unlink(native.constData());
    return failure;
}

} // namespace

void prepareFolder(const QString& folder)
{
    if (DerivativeStore::prepareCacheRootForWrite())
        QDir().mkpath(folder);
}

namespace {

// The temporary file's path; or the error number of a write the disk refused, 0 when nothing was
// written for another reason (the root may not be written, the pixels would not encode).
template <class Pixels>
std::expected<QString, int> writeTemporary(const Pixels& pixels, const QString& folder, double quality)
{
    if (!DerivativeStore::prepareCacheRootForWrite())
        return std::unexpected(0);
    // Made once more by hand when that failed, only to learn why (a full disk, say).
    if (!QDir().mkpath(folder) && ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 &&
        errno != EEXIST)
        return std::unexpected(errno);
    const QString path = folder + QStringLiteral("/.tmp-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
    const auto bytes = encodeJpeg(pixels, quality);
    if (!bytes)
        return std::unexpected(0);
    if (const int failure = writeNewFile(path, *bytes); failure != 0)
        return std::unexpected(failure);
    return path;
}

template <class Pixels>
std::expected<bool, int> commitEncoded(const Pixels& pixels, const QString& folder,
                                       const DerivativeWriteToken& token)
{
    const auto temporary = writeTemporary(pixels, folder, Indexer::jpegQuality);
    if (!temporary)
        return temporary.error() != 0 ? std::expected<bool, int>(std::unexpect, temporary.error()) : false;
    return DerivativeStore::commit(*temporary, token);
}

} // namespace

std::optional<QString> encodeJPEGToTemporary(const QImage& image, const QString& folder, double quality)
{
    const auto written = writeTemporary(image, folder, quality);
    return written ? std::optional(*written) : std::nullopt;
}

std::optional<QString> encodeJPEGToTemporary(const imageio::YCbCrPlanes& planes, const QString& folder,
                                             double quality)
{
    const auto written = writeTemporary(planes, folder, quality);
    return written ? std::optional(*written) : std::nullopt;
}

std::expected<bool, int> publish(const QImage& image, const QString& folder,
                                 const DerivativeWriteToken& token)
{
    return commitEncoded(image, folder, token);
}

std::expected<bool, int> publish(const imageio::YCbCrPlanes& planes, const QString& folder,
                                 const DerivativeWriteToken& token)
{
    return commitEncoded(planes, folder, token);
}

} // namespace tarvo::DerivativeEncoder
