#include "Platform/ImageIO/ImageTransforms.h"

#include "Platform/ImageIO/DecodeBuffers.h"

#include <QColorSpace>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::imageio {

namespace {

// What Qt's own transforms carry over besides the pixels.
void copyMetadata(const QImage& from, QImage& to)
{
    to.setColorSpace(from.colorSpace());
    to.setDevicePixelRatio(from.devicePixelRatio());
    to.setDotsPerMeterX(from.dotsPerMeterX());
    to.setDotsPerMeterY(from.dotsPerMeterY());
    for (const QString& key : from.textKeys())
        to.setText(key, from.text(key));
}

// Where the output pixel (u, v) of an orientation comes from: source x = x0 + xu·u + xv·v and
// y = y0 + yu·u + yv·v.
struct SourceWalk {
    int x0, xu, xv, y0, yu, yv;
};

SourceWalk walkFor(int orientation, int width, int height)
{
    const int w = width - 1;
    const int h = height - 1;
    switch (orientation) {
    case 2: // mirrored left to right
        return {w, -1, 0, 0, 0, 1};
    case 3: // turned half way
        return {w, -1, 0, h, 0, -1};
    case 4: // mirrored top to bottom
        return {0, 1, 0, h, 0, -1};
    case 5: // transposed
        return {0, 0, 1, 0, 1, 0};
    case 6: // turned a quarter clockwise
        return {0, 0, 1, h, -1, 0};
    case 7: // transversed
        return {w, 0, -1, h, -1, 0};
    default: // 8: turned a quarter anticlockwise
        return {w, 0, -1, 0, 1, 0};
    }
}

// One pass over 32-bit pixels, in square tiles so that the rows a quarter turn reads down stay in
// the cache, into pixel memory from the decode pool: a full-size photo turned upright costs no
// fresh pages and no second copy for a mirror after the turn.
QImage oriented32(const QImage& image, int orientation)
{
    const int width = orientationSwapsAxes(orientation) ? image.height() : image.width();
    const int height = orientationSwapsAxes(orientation) ? image.width() : image.height();
    QImage out = makeDecodeImage(width, height, image.format());
    if (out.isNull())
        return {};
    const SourceWalk walk = walkFor(orientation, image.width(), image.height());
    const auto* base = image.constBits();
    const qsizetype line = image.bytesPerLine();
    const qsizetype stepU = qsizetype(walk.xu) * 4 + qsizetype(walk.yu) * line;
    constexpr int tile = 64;
    for (int v0 = 0; v0 < height; v0 += tile) {
        const int vEnd = std::min(height, v0 + tile);
        for (int u0 = 0; u0 < width; u0 += tile) {
            const int uEnd = std::min(width, u0 + tile);
            for (int v = v0; v < vEnd; ++v) {
                const qsizetype x = walk.x0 + qsizetype(walk.xu) * u0 + qsizetype(walk.xv) * v;
                const qsizetype y = walk.y0 + qsizetype(walk.yu) * u0 + qsizetype(walk.yv) * v;
                const uchar* from = base + x * 4 + y * line;
                auto* to = reinterpret_cast<quint32*>(out.scanLine(v)) + u0;
                for (int u = u0; u < uEnd; ++u, from += stepU)
                    std::memcpy(to++, from, 4);
            }
        }
    }
    copyMetadata(image, out);
    return out;
}

} // namespace

QImage applyOrientation(const QImage& image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.isNull())
        return image;
    if (image.depth() == 32 && image.colorCount() == 0)
        if (QImage out = oriented32(image, orientation); !out.isNull())
            return out;
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5: // transpose
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7: // transverse
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    default: // 8
        return image.transformed(QTransform().rotate(270));
    }
}

QImage convertedToFormat(const QImage& image, QImage::Format format)
{
    if (image.isNull() || image.format() == format)
        return image;
    const qint64 bytes =
        qint64(image.width()) * image.height() * QImage::toPixelFormat(format).bitsPerPixel() / 8;
    // A small image is served as well by the heap; a palette needs the whole image's colour table.
    if (bytes < qint64(pooledImageMinimumBytes) || image.colorCount() > 0)
        return image.convertToFormat(format);
    QImage out = makeDecodeImage(image.width(), image.height(), format);
    if (out.isNull())
        return image.convertToFormat(format);
    // Bands small enough to stay in the cache between Qt's conversion and the copy into place.
    constexpr int band = 32;
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        const QImage from(image.constScanLine(y), image.width(), rows, image.bytesPerLine(), image.format());
        const QImage converted = from.convertToFormat(format);
        if (converted.isNull())
            return image.convertToFormat(format);
        const qsizetype length = std::min(converted.bytesPerLine(), out.bytesPerLine());
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.scanLine(y + r), converted.constScanLine(r), size_t(length));
    }
    copyMetadata(image, out);
    return out;
}

QImage paintableUpright(const QImage& image, int orientation)
{
    if (image.isNull())
        return image;
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage rendered = convertedToFormat(image, format);
    if (rendered.isNull())
        return image;
    if (orientation < 2 || orientation > 8)
        return rendered;
    const QImage upright = applyOrientation(rendered, orientation);
    return upright.isNull() ? rendered : upright;
}

bool orientationSwapsAxes(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

QSize sizeFitting(QSize size, int maxEdge)
{
    const int longest = std::max(size.width(), size.height());
    if (maxEdge < 1 || longest <= maxEdge)
        return size;
    const double scale = static_cast<double>(maxEdge) / static_cast<double>(longest);
    const auto side = [scale](int length) {
        return std::max(1, static_cast<int>(std::round(static_cast<double>(length) * scale)));
    };
    return {side(size.width()), side(size.height())};
}

QImage redrawn(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage source = image;
    const QColorSpace srgb(QColorSpace::SRgb);
    if (source.colorSpace().isValid() && source.colorSpace() != srgb)
        source.convertToColorSpace(srgb);
    // Area averaging: every source pixel contributes, so fine detail averages instead of aliasing.
    QImage result = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!result.isNull() && source.colorSpace().isValid())
        result.setColorSpace(source.colorSpace());
    return result;
}

QImage reducedToFit(const QImage& image, int maxEdge)
{
    const QSize target = sizeFitting(image.size(), maxEdge);
    if (target == image.size())
        return image;
    return redrawn(image, target);
}

} // namespace tarvo::imageio
