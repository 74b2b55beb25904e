/*
 * Copies decided photos into two folders of the shoot and folds every photo's outcome into the
 * run's summary. copyIntoBuckets splits the candidates, works out for each folder which file names
 * clash, then runs copyOne per photo, one after another or on several threads. copyOne shares
 * nothing writable but the locked BucketState; the summary is changed by the apply step alone, on
 * the calling thread. cleanUp has to come last, because it relies on the success counts that apply
 * has gathered.
 */
#include "Export/ExportRunBuckets.h"

#include "Export/ExportCollisions.h"
#include "Export/ExportCopy.h"
#include "Export/ExportTasks.h"
#include "Export/XmpExport.h"
#include "Export/XmpExportCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <mutex>
#include <sys/stat.h>

namespace tarvo::ExportRun {

namespace {

// copyOne sets exactly one of copied, healed, skipped and error, so a photo adds either to one
// count or to the error list.
struct BucketOutcome {
    QString filename;
    bool isReject = false;
    bool copied = false;
    bool healed = false;
    bool skipped = false;
    std::optional<QString> error;
};

// The folders' state over one run. Copies of several photos may run at once, so one lock guards it.
class BucketState {
public:
    BucketState(const QString& shootRoot)
        : folders_{QDir::cleanPath(shootRoot + QStringLiteral("/Selects")),
                   QDir::cleanPath(shootRoot + QStringLiteral("/Rejects"))}
    {
    }

    // The bucket's folder, made sure of once per run; the error when it cannot be made (the next
    // photo of the bucket tries again).
    std::expected<QString, QString> ensure(bool isReject)
    {
        // Held across both the check and the creation. Otherwise a second photo could find the
        // folder the first had just made and record it as not ours, and cleanUp would then leave
        // it behind.
        const std::lock_guard lock(mutex_);
        Bucket& bucket = buckets_[isReject];
        const QString& folder = folders_[isReject];
        if (bucket.ensureDone)
            return folder;
        struct stat st {};
        // Asked before the folder is created, since afterwards a new folder and an old one look
        // the same. lstat does not follow links, so even a dangling link of this name counts as
        // existing.
        const bool existed = ::lstat(QFile::encodeName(folder).constData(), &st) == 0;
        if (auto error = XmpExport::createDirectories(folder))
            return std::unexpected(*error);
        bucket.weCreated = !existed;
        bucket.ensureDone = true;
        return folder;
    }

    void countSuccess(bool isReject)
    {
        const std::lock_guard lock(mutex_);
        ++buckets_[isReject].success;
    }

    // Removes each folder this run made and left empty; a folder that cannot be listed stays.
    void cleanUp()
    {
        const std::lock_guard lock(mutex_);
        for (int i : {0, 1}) {
            // A folder that was there before the run stays, even when it is empty.
            if (!buckets_[i].weCreated || buckets_[i].success != 0)
                continue;
            const QDir dir(folders_[i]);
            if (!dir.exists())
                continue;
            // Hidden and system entries are listed too, so a folder holding nothing but a dot file
            // is not taken for empty.
            const QStringList left =
                dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            // rmdir refuses a folder that is not empty, so a file that arrives after the listing
            // is not lost.
            if (left.isEmpty())
                ::rmdir(QFile::encodeName(folders_[i]).constData());
        }
    }

private:
    struct Bucket {
        bool ensureDone = false;
        bool weCreated = false;
        std::int64_t success = 0;
    };
    std::mutex mutex_;
    const QString folders_[2]; // Selects, Rejects
    Bucket buckets_[2];
};

BucketOutcome copyOne(const Asset& asset, const QSet<QString>& collidingSelects,
                      const QSet<QString>& collidingRejects, BucketState& state)
{
    BucketOutcome outcome{asset.filename, XmpExport::isReject(asset), false, false, false, std::nullopt};
    const QString name = QFileInfo(asset.url).fileName();
    // Refused before ensure is called, so a bucket whose photos all clash never gets a folder.
    if ((outcome.isReject ? collidingRejects : collidingSelects).contains(name)) {
        outcome.error = ExportCopy::text(ExportCopy::BucketCollision{asset.filename, outcome.isReject});
        return outcome;
    }
    const auto folder = state.ensure(outcome.isReject);
    if (!folder) {
        outcome.error = ExportCopy::text(ExportCopy::BucketFailure{asset.filename, folder.error()});
        return outcome;
    }
    // May run on several threads at once; BucketState's lock is not held here, so copies do not
    // wait for one another.
    const RawAndSidecarCopyResult result = XmpExport::copyRawAndSidecar(asset, *folder, false);
    // The message decides before the kind does: a result that has no message and is neither copied
    // nor healed ends up as skipped.
    if (auto message = ExportCollisions::copyFailureMessage(asset, result))
        outcome.error = std::move(message);
    else if (result.kind == RawAndSidecarCopyResult::Kind::copied)
        outcome.copied = true;
    else if (result.kind == RawAndSidecarCopyResult::Kind::sidecarHealed)
        outcome.healed = true;
    else
        outcome.skipped = true;
    return outcome;
}

} // namespace

void copyIntoBuckets(const QList<Asset>& candidates, const QString& shootRoot,
                     const std::function<bool()>& cancelled, ExportSummary& summary,
                     const std::function<void()>& tick)
{
    BucketState state(shootRoot);
    if (!candidates.isEmpty()) {
        QList<Asset> selects, rejects;
        for (const Asset& asset : candidates)
            (XmpExport::isReject(asset) ? rejects : selects) << asset;
        // Clashes are looked for within one folder: a select and a reject that share a file name
        // go to different folders and do not block each other.
        const QSet<QString> collidingSelects = ExportCollisions::collidingCopyNames(selects);
        const QSet<QString> collidingRejects = ExportCollisions::collidingCopyNames(rejects);

        // Both branches below call this on the calling thread, one outcome at a time, so the
        // summary needs no lock. Failed and skipped photos tick as well, which keeps the progress
        // in step with the photos handled.
        const auto apply = [&](const BucketOutcome& outcome) {
            if (outcome.error)
                summary.errors << *outcome.error;
            if (outcome.copied)
                ++summary.bucketsCopied;
            if (outcome.healed)
                ++summary.bucketsHealed;
            // A healed photo put a file into the folder just as a copied one did, so both keep
            // cleanUp away from it.
            if (outcome.copied || outcome.healed)
                state.countSuccess(outcome.isReject);
            if (outcome.skipped)
                ++summary.bucketsSkipped;
            tick();
        };
        const auto copy = [&](const Asset& asset) {
            return copyOne(asset, collidingSelects, collidingRejects, state);
        };

        const int parallelism = XmpExport::copyParallelism();
        if (parallelism < 2 || candidates.size() < 2) {
            for (const Asset& asset : candidates) {
                // Asked between photos: a copy that has begun is finished, counted and ticked
                // before the loop ends.
                if (cancelled())
                    break;
                apply(copy(asset));
            }
        } else {
            // Once started, the parallel phase copies every candidate.
            const std::vector<Asset> items(candidates.begin(), candidates.end());
            // Returns once every outcome has been applied, so the references the lambdas hold stay
            // valid and the counts are complete for cleanUp. Errors arrive in the order the copies
            // finish, not in candidate order.
            ExportTasks::runBoundedConcurrent(items, parallelism, {}, copy, apply);
        }
    }
    state.cleanUp();
}

} // namespace tarvo::ExportRun
