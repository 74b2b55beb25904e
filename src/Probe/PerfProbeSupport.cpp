/*
 * Gives the benchmark runners their common ground: it checks the photo folder, makes throw-away
 * catalogues and settings stores in the temporary folder, generates repeatable photo records and
 * hashes a photo list for comparison between runs. The settings stores share one folder, created
 * by the first probeDefaults() call that succeeds and deleted by removeProbeDefaults(). Catalogue
 * folders are left in place, their paths printed by makeTempDatabase().
 */
#include "Probe/PerfProbeSupport.h"

#include "Platform/DecimalText.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PipelineBenchmarkSupport.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace tarvo::PerfProbe {
namespace {

void writeError(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

// Guards defaultsFolder, which probeDefaults() and removeProbeDefaults() both read and change.
std::mutex defaultsLock;
QString defaultsFolder; // created on first use; empty until then

} // namespace

QString requireCorpus()
{
    const QString path = corpusPath();
    if (QFileInfo(path).isDir())
        return path;
    throw ProbeError(QStringLiteral("corpus not mounted at ") + path +
                     QStringLiteral(" (set TARVO_OPEN or TARVO_PROBE_ROOT)"));
}

QString makeTempCatalogueFolder()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tarvo-perfgate-") + upperUUID();
    // mkpath also succeeds on a folder that already exists, so it is the fresh UUID that makes
    // this one new.
    if (!QDir().mkpath(dir))
        throw std::runtime_error("could not create the folder " + dir.toStdString());
    return dir;
}

TempDatabase makeTempDatabase()
{
    const QString dir = makeTempCatalogueFolder();
    const QString path = dir + QStringLiteral("/cull.sqlite");
    auto opened = Database::open(path);
    if (!opened)
        throw std::runtime_error(opened.error().what().toStdString());
    writeError("PERF_PROBE_TEMP_DB=" + QFile::encodeName(path) + '\n');
    writeError("PERF_PROBE_TEMP_DIR=" + QFile::encodeName(dir) + '\n');
    return {std::move(*opened), dir};
}

QList<Asset> makeSyntheticAssets(std::int64_t count)
{
    QList<Asset> assets;
    if (count <= 0)
        return assets;
    QStringList dateFolders;
    // Days 2 to 17 give exactly the sixteen entries that the i % 16 lookup below relies on.
    for (int day = 2; day <= 17; ++day)
        dateFolders << QStringLiteral("2026-06-%1").arg(day, 2, 10, QLatin1Char('0'));
    const QString base = defaultCorpusPath() + QStringLiteral("/2026/");
    assets.reserve(static_cast<qsizetype>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        Asset asset;
        asset.filename = QStringLiteral("DSC%1.ARW").arg(i + 1000, 5, 10, QLatin1Char('0'));
        asset.url = base + dateFolders.at(static_cast<qsizetype>(i % 16)) + u'/' + asset.filename;
        // The id is computed from the path, so url must be set first.
        asset.id = Scanner::assetId(asset.url);
        asset.ext = QStringLiteral(".arw");
        asset.size = 58'000'000;
        asset.mtimeMs = static_cast<double>(i);
        asset.captureTime = 1'700'000'000.0 + static_cast<double>(i);
        asset.status = AssetStatus::ready;
        asset.pick = Pick::none;
        asset.focusScore = static_cast<double>(i % 100);
        // Runs through the range at a different pace from focusScore: photo 40 has focus 40 and
        // region 120 % 100 = 20.
        asset.regionScore = static_cast<double>((3 * i) % 100);
        // Unsigned multiplication wraps at 64 bits, and the odd factor keeps the hashes of
        // different indexes distinct. Photo 0 gets sixteen zeros, photo 1 gets 9e3779b97f4a7c15.
        const std::uint64_t hash = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
        asset.phash = QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
        assets.append(std::move(asset));
    }
    return assets;
}

std::shared_ptr<QSettings> probeDefaults()
{
    std::lock_guard guard(defaultsLock);
    if (defaultsFolder.isEmpty()) {
        const QString folder = QDir::tempPath() + QStringLiteral("/tarvo-perfgate-defaults-") + upperUUID();
        // Unlike mkpath, mkdir fails if the name is taken, so only a folder created here, private
        // to the user, is adopted. After a failure the name stays empty and the next call tries
        // another.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            defaultsFolder = folder;
    }
    const QString suite = QStringLiteral(TARVO_BUNDLE_ID ".perfgate.") + upperUUID();
    // Without a folder of our own the store still never reaches the user's settings: its file
    // name is new and lies in the temporary folder.
    const QString folder = defaultsFolder.isEmpty() ? QDir::tempPath() : defaultsFolder;
    return std::make_shared<QSettings>(folder + u'/' + suite + QStringLiteral(".conf"), QSettings::IniFormat);
}

void removeProbeDefaults()
{
    std::lock_guard guard(defaultsLock);
    // QDir treats an empty path as the working directory, which would then be deleted.
    if (!defaultsFolder.isEmpty())
        QDir(defaultsFolder).removeRecursively();
    defaultsFolder.clear();
}

std::int64_t photoCountFromEnvironment(std::int64_t fallback)
{
    const std::optional<std::int64_t> parsed = DecimalText::environmentInteger("TARVO_PERF_N");
    // Zero counts as a valid request: "0" gives 0, while "-5" gives the fallback.
    return parsed && *parsed >= 0 ? *parsed : fallback;
}

QString sampleFingerprint(const QList<Asset>& assets)
{
    // Photos are hashed in list order, so the same photos in another order give another digest. Id
    // "a", size 5 and mtime 2 feed in "a|5|2.000" and a newline; the separators stop neighbouring
    // fields from running together.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Asset& asset : assets) {
        hash.addData(asset.id.toUtf8());
        hash.addData(QByteArrayView("|"));
        hash.addData(QByteArray::number(static_cast<qlonglong>(asset.size)));
        hash.addData(QByteArrayView("|"));
        hash.addData(DecimalText::fixed(asset.mtimeMs, 3));
        hash.addData(QByteArrayView("\n"));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace tarvo::PerfProbe
