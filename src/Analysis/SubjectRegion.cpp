/*
 * Chooses the rectangle of a photo to measure. measurementRect() runs saliency detection on a
 * background pool, converts the most confident box to whole pixels and falls back to the middle of
 * the frame when no box is usable. Boxes arrive as fractions of the frame with a bottom-left
 * origin and leave as pixels with a top-left one.
 */
#include "Analysis/SubjectRegion.h"

#include "Analysis/SaliencyDetector.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace tarvo::SubjectRegion {

namespace {

QThreadPool* makeQueue()
{
    auto* pool = new QThreadPool;
    pool->setObjectName(QStringLiteral(TARVO_BUNDLE_ID ".subject-region"));
    pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Threads take this priority when they start, so it is set before the pool is handed out.
    pool->setThreadPriority(QThread::LowPriority);
    return pool;
}

} // namespace

QThreadPool& queue()
{
    // Created on first use and kept for the life of the process; idle threads expire on their own.
    static QThreadPool* const pool = makeQueue();
    return *pool;
}

QFuture<std::vector<SalientObject>> salientObjects(const QImage& image)
{
    // The lambda holds its own QImage, which shares the pixel data, so the caller may drop its
    // image before the task runs.
    return QtConcurrent::run(&queue(), [image] { return SaliencyDetector::detect(image); });
}

QFuture<std::optional<QRectF>> measurementRect(const QImage& image)
{
    const ImageDims dims{image.width(), image.height()};
    return salientObjects(image).then([dims](const std::vector<SalientObject>& objects) {
        if (std::optional<QRectF> rect = pixelRect(objects, dims))
            return rect;
        return centerRegion(dims);
    });
}

std::optional<QRectF> pixelRect(const std::vector<SalientObject>& objects, ImageDims dims)
{
    if (dims.width < 1 || dims.height < 1 || objects.empty())
        return std::nullopt;
    const SalientObject* best = nullptr;
    for (const SalientObject& object : objects) {
        const QRectF& box = object.boundingBox;
        // A NaN confidence taken first could never be displaced, as every comparison with it is
        // false.
        if (!(box.width() > 0 && box.height() > 0) || !std::isfinite(object.confidence))
            continue;
        if (!best || object.confidence > best->confidence) // the earliest wins a tie
            best = &object;
    }
    if (!best)
        return std::nullopt;

    const double W = dims.width;
    const double H = dims.height;
    const QRectF& box = best->boundingBox;
    const double w = std::min(std::round(box.width() * W), W);
    const double h = std::min(std::round(box.height() * H), H);
    // A side under half a pixel rounds to 0 and gives nothing, which sends measurementRect() to
    // the centre.
    if (!(w >= 1 && h >= 1))
        return std::nullopt;
    // In a 6000 x 4000 image, a box at (0.25, 0.5) of size 0.2 x 0.3 becomes 1200 x 1200 at x
    // 1500. bottom() is 0.5 + 0.3 = 0.8, here the box's upper edge, so y is 0.2 * 4000 = 800.
    const double x = std::min(std::max(std::round(box.left() * W), 0.0), W - w);
    // The box's origin is at the bottom left; the pixel grid's at the top left.
    const double y = std::min(std::max(std::round((1.0 - box.bottom()) * H), 0.0), H - h);
    return QRectF(x, y, w, h);
}

std::optional<QRectF> centerRegion(ImageDims dims)
{
    if (dims.width < 1 || dims.height < 1)
        return std::nullopt;
    const double W = dims.width;
    const double H = dims.height;
    // The middle third, at least one pixel: 1000 x 700 gives 333 x 233 at (334, 234), as the
    // offsets 333.5 and 233.5 round up.
    const double w = std::max(1.0, std::round(W / 3));
    const double h = std::max(1.0, std::round(H / 3));
    const double x = std::clamp(std::round(W / 2 - w / 2), 0.0, W - w);
    const double y = std::clamp(std::round(H / 2 - h / 2), 0.0, H - h);
    return QRectF(x, y, w, h);
}

} // namespace tarvo::SubjectRegion
