#pragma once
// Shrinking a picture by averaging: each output pixel the mean of the source pixels it covers,
// weighted by their covered area. Our own rather than QImage's smooth scaling, which hands a
// small picture to helper threads and waits for them, costing more than the scaling itself when
// many are shrunk at once.

#include <QImage>
#include <QSize>

namespace tarvo::imageio {

// `image` shrunk to `size` pixels, premultiplied (a Format_Grayscale8 picture, such as one plane of
// a JPEG, stays 8-bit grey); enlarging falls back to smooth scaling. Works on the calling thread
// alone.
QImage areaAveraged(const QImage& image, QSize size);

} // namespace tarvo::imageio
