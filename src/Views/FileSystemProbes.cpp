#include "Views/FileSystemProbes.h"

#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>

namespace tarvo::FileSystemProbes {

namespace {

// Lives for the whole process: a look-up that hangs may outlive every static.
QThreadPool* makePool(int threads, const QString& name)
{
    auto* created = new QThreadPool;
    created->setMaxThreadCount(threads);
    created->setObjectName(name);
    return created;
}

} // namespace

QThreadPool& pool()
{
    static QThreadPool* probes = makePool(4, QStringLiteral("com.quaro.tarvo.file-probes"));
    return *probes;
}

QFuture<bool> itemExists(QString path)
{
    return QtConcurrent::run(&pool(),
                             [path = std::move(path)] { return !path.isEmpty() && QFileInfo::exists(path); });
}

namespace {

// One thread per folder in question: the questions are few (the recent list holds ten folders),
// and one that hangs must not hold a thread another folder is waiting for.
QThreadPool& folderCheckPool()
{
    static QThreadPool* checks = makePool(64, QStringLiteral("com.quaro.tarvo.folder-checks"));
    return *checks;
}

struct FolderChecksInFlight {
    std::mutex mutex;
    QHash<QString, FolderCheck> byPath;
};

FolderChecksInFlight& inFlight()
{
    static auto* checks = new FolderChecksInFlight; // a check may outlive static teardown
    return *checks;
}

} // namespace

FolderCheck folderCheck(const QString& path)
{
    FolderChecksInFlight& checks = inFlight();
    const std::lock_guard lock(checks.mutex);
    if (const auto found = checks.byPath.constFind(path); found != checks.byPath.cend())
        return *found;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    const FolderCheck check{promise->future(), std::chrono::steady_clock::now()};
    checks.byPath.insert(path, check);
    folderCheckPool().start([path, promise] {
        const QFileInfo info(path);
        const bool isFolder = !path.isEmpty() && info.exists() && info.isDir();
        {
            // Out of the table before the answer is given: whoever asks after the answer asks anew.
            FolderChecksInFlight& checks = inFlight();
            const std::lock_guard lock(checks.mutex);
            checks.byPath.remove(path);
        }
        promise->addResult(isFolder);
        promise->finish();
    });
    return check;
}

} // namespace tarvo::FileSystemProbes
