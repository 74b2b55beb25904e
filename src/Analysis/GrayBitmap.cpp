#include "Analysis/GrayBitmap.h"

#include "RAW/PreviewProvider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tarvo::GrayBitmap {

namespace {

// Larger rasters than this are refused rather than allocated (a corrupt size must not take the
// machine's memory); no caller asks for more than a few megapixels.
constexpr std::int64_t maxRasterPixels = std::int64_t{1} << 28;

// Per output sample: the first source index and a fixed-stride run of weights that sum to 1.
struct Taps {
    std::vector<int> start;
    std::vector<float> weights; // `stride` entries per output sample, zero padded
    int stride = 0;
};

// Catmull-Rom cubic: interpolates, keeps edges crisp, and has a support of 2.
double cubic(double x)
{
    x = std::abs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

Taps makeTaps(int sourceLength, int outputLength)
{
    const double scale = double(outputLength) / double(sourceLength);
    // Shrinking stretches the kernel by the reduction so every source pixel contributes and
    // nothing aliases; enlarging interpolates with it as it is.
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = 2.0 * stretch;
    Taps taps;
    // Rounded up to a multiple of 4 so the horizontal sum runs in four independent lanes.
    taps.stride = (int(std::ceil(support * 2.0)) + 2 + 3) & ~3;
    taps.start.resize(std::size_t(outputLength));
    taps.weights.assign(std::size_t(outputLength) * std::size_t(taps.stride), 0.0f);
    std::vector<double> local(std::size_t(taps.stride));
    for (int o = 0; o < outputLength; ++o) {
        const double centre = (o + 0.5) / scale;
        int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(sourceLength, int(std::ceil(centre + support)));
        if (hi - lo > taps.stride)
            lo = hi - taps.stride;
        double total = 0.0;
        for (int i = lo; i < hi; ++i) {
            const double w = cubic(((i + 0.5) - centre) / stretch);
            local[std::size_t(i - lo)] = w;
            total += w;
        }
        float* out = taps.weights.data() + std::size_t(o) * std::size_t(taps.stride);
        if (!(total > 0.0)) {
            // Cannot happen for a centre inside the source, but never leave a sample unweighted.
            lo = std::clamp(int(centre), 0, sourceLength - 1);
            out[0] = 1.0f;
        } else {
            for (int i = lo; i < hi; ++i)
                out[i - lo] = float(local[std::size_t(i - lo)] / total);
        }
        taps.start[std::size_t(o)] = lo;
    }
    return taps;
}

enum class Layout { argb32, argb32Straight, rgba8888, rgba8888Straight, rgb888, grey8 };

std::optional<Layout> layoutOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return Layout::argb32;
    case QImage::Format_ARGB32:
        return Layout::argb32Straight;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return Layout::rgba8888;
    case QImage::Format_RGBA8888:
        return Layout::rgba8888Straight;
    case QImage::Format_RGB888:
        return Layout::rgb888;
    case QImage::Format_Grayscale8:
        return Layout::grey8;
    default:
        return std::nullopt;
    }
}

// Rec. 601 luma weights in eighths of a level; they sum to 256.
inline float luma(unsigned r, unsigned g, unsigned b)
{
    return float(77 * r + 150 * g + 29 * b) * (1.0f / 256.0f);
}

// The hot loops of the resampler get a wider-vector build as well, chosen at load time.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define TARVO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARVO_VECTOR_CLONES
#endif

TARVO_VECTOR_CLONES void greyRow(const uchar* line, Layout layout, int x0, int count, float* out)
{
    switch (layout) {
    case Layout::argb32: {
        const auto* p = reinterpret_cast<const quint32*>(line) + x0;
        for (int i = 0; i < count; ++i)
            out[i] = luma((p[i] >> 16) & 0xff, (p[i] >> 8) & 0xff, p[i] & 0xff);
        break;
    }
    case Layout::argb32Straight: {
        const auto* p = reinterpret_cast<const quint32*>(line) + x0;
        for (int i = 0; i < count; ++i)
            out[i] = luma((p[i] >> 16) & 0xff, (p[i] >> 8) & 0xff, p[i] & 0xff) * float(p[i] >> 24) *
                     (1.0f / 255.0f);
        break;
    }
    case Layout::rgba8888: {
        const uchar* p = line + std::size_t(x0) * 4;
        for (int i = 0; i < count; ++i, p += 4)
            out[i] = luma(p[0], p[1], p[2]);
        break;
    }
    case Layout::rgba8888Straight: {
        const uchar* p = line + std::size_t(x0) * 4;
        for (int i = 0; i < count; ++i, p += 4)
            out[i] = luma(p[0], p[1], p[2]) * float(p[3]) * (1.0f / 255.0f);
        break;
    }
    case Layout::rgb888: {
        const uchar* p = line + std::size_t(x0) * 3;
        for (int i = 0; i < count; ++i, p += 3)
            out[i] = luma(p[0], p[1], p[2]);
        break;
    }
    case Layout::grey8: {
        const uchar* p = line + x0;
        for (int i = 0; i < count; ++i)
            out[i] = float(p[i]);
        break;
    }
    }
}

std::optional<Buffer> bufferOf(std::optional<std::vector<std::uint8_t>> pixels, int width, int height)
{
    if (!pixels)
        return std::nullopt;
    return Buffer{std::move(*pixels), width, height};
}

TARVO_VECTOR_CLONES void accumulate(float* acc, const float* line, float weight, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        acc[x] += line[x] * weight;
}

} // namespace

int rasterSide(double value)
{
    const double rounded = std::round(value); // halves away from zero
    if (!(rounded >= 1.0))
        return 1;
    return rounded >= double(maxRasterPixels) ? int(maxRasterPixels) : int(rounded);
}

std::optional<std::vector<std::uint8_t>> draw(const QImage& image, const QRect& source, int width, int height)
{
    if (image.isNull() || width < 1 || height < 1 || std::int64_t(width) * height > maxRasterPixels)
        return std::nullopt;
    const QRect rect = source & image.rect();
    if (rect.isEmpty())
        return std::nullopt;

    QImage converted;
    const QImage* src = &image;
    std::optional<Layout> layout = layoutOf(image.format());
    if (!layout) {
        converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return std::nullopt;
        src = &converted;
        layout = Layout::argb32;
    }

    const int sw = rect.width();
    const int sh = rect.height();
    const Taps across = makeTaps(sw, width);
    const Taps down = makeTaps(sh, height);

    // Vertical pass first, over whole source rows (which vectorises), then the horizontal pass on
    // the few output rows. Each source row is turned grey once and kept in a ring of `down.stride`
    // rows: an output row's taps never span more, and they only move forward.
    const std::size_t rowLength = std::size_t(sw);
    // Left uninitialised: a slot is written before it is read (ringRow says which row it holds),
    // and clearing it would cost as much as filling it for a small raster of a large image.
    const std::unique_ptr<float[]> ring(new float[std::size_t(down.stride) * rowLength]);
    std::vector<int> ringRow(std::size_t(down.stride), -1);
    // Zero padded so the horizontal taps may read a whole stride past the last column.
    std::vector<float> acc(rowLength + std::size_t(across.stride), 0.0f);
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height));
    for (int o = 0; o < height; ++o) {
        std::fill(acc.begin(), acc.begin() + std::ptrdiff_t(rowLength), 0.0f);
        const float* w = down.weights.data() + std::size_t(o) * std::size_t(down.stride);
        const int first = down.start[std::size_t(o)];
        const int n = std::min(down.stride, sh - first);
        for (int k = 0; k < n; ++k) {
            if (w[k] == 0.0f)
                continue;
            const int r = first + k;
            const std::size_t slot = std::size_t(r % down.stride);
            float* line = ring.get() + slot * rowLength;
            if (ringRow[slot] != r) {
                greyRow(src->constScanLine(rect.top() + r), *layout, rect.left(), sw, line);
                ringRow[slot] = r;
            }
            accumulate(acc.data(), line, w[k], rowLength);
        }
        std::uint8_t* out = pixels.data() + std::size_t(o) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const float* tw = across.weights.data() + std::size_t(x) * std::size_t(across.stride);
            const float* in = acc.data() + across.start[std::size_t(x)];
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int k = 0; k < across.stride; k += 4) {
                s0 += in[k] * tw[k];
                s1 += in[k + 1] * tw[k + 1];
                s2 += in[k + 2] * tw[k + 2];
                s3 += in[k + 3] * tw[k + 3];
            }
            out[x] = std::uint8_t(std::clamp((s0 + s1) + (s2 + s3), 0.0f, 255.0f) + 0.5f);
        }
    }
    return pixels;
}

std::optional<QImage> decode(const QString& url)
{
    std::expected<QImage, ImageError> image = PreviewProvider::fullImage(url);
    if (!image)
        return std::nullopt;
    return std::move(*image);
}

std::optional<std::vector<std::uint8_t>> render(const QImage& image, int width, int height, Fit fit)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    int w = width;
    int h = height;
    if (fit == Fit::inside && image.width() > 0 && image.height() > 0) {
        const double scale = std::min(double(width) / image.width(), double(height) / image.height());
        w = rasterSide(image.width() * scale);
        h = rasterSide(image.height() * scale);
    }
    return draw(image, image.rect(), w, h);
}

std::optional<std::vector<std::uint8_t>> render(const QString& url, int width, int height, Fit fit)
{
    const std::optional<QImage> image = decode(url);
    if (!image)
        return std::nullopt;
    return render(*image, width, height, fit);
}

std::optional<Buffer> renderInside(const QImage& image, int maxEdge)
{
    if (maxEdge <= 0)
        return std::nullopt;
    int w = maxEdge;
    int h = maxEdge;
    if (image.width() > 0 && image.height() > 0) {
        const double scale = std::min(double(maxEdge) / image.width(), double(maxEdge) / image.height());
        w = rasterSide(image.width() * scale);
        h = rasterSide(image.height() * scale);
    }
    return bufferOf(draw(image, image.rect(), w, h), w, h);
}

std::optional<Buffer> renderInside(const QString& url, int maxEdge)
{
    const std::optional<QImage> image = decode(url);
    if (!image)
        return std::nullopt;
    return renderInside(*image, maxEdge);
}

std::optional<Buffer> renderRegion(const QImage& image, const QRectF& rect, int maxEdge)
{
    const QRectF region = rect.normalized(); // minimum corner and positive size, as a rectangle means
    if (maxEdge <= 0 || image.isNull())
        return std::nullopt;
    const int W = image.width();
    const int H = image.height();
    // Cut toward zero, then keep the rectangle inside the image and at least one pixel in size.
    // (A value that is not a number counts as 0; an infinite one reaches the image's edge.)
    const auto cut = [](double v) { return std::isnan(v) ? 0.0 : std::trunc(std::clamp(v, -1e9, 1e9)); };
    const int x0 = int(std::clamp(cut(region.x()), 0.0, double(W - 1)));
    const int y0 = int(std::clamp(cut(region.y()), 0.0, double(H - 1)));
    const int w = int(std::max(1.0, std::min(cut(region.width()), double(W - x0))));
    const int h = int(std::max(1.0, std::min(cut(region.height()), double(H - y0))));
    const double scale = std::min(double(maxEdge) / w, double(maxEdge) / h);
    const int rw = rasterSide(w * scale);
    const int rh = rasterSide(h * scale);
    return bufferOf(draw(image, QRect(x0, y0, w, h), rw, rh), rw, rh);
}

std::optional<Buffer> renderRegion(const QString& url, const QRectF& region, int maxEdge)
{
    const std::optional<QImage> image = decode(url);
    if (!image)
        return std::nullopt;
    return renderRegion(*image, region, maxEdge);
}

} // namespace tarvo::GrayBitmap
