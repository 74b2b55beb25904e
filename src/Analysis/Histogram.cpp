/*
 * Counts how often each 8-bit level occurs in a photo, per colour channel and for a weighted luma,
 * and what share of pixels is clipped at either end. The image is first shrunk by sample() and the
 * result walked once, so counts and fractions refer to the sample's pixels, not the original's. An
 * image that leaves no sample gives the shared all-zero value.
 */
#include "Analysis/Histogram.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

int peak(const std::array<int, 256>& counts)
{
    return std::max(1, *std::max_element(counts.begin(), counts.end()));
}

// The floor of 1 keeps a thin image alive: 10000 x 3 is scaled by 0.0512, and 3 * 0.0512 rounds to
// 0, which would leave no picture at all.
int side(double value)
{
    return std::max(1, int(std::round(value)));
}

// The image reduced to at most sampleMaxPixel on its long edge (nearest pixel, which keeps real
// levels rather than averaging highlights away), premultiplied so transparency counts as black.
QImage sample(const QImage& image)
{
    if (image.isNull())
        return {};
    const int longest = std::max(image.width(), image.height());
    QImage reduced = image;
    if (longest > Histogram::sampleMaxPixel) {
        const double scale = double(Histogram::sampleMaxPixel) / longest;
        reduced = image.scaled(side(scale * image.width()), side(scale * image.height()),
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    return reduced.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

const HistogramData& HistogramData::empty()
{
    static const HistogramData value;
    return value;
}

int HistogramData::lumaPeak() const
{
    return peak(luma);
}
int HistogramData::redPeak() const
{
    return peak(red);
}
int HistogramData::greenPeak() const
{
    return peak(green);
}
int HistogramData::bluePeak() const
{
    return peak(blue);
}

HistogramData Histogram::compute(const QImage& image)
{
    const QImage pixels = sample(image);
    if (pixels.isNull())
        return HistogramData::empty();
    HistogramData data;
    std::int64_t highlights = 0;
    std::int64_t shadows = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        // Reading the line as QRgb relies on sample() having converted to a 32-bit format.
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            ++data.red[std::size_t(r)];
            ++data.green[std::size_t(g)];
            ++data.blue[std::size_t(b)];
            // The weights add up to 256, so the shift divides by their sum and the index stays
            // within 0 to 255: (200, 100, 50) gives 31850 >> 8 = 124.
            ++data.luma[std::size_t((77 * r + 150 * g + 29 * b) >> 8)];
            if (r >= ClipThreshold::blownLevel || g >= ClipThreshold::blownLevel ||
                b >= ClipThreshold::blownLevel)
                ++highlights;
            if (r <= ClipThreshold::blockedLevel && g <= ClipThreshold::blockedLevel &&
                b <= ClipThreshold::blockedLevel)
                ++shadows;
        }
    }
    const double count = double(pixels.width()) * double(pixels.height());
    data.highlightClipFraction = double(highlights) / count;
    data.shadowClipFraction = double(shadows) / count;
    return data;
}

} // namespace tarvo
