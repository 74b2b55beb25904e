// Preview extraction against a bare JPEG decode. For a 6000x4000 DNG-style file whose IFD0 holds
// a full-size JPEG preview, times (a) the preview provider making the 1600-pixel preview from the
// file and (b) TurboJPEG alone decoding the same JPEG bytes at scale 1/2, interleaved in one run.
// Target: (a) at most 1.15 x (b).

#include "RAW/DngFixture.h"

#include "RAW/PreviewProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 25;

    QTemporaryDir dir;
    tarvo::test::DngSpec spec;
    spec.rawSize = {6000, 4000};
    spec.preview = tarvo::test::texturedImage({6000, 4000}, 7);
    // The quality that brings the preview nearest to a camera's full-size preview, about 2.5 MB.
    QByteArray jpeg;
    for (spec.jpegQuality = 92; spec.jpegQuality > 30; spec.jpegQuality -= 4) {
        jpeg = tarvo::test::encodeJpeg(spec.preview, spec.jpegQuality);
        if (jpeg.size() <= 2'600'000)
            break;
    }
    const QString path = dir.filePath(QStringLiteral("bench.dng"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(tarvo::test::makeDng(spec)) < 0)
            return 1;
    }
    std::printf("file %s: preview JPEG 6000x4000, quality %d, %.2f MB\n", qPrintable(path), spec.jpegQuality,
                jpeg.size() / 1e6);

    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(3000) * 2000 * 4);
    const auto bareDecode = [&] {
        return tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                             static_cast<unsigned long>(jpeg.size()), pixels.data(), 3000, 3000 * 4, 2000,
                             TJPF_BGRX, 0) == 0;
    };

    // Warm the page cache and the code paths once.
    const auto warm = tarvo::PreviewProvider::thumbnail(path, 1600);
    if (!warm || !bareDecode()) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    std::printf("preview result %dx%d\n", warm->width(), warm->height());

    std::vector<double> provider;
    std::vector<double> bare;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        const auto image = tarvo::PreviewProvider::thumbnail(path, 1600);
        provider.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        const bool ok = bareDecode();
        bare.push_back(timer.nsecsElapsed() / 1e6);
        if (!image || !ok)
            return 1;
    }
    tjDestroy(handle);

    const double a = median(provider);
    const double b = median(bare);
    std::printf("(a) preview provider, file to 1600 px: median %.2f ms over %d rounds\n", a, rounds);
    std::printf("(b) TurboJPEG alone, same JPEG at 1/2:  median %.2f ms\n", b);
    std::printf("ratio (a)/(b) = %.3f (target <= 1.15): %s\n", a / b, a / b <= 1.15 ? "met" : "NOT met");
    return 0;
}
