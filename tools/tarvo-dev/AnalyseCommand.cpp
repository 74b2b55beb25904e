// tarvo-dev analyse FILE [--overlays OUT]: what the indexer and the loupe make of one photo. Prints
// the capture metadata, the size of the 1600-pixel preview (embedded preview preferred, upright),
// the subject rectangle, the focus and region scores, the blurry flag and the difference hash.
// With --overlays, writes histogram.png, clipping.png and peaking.png into the folder OUT.
#include "DevCommand.h"

#include "Analysis/ClippingOverlay.h"
#include "Analysis/FocusPeaking.h"
#include "Analysis/Histogram.h"
#include "Analysis/Phash.h"
#include "Analysis/Sharpness.h"
#include "Analysis/SubjectRegion.h"
#include "RAW/PreviewProvider.h"

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextStream>

namespace {

using namespace tarvo;

constexpr int previewEdge = 1600; // the indexer's preview derivative
// Used for peaking.png; the command has no option to change it.
constexpr double defaultPeakingSensitivity = 0.5;

// An absent value prints as "-", so its line keeps its place in the output. The choice between
// string and number is made at compile time, because QString::number has no form that takes a
// QString.
template <typename T> QString text(const std::optional<T>& value)
{
    if (!value)
        return QStringLiteral("-");
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else
        return QString::number(*value);
}

// Two fixed decimals keep scores comparable between runs: 12.3456 prints as 12.35.
QString score(const std::optional<double>& value)
{
    return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
}

void printExif(QTextStream& out, const ExifInfo& exif)
{
    // One name and value per line with a tab between, so that scripts can split it. The capture
    // time is in seconds and is turned into milliseconds for Qt: 1.5 becomes 1500 and prints as
    // 1970-01-01T00:00:01.500Z.
    out << "make\t" << text(exif.make) << '\n'
        << "model\t" << text(exif.model) << '\n'
        << "lens\t" << text(exif.lens) << '\n'
        << "iso\t" << text(exif.iso) << '\n'
        << "fNumber\t" << text(exif.fNumber) << '\n'
        << "exposureTime\t" << text(exif.exposureTime) << '\n'
        << "focalLength\t" << text(exif.focalLength) << '\n'
        << "captureTime\t"
        << (exif.captureTime ? QDateTime::fromMSecsSinceEpoch(qint64(*exif.captureTime * 1000), Qt::UTC)
                                   .toString(Qt::ISODateWithMs)
                             : QStringLiteral("-"))
        << '\n'
        << "pixelSize\t" << text(exif.pixelWidth) << 'x' << text(exif.pixelHeight) << '\n'
        << "orientation\t" << text(exif.orientation) << '\n';
}

// The four curves of the loupe's histogram panel, each scaled to its own peak.
QImage histogramPlot(const HistogramData& data)
{
    // With 256 bins each one is two pixels wide, and its point sits in the middle: bin 0 at x = 1,
    // bin 255 at x = 511.
    constexpr int width = 512;
    constexpr int height = 200;
    QImage plot(width, height, QImage::Format_ARGB32_Premultiplied);
    plot.fill(QColor(24, 24, 24));
    QPainter p(&plot);
    p.setRenderHint(QPainter::Antialiasing);
    // Draws one channel as a closed shape standing on the bottom edge. Heights are scaled to
    // height - 4, which leaves a margin at the top: a bin at the peak lands on y = 4, and one at
    // half the peak on y = 200 - 98 = 102.
    const auto curve = [&](const std::array<int, 256>& counts, int peak, QColor colour) {
        QPainterPath path(QPointF(0, height));
        for (int i = 0; i < 256; ++i)
            path.lineTo(QPointF((i + 0.5) * width / 256.0,
                                height - double(counts[std::size_t(i)]) / peak * (height - 4)));
        path.lineTo(QPointF(width, height));
        path.closeSubpath();
        // The colour is the lambda's own copy. A faint fill lets overlapping channels show
        // through, and the opaque line keeps each outline readable.
        colour.setAlpha(90);
        p.fillPath(path, colour);
        colour.setAlpha(255);
        p.strokePath(path, QPen(colour, 1.2));
    };
    curve(data.red, data.redPeak(), QColor(230, 60, 60));
    curve(data.green, data.greenPeak(), QColor(60, 200, 80));
    curve(data.blue, data.bluePeak(), QColor(70, 110, 240));
    // Drawn last, so the brightness curve lies over the three colour channels.
    curve(data.luma, data.lumaPeak(), QColor(235, 235, 235));
    return plot;
}

bool writePng(const QImage& image, const QString& path, QTextStream& err)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure in
    // one of the earlier steps leaves an existing image untouched.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        err << "cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}

// Returns 2 for a command line it can't use, 1 when the preview, the folder or an image fails, and
// 0 otherwise.
int runAnalyse(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    // A copy, because the parser below consumes its list from the front.
    QStringList args = arguments;
    QString file, overlays;
    bool understood = true;
    while (!args.isEmpty() && understood) {
        const QString arg = args.takeFirst();
        // An "--overlays" with nothing after it fails this test, and the next one too because of
        // its dashes, so it ends in the usage message. So does a second file name.
        if (arg == QLatin1String("--overlays") && !args.isEmpty())
            overlays = args.takeFirst();
        else if (file.isEmpty() && !arg.startsWith(QLatin1String("--")))
            file = arg;
        else
            understood = false;
    }
    if (!understood || file.isEmpty()) {
        err << "usage: tarvo-dev analyse FILE [--overlays OUT]\n";
        return 2;
    }

    // Printed before the preview is tried, so a photo without a usable preview still shows its
    // metadata.
    printExif(out, PreviewProvider::readExif(file));
    const auto preview = PreviewProvider::thumbnail(file, previewEdge);
    if (!preview) {
        // Both streams have their own buffers. Flushing here puts the metadata ahead of the error
        // when they share a terminal.
        out.flush();
        err << file << ": no preview could be made\n";
        return 1;
    }
    out << "preview\t" << preview->width() << 'x' << preview->height() << '\n';

    // Comes before the sharpness because computeSharpness takes the rectangle. It may be empty,
    // and is then passed on as such and printed as "-".
    const std::optional<QRectF> subject = SubjectRegion::measurementRect(*preview).result();
    const SharpnessResult sharpness =
        Sharpness::computeSharpness(*preview, subject, Sharpness::blurThresholdRaw);
    out << "subject\t"
        << (subject ? QStringLiteral("%1,%2 %3x%4")
                          .arg(subject->x())
                          .arg(subject->y())
                          .arg(subject->width())
                          .arg(subject->height())
                    : QStringLiteral("-"))
        << '\n'
        << "focusScore\t" << score(sharpness.focusScore) << '\n'
        << "regionScore\t" << score(sharpness.regionScore) << '\n'
        << "blurry\t" << (sharpness.blurry ? "yes" : "no") << '\n'
        << "phash\t" << text(Phash::dhash(*preview)) << '\n';

    // The images and the clipping figures belong to --overlays; a plain run ends with the
    // measurements.
    if (overlays.isEmpty())
        return 0;
    if (!QDir().mkpath(overlays)) {
        out.flush();
        err << "cannot create " << overlays << '\n';
        return 1;
    }
    const QDir dir(overlays);
    bool written = true;
    const HistogramData histogram = Histogram::compute(*preview);
    // The fractions are printed as percentages: 0.0125 gives 1.25%.
    out << "highlightClip\t" << QString::number(histogram.highlightClipFraction * 100, 'f', 2) << "%\n"
        << "shadowClip\t" << QString::number(histogram.shadowClipFraction * 100, 'f', 2) << "%\n";
    // "&=" evaluates its right side whatever written already holds, so one failed image does not
    // keep the others from being tried, yet still gives status 1 at the end.
    written &= writePng(histogramPlot(histogram), dir.filePath(QStringLiteral("histogram.png")), err);
    // Having no overlay is a result and not a failure: the status stays as it was, and a
    // clipping.png from an earlier run stays in the folder.
    if (const std::optional<QImage> clipping = ClippingOverlay::image(*preview))
        written &= writePng(*clipping, dir.filePath(QStringLiteral("clipping.png")), err);
    else
        out << "clipping\tnone (no clipped pixel)\n";
    if (const std::optional<QImage> peaking = FocusPeaking::overlay(*preview, defaultPeakingSensitivity))
        written &= writePng(*peaking, dir.filePath(QStringLiteral("peaking.png")), err);
    else
        out << "peaking\tnone\n";
    return written ? 0 : 1;
}

} // namespace

// Runs before main. The usage text is separate from the one runAnalyse prints, so a new option has
// to be added to both.
TARVO_DEV_COMMAND("analyse", "FILE [--overlays OUT]", runAnalyse);
