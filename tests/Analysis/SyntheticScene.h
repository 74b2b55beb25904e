#pragma once
// Photo-like test scenes drawn with QPainter: a smooth sky and ground, a few large soft shapes,
// and a finely textured subject, all placed from a seed. The same seed with a small shift is
// the same scene with the camera moved; another seed is an unrelated scene.

#include <QImage>
#include <QPointF>
#include <QRect>

namespace tarvo::test {

struct Scene {
    QImage image;
    QRect subject; // where the textured subject was drawn, in image pixels
};

Scene photoScene(int width, int height, unsigned seed, QPointF shift = {});

// A linear gradient from colour `a` at `from` to `b` at `to`, filling a width x height image.
QImage gradient(int width, int height, QPointF from, QPointF to, QColor a, QColor b);

// A strongly defocused copy: reduced to a sixteenth and enlarged again.
QImage defocused(const QImage& image);

} // namespace tarvo::test
