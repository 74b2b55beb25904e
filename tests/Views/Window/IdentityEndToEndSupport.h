#pragma once
// What the window's identity tests share: the central state's seams with the real scan merge and
// its identity steps, a shoot rated photo by photo until the catalogue holds every rating, and the
// relink offer's banner button.

#include "Identity/IdentityScanMergeSteps.h"
#include "Scan/ScanMergeService.h"
#include "State/AppState.h"
#include "State/StateTask.h"
#include "Store/Database.h"
#include "Views/RootView.h"
#include "support/TestSupport.h"

#include <QPushButton>

#include <sqlite3.h>

namespace tarvo::test {

// The real scan merge with its identity steps over `options`' mount layer, the same evidence
// options for the state's own captures, and an indexing run that ends at once (the photos are no
// images).
inline FolderSession::Services identityEndToEndServices(const IdentityLocatorProvider::Options& options)
{
    FolderSession::Services services;
    auto service = std::make_shared<ScanMergeService>(std::make_shared<IdentityScanMergeSteps>(options));
    services.scanMerge = [service](const QString& folder, Database* catalogue, bool touchRecent,
                                   std::function<bool()> watcherIsStable,
                                   std::optional<IdentityRelinkOffer> confirmedOffer, std::stop_token stop) {
        return service->scanAndUpsert(folder, catalogue, touchRecent, std::move(watcherIsStable),
                                      std::move(confirmedOffer), stop);
    };
    services.indexRun = [](QList<Asset>, std::function<void(const Asset&)>,
                           std::function<void(const IndexProgress&)>) { return StateTasks::finished(); };
    services.identityCapture = options;
    return services;
}

// `count` photos on screen and nothing scanning, refreshing or waiting to refresh.
inline bool identitySettled(const AppState& state, qsizetype count)
{
    return state.assets().size() == count && !state.isScanning() && !state.session().refreshInFlight() &&
           !state.session().refreshPending();
}

// Gives every photo on screen a rating from its file name's number (DSC_0001.NEF gets 2) and
// waits until the catalogue's `count` rows all hold one.
inline bool rateEveryPhoto(AppState& state, Database& database, int count, int waitMs)
{
    for (const Asset& asset : QList<Asset>(state.assets()))
        state.culling().setRating(asset.filename.mid(4, 4).toInt() % 5 + 1, asset.id, false);
    return waitUntil(
        [&] {
            auto statement = database.prepare("SELECT COUNT(*), COUNT(NULLIF(rating, 0)) FROM assets;");
            return statement && statement->step() == SQLITE_ROW &&
                   Database::columnInt(*statement, 0) == count && Database::columnInt(*statement, 1) == count;
        },
        waitMs);
}

// The banner's button of that title, if the banner shows one.
inline QPushButton* bannerButton(RootView& window, const QString& title)
{
    for (QPushButton* button : window.bannerWidget()->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace tarvo::test
