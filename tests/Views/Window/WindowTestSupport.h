#pragma once
// What the window's tests share: a central state with or without a catalogue, photos of a folder
// for showPhotos, and a small folder tree made at run time.

#include "Indexer/InteractionMonitor.h"
#include "Model/Asset.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "Views/ExternalOpenHint.h"
#include "Views/FileSystemProbes.h"
#include "Views/RootView.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFuture>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <sqlite3.h>

#include <memory>

namespace tarvo::test {

inline std::shared_ptr<Database> openCatalogue()
{
    auto opened = Database::open(std::nullopt); // in memory
    return opened ? *opened : nullptr;
}

inline std::unique_ptr<AppState> makeAppState(std::shared_ptr<Database> database, InteractionMonitor& monitor)
{
    return AppStateHarness::make(monitor, {.database = std::move(database)});
}

// The root view over the state, shown at a laptop's size.
inline std::unique_ptr<RootView> shownRootView(AppState& state)
{
    auto view =
        std::make_unique<RootView>(state, SettingsController::shared(), ShortcutHelpController::shared(),
                                   ExportController::shared(), nullptr);
    view->resize(1280, 860);
    view->show();
    return view;
}

// A whole-folder relink offer of `moves` moves.
inline IdentityRelinkOffer relinkOfferOf(int moves)
{
    IdentityRelinkOffer offer;
    offer.sourceRoot = QStringLiteral("/old");
    offer.destinationRoot = QStringLiteral("/new");
    for (int index = 0; index < moves; ++index)
        offer.moves.append(IdentityRelinkMove{});
    return offer;
}

inline QList<Asset> photosIn(const QString& folder, int count)
{
    QList<Asset> assets;
    for (int index = 0; index < count; ++index)
        assets.append(photo(folder, QStringLiteral("DSC_%1.NEF").arg(index, 4, 10, QLatin1Char('0'))));
    return assets;
}

// Records the folder as opened at `lastOpened` (seconds since 1970), with its photo count.
inline bool recordRecent(Database& database, const QString& folder, std::optional<std::int64_t> count,
                         double lastOpened)
{
    if (!database.recordRecentFolder(folder, count))
        return false;
    auto statement = database.prepare("UPDATE recent_folders SET last_opened = ?1 WHERE path = ?2;");
    if (!statement)
        return false;
    Database::bindDouble(*statement, 1, lastOpened);
    Database::bindText(*statement, 2, folder);
    return statement->step() == SQLITE_DONE;
}

// The folder's canonical path, created first.
inline QString makeFolder(const QTemporaryDir& root, const QString& name)
{
    QDir().mkpath(root.filePath(name));
    return QDir(root.filePath(name)).canonicalPath();
}

// An open request from outside, applied once its look-ups are back; false when they never came.
inline bool applyExternalOpen(const QList<QUrl>& urls, AppState& state)
{
    const QFuture<void> applied = ExternalOpenDelivery::apply(urls, state);
    return waitUntil([&] { return applied.isFinished(); }, 30'000);
}

// Keeps every thread of the file-system probes busy until released, so a look-up waits.
class ProbeGate {
public:
    ProbeGate()
    {
        QThreadPool& pool = FileSystemProbes::pool();
        for (int index = 0; index < pool.maxThreadCount(); ++index)
            blockers.append(QtConcurrent::run(&pool, [this] { release.acquire(); }));
    }
    ~ProbeGate() { open(); }
    void open()
    {
        release.release(int(blockers.size()) - released);
        released = int(blockers.size());
        for (QFuture<void>& blocker : blockers)
            blocker.waitForFinished();
    }

private:
    QSemaphore release;
    QList<QFuture<void>> blockers;
    int released = 0;
};

} // namespace tarvo::test
