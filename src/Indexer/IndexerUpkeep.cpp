// Keeping the derivative cache useful after indexing: grid back-fill from the stored preview,
// the hourly access bump the eviction reads, and the one-time move of the legacy cache folder.
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"

#include "RAW/PreviewProvider.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/DerivativeStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tarvo {

namespace {

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

QThreadPool& backfillPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // never released: a back-fill may still be winding down at exit
        p->setMaxThreadCount(2 * Indexer::gridBackfillMaxInFlight);
        p->setThreadPriority(QThread::LowestPriority);
        return p;
    }();
    return *pool;
}

} // namespace

// --- Grid back-fill ------------------------------------------------------------------------------

bool Indexer::backfillGrid512IfNeeded(const QString& assetID, const AssetFileRevision& sourceRevision,
                                      const std::function<bool()>& shouldContinue)
{
    if (gridExists(assetID))
        return true;
    if (!shouldContinue())
        return false;
    // Captured before the preview is read, so an invalidation meanwhile makes the result stale.
    const TokenMap tokens =
        DerivativeStore::captureWriteTokens(assetID, sourceRevision, {DerivativeKind::grid512});
    const auto token = tokens.find(DerivativeKind::grid512);
    if (token == tokens.end() || !shouldContinue())
        return false;
    // A preview cut short is no source for a grid.
    const std::optional<QByteArray> preview = DerivativeStore::read(assetID, DerivativeKind::preview1600);
    if (!preview)
        return false;
    const auto image = PreviewProvider::cachedThumbnail(*preview, previewMaxPixel);
    if (!image || !shouldContinue())
        return false;
    return writeGrid512(*image, token->second, shouldContinue);
}

void Indexer::backfillMissingGrid512(const QList<Asset>& assets, const std::function<bool()>& shouldContinue,
                                     const std::function<void(const QString&)>& onWritten)
{
    backfillMissingGrid512(assets, shouldContinue, onWritten, InteractionMonitor::shared());
}

void Indexer::backfillMissingGrid512(const QList<Asset>& assets, const std::function<bool()>& shouldContinue,
                                     const std::function<void(const QString&)>& onWritten,
                                     const InteractionMonitor& monitor)
{
    std::deque<Asset> candidates;
    for (const Asset& asset : assets)
        if (asset.status == AssetStatus::ready && !gridExists(asset.id) && exists(previewURL(asset.id)))
            candidates.push_back(asset);
    if (candidates.empty())
        return;

    struct Finished {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::optional<QString>> results;
    };
    auto finished = std::make_shared<Finished>();
    int inFlight = 0;

    auto launch = [&] {
        while (!candidates.empty() && inFlight < gridBackfillMaxInFlight) {
            while (shouldContinue() &&
                   monitor.backoffRemaining(InteractionMonitor::now(), InteractionMonitor::quietWindow) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(backfillPauseMs));
            if (!shouldContinue())
                return;
            Asset asset = std::move(candidates.front());
            candidates.pop_front();
            ++inFlight;
            // The predicate outlives every child: this call waits until none is in flight.
            backfillPool().start([finished, asset = std::move(asset), &shouldContinue] {
                std::optional<QString> result;
                if (shouldContinue() &&
                    backfillGrid512IfNeeded(asset.id, asset.fileRevision(), shouldContinue) &&
                    shouldContinue())
                    result = asset.id;
                {
                    const std::lock_guard guard(finished->lock);
                    finished->results.push_back(std::move(result));
                }
                finished->ready.notify_one();
            });
        }
    };
    auto next = [&] {
        std::unique_lock guard(finished->lock);
        finished->ready.wait(guard, [&] { return !finished->results.empty(); });
        auto result = std::move(finished->results.front());
        finished->results.pop_front();
        --inFlight;
        return result;
    };

    launch();
    while (inFlight > 0) {
        const auto id = next();
        if (!shouldContinue()) {
            while (inFlight > 0) // the children see the predicate too and stop early
                next();
            return;
        }
        if (id && onWritten)
            onWritten(*id);
        launch();
    }
}

// --- Access bump ---------------------------------------------------------------------------------

bool Indexer::shouldBumpAccess(const std::optional<QDateTime>& previewMtime, const QDateTime& now,
                               double throttle)
{
    if (!previewMtime || !previewMtime->isValid())
        return true;
    return static_cast<double>(previewMtime->msecsTo(now)) / 1000.0 > throttle;
}

void Indexer::markAccessed(const QString& assetId)
{
    if (!DerivativeStore::isSafeFolderName(assetId))
        return;
    const QFileInfo preview(previewURL(assetId));
    if (!preview.exists())
        return;
    const QDateTime modified = preview.lastModified();
    if (!shouldBumpAccess(modified.isValid() ? std::optional(modified) : std::nullopt,
                          QDateTime::currentDateTimeUtc(), markAccessedThrottleSeconds))
        return;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec times[2] = {now, now};
    for (const DerivativeKind kind : allDerivativeKinds) {
        // A link planted in the cache never redirects the touch; missing files are skipped.
        const QByteArray path = QFile::encodeName(DerivativeStore::url(assetId, kind));
        ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    CacheSizeAccounting::recordDirectory(assetId, CacheSizeAccounting::clearEpoch(),
                                         DerivativeStore::cacheRoot());
}

// --- Legacy cache migration ----------------------------------------------------------------------

namespace {

// The legacy folder is a generic cache name other software may share: only entries named like
// an asset identifier (and folders, never links) are ours to move or delete.
bool isAssetFolderName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(tarvo-quarantine-v1:)?[0-9a-f]{40}$"));
    return pattern.match(name).hasMatch();
}

bool isRealDirectory(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool somethingAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

QStringList visibleEntries(const QString& folder, bool* ok)
{
    QDir dir(folder);
    *ok = dir.exists() && dir.isReadable();
    return *ok ? dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot) : QStringList();
}

// Copies a derivative folder's regular files into a new folder; links and anything else are
// left out. False on any failure.
bool copyFolder(const QString& source, const QString& target)
{
    if (!QDir().mkdir(target))
        return false;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir from(source);
    const QFileInfoList entries = from.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                                     QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString destination = target + u'/' + entry.fileName();
        if (entry.isDir()) {
            if (!copyFolder(entry.filePath(), destination))
                return false;
        } else if (entry.isFile()) {
            if (!QFile::copy(entry.filePath(), destination))
                return false;
            QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    return true;
}

// Moves one legacy folder to `target`. Across file systems it is copied to a hidden sibling of
// the target and renamed into place, then the original is deleted; a failed copy removes its
// partial copy, so no half-filled target can later make a launch drop the intact original.
bool moveFolder(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const QString staging = QFileInfo(target).path() + QStringLiteral("/.tmp-migrate-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!copyFolder(source, staging) ||
        ::rename(QFile::encodeName(staging).constData(), to.constData()) != 0) {
        QDir(staging).removeRecursively();
        return false;
    }
    QDir(source).removeRecursively();
    return true;
}

} // namespace

void Indexer::migrateLegacyCacheIfNeeded()
{
    if (!DerivativeStore::prepareCacheRootForWrite())
        return;
    const QStringList caches = QStandardPaths::standardLocations(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        return;
    migrateLegacyCache(caches.first() + QStringLiteral("/Tarvo"));
}

void Indexer::migrateLegacyCache(const QString& legacyFolder)
{
    if (!DerivativeStore::prepareCacheRootForWrite() || !isRealDirectory(legacyFolder))
        return; // nothing there, a symbolic link, or not a folder
    bool listed = false;
    const QStringList entries = visibleEntries(legacyFolder, &listed);
    if (!listed)
        return;
    const QString root = DerivativeStore::cacheRoot();
    bool moveFailed = false;
    for (const QString& name : entries) {
        const QString entry = legacyFolder + u'/' + name;
        if (!isAssetFolderName(name) || !isRealDirectory(entry))
            continue;
        const QString target = root + u'/' + name;
        if (!somethingAt(target)) {
            if (!moveFolder(entry, target))
                moveFailed = true;
        } else {
            QDir(entry).removeRecursively(); // the folder already in the root wins
        }
    }
    const QStringList remaining = visibleEntries(legacyFolder, &listed);
    if (listed && !moveFailed && remaining.isEmpty())
        QDir(legacyFolder).removeRecursively();
}

} // namespace tarvo
