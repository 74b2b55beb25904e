/*
 * Supplies indexer tests with a derivative root, an in-memory catalogue, DNG files and asset
 * records for them, and reads facts back from JPEGs. Opening a catalogue sets the root first, so a
 * test that starts there needs no extra call. A record is filled from the file's stat data at that
 * moment, so write the file before building its record.
 */
#include "IndexerTestSupport.h"

#include "RAW/DngFixture.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <sys/stat.h>

namespace tarvo::test {

QString derivativeRoot()
{
    // HOME is read on the first call alone; changing it later in the process does not move the
    // root.
    static std::once_flag once;
    std::call_once(once, [] {
        DerivativeStore::configureCacheRoot(qEnvironmentVariable("HOME") + QStringLiteral("/derivatives"));
    });
    return DerivativeStore::cacheRoot();
}

std::shared_ptr<Database> memoryCatalogue()
{
    derivativeRoot();
    auto opened = Database::open(std::nullopt);
    if (!opened)
        return nullptr;
    CacheSizeAccounting::setDatabase(*opened);
    return *opened;
}

Asset pendingAsset(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    const QFileInfo file(path);
    Asset asset;
    asset.id = QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
    asset.url = path;
    asset.filename = file.fileName();
    asset.ext = u'.' + file.suffix().toLower();
    asset.size = info.st_size;
    asset.mtimeMs = mtimeMsFrom(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return asset;
}

bool writeDng(const QString& path, QSize previewSize, int orientation)
{
    DngSpec spec;
    spec.preview = texturedImage(previewSize, 7);
    spec.orientation = orientation;
    spec.make = QStringLiteral("Tarvo");
    spec.model = QStringLiteral("Fixture One");
    spec.iso = 400;
    spec.dateTimeOriginal = QStringLiteral("2024:05:17 10:20:30");
    spec.offsetTimeOriginal = QStringLiteral("+00:00");
    return writeFile(path, makeDng(spec));
}

JpegFacts jpegFacts(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = file.readAll();
    // An index past the end reads as 0, so a truncated file needs no checks below.
    auto byte = [&](qsizetype i) { return i < d.size() ? uchar(d[i]) : 0; };
    if (byte(0) != 0xFF || byte(1) != 0xD8)
        return {};
    JpegFacts facts;
    for (qsizetype i = 2; i + 4 <= d.size();) {
        if (byte(i) != 0xFF)
            break;
        const int marker = byte(i + 1);
        const int length = (byte(i + 2) << 8) | byte(i + 3);
        if (marker == 0xE1 && d.mid(i + 4, 4) == "Exif")
            facts.hasExif = true;
        // The low four bits name the table; table 0 is taken as luminance, and the -1 default lets
        // only the first one count.
        if (marker == 0xDB && facts.firstLumaQuantiser < 0 && (byte(i + 4) & 0x0F) == 0)
            facts.firstLumaQuantiser = byte(i + 5);
        if (marker == 0xC0 || marker == 0xC2) {
            // Height comes before width: bytes 01 40 02 00 give 320 high and 512 wide.
            facts.size = QSize((byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6));
            break;
        }
        // The stored length counts its own two bytes but not the marker's, so 67 moves on by 69.
        i += 2 + length;
    }
    return facts;
}

} // namespace tarvo::test
