#include "Platform/ImageIO/ImageTransforms.h"

#include <QColorSpace>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tarvo::imageio {

QImage applyOrientation(const QImage& image, int orientation)
{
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
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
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
