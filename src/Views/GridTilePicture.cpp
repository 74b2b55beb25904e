#include "Views/GridTilePicture.h"

#include "Platform/ImageIO/AreaAveraging.h"
#include "Views/DesignSystem.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::GridTilePicture {

QImage fitted(const QImage& thumb, QSizeF frameSize, qreal devicePixelRatio)
{
    const QSizeF fitted = QSizeF(thumb.size()).scaled(frameSize, Qt::KeepAspectRatio);
    const QSize pixels = (fitted * devicePixelRatio).toSize();
    if (pixels.isEmpty() || thumb.isNull())
        return {};
    // Our own averaging: a screen of tiles is fitted at once (see AreaAveraging.h).
    QImage picture = imageio::areaAveraged(thumb, pixels);
    picture.setDevicePixelRatio(devicePixelRatio);

    // The frame's rounded corners cut into the picture only where the picture reaches them (a
    // pillar-boxed portrait keeps its square corners). Only the pixels of the four corner squares
    // can be cut; each is scaled by how much of it lies inside the frame's outline.
    const double radius = Theme::Radius::thumbnail * devicePixelRatio;
    const QPointF offset =
        QPointF((frameSize.width() - fitted.width()) / 2, (frameSize.height() - fitted.height()) / 2) *
        devicePixelRatio;
    const QSizeF frame = frameSize * devicePixelRatio;
    const int corner = int(std::ceil(radius)) + 1;
    const auto cut = [&](int x, int y) {
        // The pixel's centre in the frame's device coordinates, and the nearest corner's centre.
        const double fx = offset.x() + x + 0.5;
        const double fy = offset.y() + y + 0.5;
        const double cx = fx < radius ? radius : (fx > frame.width() - radius ? frame.width() - radius : fx);
        const double cy =
            fy < radius ? radius : (fy > frame.height() - radius ? frame.height() - radius : fy);
        if (cx == fx || cy == fy)
            return;
        const double coverage = std::clamp(radius + 0.5 - std::hypot(fx - cx, fy - cy), 0.0, 1.0);
        if (coverage >= 1)
            return;
        QRgb* pixel = reinterpret_cast<QRgb*>(picture.scanLine(y)) + x;
        const auto scale = [coverage](int channel) { return int(std::lround(channel * coverage)); };
        *pixel =
            qRgba(scale(qRed(*pixel)), scale(qGreen(*pixel)), scale(qBlue(*pixel)), scale(qAlpha(*pixel)));
    };
    // The rows and columns of the corner squares, each once even in a tiny picture.
    const auto edges = [corner](int length) {
        std::vector<int> lines;
        for (int i = 0; i < length; ++i)
            if (i < corner || i >= length - corner)
                lines.push_back(i);
        return lines;
    };
    const std::vector<int> rows = edges(picture.height());
    const std::vector<int> columns = edges(picture.width());
    for (int y : rows)
        for (int x : columns)
            cut(x, y);
    return picture;
}

} // namespace tarvo::GridTilePicture
