#include "Analysis/SaliencyDetector.h"

#include "Analysis/GrayBitmap.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tarvo::SaliencyDetector {

namespace {

using Complex = std::complex<double>;
constexpr int N = mapSize;
static_assert((N & (N - 1)) == 0, "the map side must be a power of two");

// In-place iterative radix-2 transform of `n` values `stride` apart.
void fft(Complex* data, int n, int stride, bool inverse)
{
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i * stride], data[j * stride]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * std::numbers::pi / len * (inverse ? 1.0 : -1.0);
        const Complex step(std::cos(angle), std::sin(angle));
        for (int i = 0; i < n; i += len) {
            Complex w(1.0, 0.0);
            for (int k = 0; k < len / 2; ++k) {
                Complex& a = data[(i + k) * stride];
                Complex& b = data[(i + k + len / 2) * stride];
                const Complex t = b * w;
                b = a - t;
                a += t;
                w *= step;
            }
        }
    }
}

void fft2(std::vector<Complex>& grid, bool inverse)
{
    for (int y = 0; y < N; ++y)
        fft(grid.data() + y * N, N, 1, inverse);
    for (int x = 0; x < N; ++x)
        fft(grid.data() + x, N, N, inverse);
}

// Separable Gaussian blur with the edges extended.
void gaussianBlur(std::vector<float>& values, double sigma)
{
    const int radius = int(std::ceil(sigma * 3.0));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    float total = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
        total += kernel[std::size_t(i + radius)];
    }
    for (float& k : kernel)
        k /= total;
    std::vector<float> tmp(values.size());
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            float s = 0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel[std::size_t(i + radius)] *
                     values[std::size_t(y * N + std::clamp(x + i, 0, N - 1))];
            tmp[std::size_t(y * N + x)] = s;
        }
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            float s = 0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel[std::size_t(i + radius)] * tmp[std::size_t(std::clamp(y + i, 0, N - 1) * N + x)];
            values[std::size_t(y * N + x)] = s;
        }
}

// Spectral residual of a mapSize x mapSize grey raster (mean removed), squared magnitude.
std::vector<float> spectralResidual(const std::vector<double>& grey)
{
    std::vector<Complex> spectrum(grey.size());
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = Complex(grey[i], 0.0);
    fft2(spectrum, false);

    // Log amplitude minus its local (3 x 3, wrapping) average is the residual; keep the phase.
    std::vector<double> logAmplitude(spectrum.size());
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        logAmplitude[i] = std::log(std::max(std::abs(spectrum[i]), 1e-12));
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) {
            double local = 0;
            for (int dv = -1; dv <= 1; ++dv)
                for (int du = -1; du <= 1; ++du)
                    local += logAmplitude[std::size_t(((v + dv + N) % N) * N + (u + du + N) % N)];
            const std::size_t i = std::size_t(v * N + u);
            spectrum[i] = std::polar(std::exp(logAmplitude[i] - local / 9.0), std::arg(spectrum[i]));
        }
    // The removed mean leaves no energy at the origin; keep it that way.
    spectrum[0] = Complex(0.0, 0.0);
    fft2(spectrum, true);

    std::vector<float> saliency(spectrum.size());
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        saliency[i] = float(std::norm(spectrum[i]));
    return saliency;
}

// Each cue divided by its mean, so that neither drowns the other; nothing when it has no energy.
bool scaleToMean(std::vector<float>& values)
{
    double total = 0;
    for (const float v : values)
        total += v;
    if (!(total > 0) || !std::isfinite(total))
        return false;
    const float factor = float(double(values.size()) / total);
    for (float& v : values)
        v *= factor;
    return true;
}

} // namespace

std::vector<float> map(const QImage& image)
{
    constexpr int F = N * detailFactor;
    const std::optional<std::vector<std::uint8_t>> fine =
        GrayBitmap::render(image, F, F, GrayBitmap::Fit::fill);
    if (!fine)
        return {};

    // The coarse raster is the block average of the fine one.
    std::vector<double> coarse(std::size_t(N * N), 0.0);
    for (int y = 0; y < F; ++y)
        for (int x = 0; x < F; ++x)
            coarse[std::size_t((y / detailFactor) * N + x / detailFactor)] += (*fine)[std::size_t(y * F + x)];
    double mean = 0;
    for (double& v : coarse) {
        v /= detailFactor * detailFactor * 255.0;
        mean += v;
    }
    mean /= double(N * N);
    double variance = 0;
    for (const std::uint8_t v : *fine)
        variance += (v - mean * 255.0) * (v - mean * 255.0);
    if (std::sqrt(variance / double(F * F)) < flatLevels)
        return {};
    for (double& v : coarse)
        v -= mean;

    // Laplacian energy of the fine raster, pooled per map cell.
    std::vector<float> detail(std::size_t(N * N), 0.0f);
    for (int y = 1; y < F - 1; ++y)
        for (int x = 1; x < F - 1; ++x) {
            const std::uint8_t* c = fine->data() + std::size_t(y * F + x);
            const int l = int(c[-F]) + c[F] + c[-1] + c[1] - 4 * int(c[0]);
            detail[std::size_t((y / detailFactor) * N + x / detailFactor)] += float(l * l);
        }

    std::vector<float> saliency = spectralResidual(coarse);
    const bool shapes = scaleToMean(saliency);
    const bool texture = scaleToMean(detail);
    if (!shapes && !texture)
        return {};
    for (std::size_t i = 0; i < saliency.size(); ++i)
        saliency[i] = (shapes ? saliency[i] : 0.0f) + (texture ? detail[i] : 0.0f);
    gaussianBlur(saliency, smoothSigma);
    for (const float s : saliency)
        if (!std::isfinite(s))
            return {};
    return saliency;
}

std::vector<SubjectRegion::SalientObject> detect(const QImage& image)
{
    const std::vector<float> saliency = map(image);
    if (saliency.empty())
        return {};
    double total = 0;
    for (const float s : saliency)
        total += s;
    if (!(total > 0))
        return {};
    const double mean = total / double(saliency.size());
    const double peak = *std::max_element(saliency.begin(), saliency.end());
    // A multiple of the mean isolates a compact subject. In a frame detailed all over, the map is
    // flat-topped and that rule would keep only a speck at the peak, so the threshold never lies
    // beyond the given share of the way from the mean to the peak.
    const double threshold = std::min(thresholdGain * mean, mean + peakShare * (peak - mean));

    // 8-connected blobs above the threshold, found in raster order.
    struct Blob {
        int minX, minY, maxX, maxY, cells;
        double energy;
        int order;
    };
    std::vector<Blob> blobs;
    std::vector<int> label(saliency.size(), -1);
    std::vector<int> stack;
    for (int start = 0; start < N * N; ++start) {
        if (label[std::size_t(start)] >= 0 || saliency[std::size_t(start)] <= threshold)
            continue;
        Blob blob{N, N, -1, -1, 0, 0.0, int(blobs.size())};
        label[std::size_t(start)] = blob.order;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int cell = stack.back();
            stack.pop_back();
            const int x = cell % N;
            const int y = cell / N;
            blob.minX = std::min(blob.minX, x);
            blob.maxX = std::max(blob.maxX, x);
            blob.minY = std::min(blob.minY, y);
            blob.maxY = std::max(blob.maxY, y);
            ++blob.cells;
            blob.energy += saliency[std::size_t(cell)];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= N || ny >= N)
                        continue;
                    const std::size_t n = std::size_t(ny * N + nx);
                    if (label[n] < 0 && saliency[n] > threshold) {
                        label[n] = blob.order;
                        stack.push_back(int(n));
                    }
                }
        }
        blobs.push_back(blob);
    }

    std::erase_if(blobs, [](const Blob& b) { return b.cells < minObjectCells; });
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](const Blob& a, const Blob& b) { return a.energy > b.energy; });

    std::vector<SubjectRegion::SalientObject> objects;
    objects.reserve(blobs.size());
    // A box too small to judge sharpness by is widened about its centre, staying in the frame.
    const auto span = [](int lo, int hi) {
        const double length = std::max(double(hi - lo + 1) / N, minObjectSide);
        const double centre = (lo + hi + 1) / (2.0 * N);
        return std::pair{std::clamp(centre - length / 2, 0.0, 1.0 - length), length};
    };
    for (const Blob& b : blobs) {
        const auto [x, w] = span(b.minX, b.maxX);
        const auto [top, h] = span(b.minY, b.maxY);
        const double y = 1.0 - top - h; // bottom-left origin
        objects.push_back({QRectF(x, y, w, h), float(b.energy / total)});
    }
    return objects;
}

} // namespace tarvo::SaliencyDetector
