#include "Platform/ImageIO/AreaAveraging.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::imageio {

namespace {

// The source pixels one output pixel covers along one axis, with their weights in units of
// 1 / (1 << bits); the weights of one output pixel add up to exactly 1 << bits.
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset; // into weights
    std::vector<std::uint16_t> weights;
};

AxisTaps axisTaps(int from, int to, int bits)
{
    AxisTaps taps;
    taps.first.resize(size_t(to));
    taps.count.resize(size_t(to));
    taps.offset.resize(size_t(to));
    const double scale = double(from) / to;
    const int one = 1 << bits;
    for (int i = 0; i < to; ++i) {
        const double start = i * scale;
        const double end = (i + 1) * scale;
        const int first = std::min(from - 1, int(std::floor(start)));
        const int last = std::clamp(int(std::ceil(end)) - 1, first, from - 1);
        taps.first[size_t(i)] = first;
        taps.count[size_t(i)] = last - first + 1;
        taps.offset[size_t(i)] = int(taps.weights.size());
        // Rounded running sums, so the weights add up to exactly one.
        int given = 0;
        for (int j = first; j <= last; ++j) {
            const int upTo =
                j == last ? one : int(std::lround(one * (std::min(end, double(j + 1)) - start) / scale));
            taps.weights.push_back(std::uint16_t(std::max(upTo, given) - given));
            given = std::max(upTo, given);
        }
    }
    return taps;
}

// The row pass gets a wider-vector build as well, chosen at load time.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define TARVO_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARVO_ROW_CLONES
#endif

TARVO_ROW_CLONES void weightRow(std::uint16_t* sum, const std::uint8_t* line, std::uint16_t weight, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        sum[i] = std::uint16_t(sum[i] + line[i] * weight);
}

// The source rows output row `y` covers, each byte weighted and summed into `rowSum` (cleared
// first, all of it); the first `bytes` of each row are read.
const std::uint16_t* sumRows(const QImage& source, const AxisTaps& rows, int y,
                             std::vector<std::uint16_t>& rowSum, int bytes)
{
    std::fill(rowSum.begin(), rowSum.end(), std::uint16_t(0));
    std::uint16_t* sum = rowSum.data();
    for (int k = 0; k < rows.count[size_t(y)]; ++k) {
        const std::uint8_t* line = source.constScanLine(rows.first[size_t(y)] + k);
        weightRow(sum, line, rows.weights[size_t(rows.offset[size_t(y)] + k)], bytes);
    }
    return sum;
}

// The column pass of one 8-bit row: each output the weighted sum of `Taps` neighbours, an output
// with fewer taps padded with zero weights, so the loop has a fixed length the compiler unrolls.
template <int Taps>
void sumColumns(const std::uint16_t* sum, const int* first, const std::uint16_t* weights, int taps,
                std::uint8_t* out, int width)
{
    const int stride = Taps > 0 ? Taps : taps;
    for (int x = 0; x < width; ++x, weights += stride) {
        const std::uint16_t* pixel = sum + first[x];
        std::uint32_t total = 1U << 17;
        for (int k = 0; k < stride; ++k)
            total += std::uint32_t(pixel[k]) * weights[k];
        out[x] = std::uint8_t(total >> 18);
    }
}

// One 8-bit channel, with the same weights and rounding as the four channels of a colour picture.
QImage averagedGrey(const QImage& source, QSize size)
{
    const int width = source.width();
    const AxisTaps columns = axisTaps(width, size.width(), 10);
    const AxisTaps rows = axisTaps(source.height(), size.height(), 8);
    QImage result(size, QImage::Format_Grayscale8);
    if (result.isNull())
        return {};
    const int taps = *std::max_element(columns.count.begin(), columns.count.end());
    std::vector<std::uint16_t> weights(size_t(size.width()) * size_t(taps), 0);
    for (int x = 0; x < size.width(); ++x)
        std::copy_n(columns.weights.begin() + columns.offset[size_t(x)], columns.count[size_t(x)],
                    weights.begin() + std::ptrdiff_t(x) * taps);
    // Room past the last column for the padded taps, which read zeros there.
    std::vector<std::uint16_t> rowSum(size_t(width + taps));
    const auto pass = taps == 2   ? &sumColumns<2>
                      : taps == 3 ? &sumColumns<3>
                      : taps == 4 ? &sumColumns<4>
                                  : &sumColumns<0>;
    for (int y = 0; y < size.height(); ++y)
        pass(sumRows(source, rows, y, rowSum, width), columns.first.data(), weights.data(), taps,
             result.scanLine(y), size.width());
    return result;
}

} // namespace

QImage areaAveraged(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    if (size.width() > image.width() || size.height() > image.height())
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(image.format() == QImage::Format_Grayscale8
                                 ? QImage::Format_Grayscale8
                                 : QImage::Format_ARGB32_Premultiplied);
    if (image.format() == QImage::Format_Grayscale8)
        return averagedGrey(image, size);
    // Averaging premultiplied channels is what keeps a translucent edge from darkening; an opaque
    // picture's alpha stays 255, so its result is premultiplied as it stands.
    const bool opaque = image.format() == QImage::Format_RGB32;
    const QImage source = opaque || image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool sourceOpaque = source.format() == QImage::Format_RGB32;
    const int width = source.width();
    // Columns in units of 1/1024, rows of 1/256: a row sum of bytes then fits 16 bits
    // (255 × 256), which keeps the row pass, where most of the work is, narrow.
    const AxisTaps columns = axisTaps(width, size.width(), 10);
    const AxisTaps rows = axisTaps(source.height(), size.height(), 8);
    QImage result(size, sourceOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
#if defined(__SSE2__)
    // The column pass takes two source pixels (all four channels of each) per step: each tap's
    // weight repeated for the four channels, an odd count padded with a tap of weight zero, which
    // reads the spare pixel at the row sum's end at most.
    std::vector<std::uint16_t> laneWeights;
    std::vector<int> laneStart(size_t(size.width()));
    std::vector<int> lanePairs(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x) {
        const int count = columns.count[size_t(x)];
        laneStart[size_t(x)] = int(laneWeights.size());
        lanePairs[size_t(x)] = (count + 1) / 2;
        for (int k = 0; k < 2 * lanePairs[size_t(x)]; ++k)
            laneWeights.insert(laneWeights.end(), 4,
                               k < count ? columns.weights[size_t(columns.offset[size_t(x)] + k)] : 0);
    }
#endif
    std::vector<std::uint16_t> rowSum(size_t(width + 1) * 4);
    for (int y = 0; y < size.height(); ++y) {
        const std::uint16_t* sum = sumRows(source, rows, y, rowSum, width * 4);
        std::uint8_t* out = result.scanLine(y);
#if defined(__SSE2__)
        for (int x = 0; x < size.width(); ++x) {
            const std::uint16_t* pixel = sum + size_t(columns.first[size_t(x)]) * 4;
            const std::uint16_t* weight = laneWeights.data() + laneStart[size_t(x)];
            __m128i total = _mm_set1_epi32(1 << 17);
            for (int k = 0; k < lanePairs[size_t(x)]; ++k, pixel += 8, weight += 8) {
                // Full 32-bit products of the 16-bit sums and weights, from their low and high halves.
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
                const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight));
                const __m128i low = _mm_mullo_epi16(pixels, weights);
                const __m128i high = _mm_mulhi_epu16(pixels, weights);
                total = _mm_add_epi32(
                    total, _mm_add_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)));
            }
            const __m128i channels = _mm_srli_epi32(total, 18);
            const int value =
                _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(channels, channels), channels));
            std::memcpy(out + 4 * x, &value, 4);
        }
#else
        for (int x = 0; x < size.width(); ++x) {
            const std::uint16_t* pixel = sum + size_t(columns.first[size_t(x)]) * 4;
            const std::uint16_t* weight = columns.weights.data() + columns.offset[size_t(x)];
            std::uint32_t c0 = 1U << 17, c1 = 1U << 17, c2 = 1U << 17, c3 = 1U << 17;
            for (int k = 0; k < columns.count[size_t(x)]; ++k, pixel += 4) {
                c0 += std::uint32_t(pixel[0]) * weight[k];
                c1 += std::uint32_t(pixel[1]) * weight[k];
                c2 += std::uint32_t(pixel[2]) * weight[k];
                c3 += std::uint32_t(pixel[3]) * weight[k];
            }
            out[4 * x] = std::uint8_t(c0 >> 18);
            out[4 * x + 1] = std::uint8_t(c1 >> 18);
            out[4 * x + 2] = std::uint8_t(c2 >> 18);
            out[4 * x + 3] = std::uint8_t(c3 >> 18);
        }
#endif
    }
    if (sourceOpaque)
        result.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return result;
}

} // namespace tarvo::imageio
