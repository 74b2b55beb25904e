#pragma once
// Finds the rectangle of a photo where its main subject lies, so that sharpness can be judged on
// the subject as well as on the whole frame. A saliency detector proposes objects; the most
// confident one becomes the rectangle, and the centred third stands in when none is usable.

#include "Analysis/Sharpness.h"

#include <QFuture>
#include <QImage>
#include <QRectF>

#include <optional>
#include <vector>

class QThreadPool;

namespace tarvo::SubjectRegion {

struct SalientObject {
    // Normalised to 0...1 of the image's width and height, origin at the bottom left.
    QRectF boundingBox;
    float confidence = 0;

    bool operator==(const SalientObject&) const = default;
};

// The one pool on which saliency requests run, several side by side, at low priority.
QThreadPool& queue();

// The salient objects of the image, most confident first; possibly empty, never failing. The
// work runs on queue(); the image is held until it has run.
QFuture<std::vector<SalientObject>> salientObjects(const QImage& image);

// The subject's pixel rectangle (origin top left), else the centred third, else nothing (an image
// without pixels).
QFuture<std::optional<QRectF>> measurementRect(const QImage& image);

// The most confident usable object as a pixel rectangle with the origin at the top left, inside
// the image and at least one pixel in size.
std::optional<QRectF> pixelRect(const std::vector<SalientObject>& objects, ImageDims dims);

// The centred third of the image.
std::optional<QRectF> centerRegion(ImageDims dims);

} // namespace tarvo::SubjectRegion
