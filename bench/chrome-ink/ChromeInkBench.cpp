// The ink under the chrome is re-measured while the user zooms and scrolls: its cost must stay
// flat whatever the size of the photo or of the region under the bar.
#include "Views/ChromeOverlapSampling.h"
#include "Views/PhotoBackdropInk.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace tarvo;

static void BM_MeasureTopBar(benchmark::State& state)
{
    const int width = int(state.range(0));
    QImage photo(width, width * 2 / 3, QImage::Format_RGB32);
    photo.fill(QColor(200, 190, 180));
    namespace S = ChromeOverlapSampling;
    const S::Viewport viewport{{1000, 800}, {0, 0, 1000, 800}, {0, 0, 1000, 800}, QSizeF(photo.size())};
    const auto pixels = S::imagePixelRect(S::topChromeRect(viewport.size, S::Insets::loupe), viewport);
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoBackdropInk::ink(photo, pixels));
}
BENCHMARK(BM_MeasureTopBar)->Arg(640)->Arg(1600)->Arg(6000);

BENCHMARK_MAIN();
