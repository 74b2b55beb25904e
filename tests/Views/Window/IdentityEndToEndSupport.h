#pragma once
// What the window's identity tests share: the central state's seams with the real scan merge and
// its identity steps, a shoot rated photo by photo until the catalogue holds every rating, the
// relink offer's banner button, and the relink sheet driven as a photographer drives it.

#include "Identity/IdentityScanMergeSteps.h"
#include "Scan/ScanMergeService.h"
#include "State/AppState.h"
#include "State/RelinkMissingController.h"
#include "State/StateTask.h"
#include "Store/Database.h"
#include "Views/RelinkMissingView.h"
#include "Views/RootView.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QPushButton>

#include <sqlite3.h>

namespace tarvo::test {

// A catalogue of its own, "cull.sqlite" in `folder`, in identity mode auto; null when it could not
// be opened or set.
inline std::shared_ptr<Database> autoCatalogueIn(const QString& folder)
{
    auto opened = Database::open(folder + QStringLiteral("/cull.sqlite"));
    if (!opened || !(*opened)->setIdentityMode(IdentityMode::automatic))
        return nullptr;
    return *opened;
}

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

// The relink sheet over `window`, opened unless it is, inspecting `chosen` when its file button is
// pressed; null when it does not show.
inline RelinkMissingView* relinkSheet(RootView& window, const QString& chosen)
{
    if (!RelinkMissingController::shared().isOpen())
        RelinkMissingController::shared().setIsOpen(true);
    QDialog* sheet = window.sheet(RootView::Sheet::relinkMissing);
    auto* view = sheet ? sheet->findChild<RelinkMissingView*>() : nullptr;
    if (view)
        view->setFileChooser([chosen](QWidget*) { return std::optional<QString>(chosen); });
    return view;
}

// Chooses the sheet's file and waits for the inspection's answer.
inline bool inspectInSheet(const AppState& state, RelinkMissingView& view, int waitMs)
{
    view.chooseButton()->click();
    return waitUntil([&] { return !state.inactiveRelinkBusy(); }, waitMs);
}

// Presses "Relink" and waits until the relink ended and the sheet closed.
inline bool relinkInSheet(const AppState& state, RelinkMissingView& view, int waitMs)
{
    view.relinkButton()->click();
    return waitUntil(
        [&] { return !RelinkMissingController::shared().isOpen() && !state.inactiveRelinkBusy(); }, waitMs);
}

} // namespace tarvo::test
