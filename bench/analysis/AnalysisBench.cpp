// Per-photo analysis cost on one core. Target: under 10 ms for the whole judgement of a
// 1600-pixel preview (BM_JudgePhoto).

#include "Analysis/GrayBitmap.h"
#include "Analysis/Phash.h"
#include "Analysis/SaliencyDetector.h"
#include "Analysis/Sharpness.h"
#include "Analysis/SubjectRegion.h"
#include "SyntheticScene.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarvo;

// Previews reach the analysis as decoded JPEGs (RGB32) or as redrawn images (premultiplied RGBA).
QImage preview(const benchmark::State& state)
{
    // The pictured scene comes from fixed arguments, so the benchmarks in this file that start
    // from preview() all ask for the same 1600 by 1067 picture and their times can be set against
    // each other.
    const QImage image = test::photoScene(1600, 1067, 42).image;
    // This reads the first benchmark argument, so a benchmark that calls preview() must be
    // registered with an Arg. That is why those with only one format still carry Arg(0), which
    // keeps the scene's own format.
    return state.range(0) == 0 ? image : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

void BM_JudgePhoto(benchmark::State& state)
{
    const QImage image = preview(state);
    const ImageDims dims{image.width(), image.height()};
    for (auto _ : state) {
        // The detector's answer goes straight into pixelRect, which turns it into pixels of this
        // image using dims. Either step may leave the optional empty, and then the centre region
        // takes over, so computeSharpness gets a rectangle in both cases.
        std::optional<QRectF> rect = SubjectRegion::pixelRect(SaliencyDetector::detect(image), dims);
        if (!rect)
            rect = SubjectRegion::centerRegion(dims);
        const SharpnessResult sharpness =
            Sharpness::computeSharpness(image, rect, Sharpness::blurThresholdRaw);
        // The hash is taken from the whole image and does not depend on the rectangle found above.
        const std::optional<QString> hash = Phash::dhash(image);
        // The results are not used otherwise, so without these calls the optimiser could drop work
        // that is meant to be timed.
        benchmark::DoNotOptimize(sharpness);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_JudgePhoto)->ArgName("rgba")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same through the shared subject-region queue, as the indexer calls it.
void BM_JudgePhotoThroughQueue(benchmark::State& state)
{
    const QImage image = preview(state);
    for (auto _ : state) {
        // The rectangle is needed by the next call, so each iteration waits here for its own
        // request before it goes on, and the handover to the queue is part of the measured time.
        const std::optional<QRectF> rect = SubjectRegion::measurementRect(image).result();
        const SharpnessResult sharpness =
            Sharpness::computeSharpness(image, rect, Sharpness::blurThresholdRaw);
        const std::optional<QString> hash = Phash::dhash(image);
        benchmark::DoNotOptimize(sharpness);
        benchmark::DoNotOptimize(hash);
    }
}
// Work done on another thread does not show in the CPU time of the benchmark thread, so wall time
// decides how many iterations run.
BENCHMARK(BM_JudgePhotoThroughQueue)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GreyRaster512(benchmark::State& state)
{
    const QImage image = preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(GrayBitmap::renderInside(image, Sharpness::analysisSize));
}
BENCHMARK(BM_GreyRaster512)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Sharpness(benchmark::State& state)
{
    const QImage image = preview(state);
    // The rectangle is made once before the loop, so neither detection nor the centre rule counts
    // towards the sharpness time.
    const std::optional<QRectF> rect = SubjectRegion::centerRegion({image.width(), image.height()});
    for (auto _ : state)
        benchmark::DoNotOptimize(Sharpness::computeSharpness(image, rect, Sharpness::blurThresholdRaw));
}
BENCHMARK(BM_Sharpness)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DifferenceHash(benchmark::State& state)
{
    const QImage image = preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(Phash::dhash(image));
}
BENCHMARK(BM_DifferenceHash)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SaliencyDetector(benchmark::State& state)
{
    const QImage image = preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(SaliencyDetector::detect(image));
}
BENCHMARK(BM_SaliencyDetector)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Hamming(benchmark::State& state)
{
    // Both strings are built before the loop, so an iteration holds only the comparison.
    const QString a = QStringLiteral("0f1e2d3c4b5a6978");
    const QString b = QStringLiteral("8796a5b4c3d2e1f0");
    for (auto _ : state)
        benchmark::DoNotOptimize(Phash::hamming(a, b));
}
// No unit is set, so this one is reported in nanoseconds, unlike the millisecond figures of the
// others.
BENCHMARK(BM_Hamming);

} // namespace

BENCHMARK_MAIN();
