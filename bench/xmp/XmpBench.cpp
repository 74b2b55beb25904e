// Writing the sidecars of 1,000 photos, half of them merged into sidecars another program wrote,
// at the export run's concurrency. Target: under 2 s.
//
//   bench_xmp [photos]    (default 1000)

#include "Export/ExportTasks.h"
#include "Export/SidecarJobs.h"
#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace tarvo;

namespace {

// A develop-settings sidecar of the kind a photo editor leaves beside a RAW file.
QByteArray editorSidecar(int i)
{
    // Gives the merge foreign settings, a keyword list and a nested tone curve to deal with. The
    // text is split in two only to insert the photo number, so photo 4 carries the keyword "frame
    // 4".
    return QByteArrayLiteral(
               "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
               "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
               "xmp:CreatorTool=\"Editor\" crs:Version=\"15.2\" crs:Exposure2012=\"+0.35\" "
               "crs:Contrast2012=\"-12\" "
               "crs:Temperature=\"5200\" crs:Tint=\"+4\" crs:Highlights2012=\"-40\" crs:Shadows2012=\"+25\">"
               "<dc:subject><rdf:Bag><rdf:li>wedding</rdf:li><rdf:li>frame ") +
           QByteArray::number(i) +
           QByteArrayLiteral(
               "</rdf:li></rdf:Bag></dc:subject><crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li>"
               "<rdf:li>64, 58</rdf:li><rdf:li>192, 200</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>"
               "</crs:ToneCurvePV2012></rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so there is always a photo to
    // divide the time by.
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    QTemporaryDir dir;
    std::vector<Asset> assets;
    for (int i = 0; i < photos; ++i) {
        Asset asset;
        asset.id = QString::number(i);
        asset.filename = QStringLiteral("DSC_%1.NEF").arg(i, 5, 10, QLatin1Char('0'));
        // The photo itself is never created; only sidecars are written into the folder.
        asset.url = dir.filePath(asset.filename);
        // The three remainders vary the metadata: photo 0 gets rating 1, a green label and a pick,
        // while photo 1 gets only rating 2.
        asset.rating = 1 + i % 5;
        asset.label = i % 3 == 0 ? std::optional(LabelColor::green) : std::nullopt;
        asset.pick = i % 4 == 0 ? Pick::pick : Pick::none;
        // Even numbers start with an existing sidecar and odd ones with none, which makes 500
        // merge candidates out of 1,000 photos.
        if (i % 2 == 0) {
            QFile file(SidecarFile::sidecarURL(asset.url));
            if (!file.open(QIODevice::WriteOnly) || file.write(editorSidecar(i)) < 0)
                return 1;
        }
        assets.push_back(asset);
    }

    const int limit = ExportTasks::sidecarConcurrency();
    int written = 0, merged = 0, failed = 0;
    // Started after the setup, so creating the existing sidecars is not counted.
    const auto start = std::chrono::steady_clock::now();
    // The outcome callback changes plain local counters that are read right after this call. That
    // relies on outcomes arriving one at a time, and on the last one arriving before the call
    // returns.
    ExportTasks::runBoundedConcurrent(
        assets, limit, {},
        [](const Asset& a) { return SidecarJobs::writeSidecarOffMain(a, std::nullopt, false); },
        [&](const SidecarOutcome& outcome) {
            if (outcome.error) {
                ++failed;
                std::fprintf(stderr, "%s\n", qPrintable(*outcome.error));
            } else {
                // Merged sidecars are counted here too, so the merged figure is a part of the
                // written one and not an addition to it.
                ++written;
                merged += outcome.merged ? 1 : 0;
            }
        });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sidecars: %d photos, %d written (%d merged), %d failed, concurrency %d\n", photos, written,
                merged, failed, limit);
    // The limit scales with the number of photos, at 2 ms each: 250 photos have to finish in under
    // 0.5 s.
    std::printf("time: %.3f s (%.2f ms per photo); target under 2 s for 1000: %s\n", seconds,
                seconds * 1000.0 / photos, seconds < 2.0 * photos / 1000.0 ? "met" : "MISSED");
    // The exit code reflects failed sidecars only; a missed time target is just printed.
    return failed == 0 ? 0 : 1;
}
