/*
 * Runs the cache commands as chains of futures: ask the cache for figures, show them in an alert,
 * and delete only after a confirmation. Each continuation has the AppState as its context, so it
 * runs in that object's thread and is dropped if the object is gone. The alerts are modal and spin
 * an event loop, during which the AppState may be destroyed; therefore a QPointer is tested again
 * after an alert before the cache is touched. The alerts object is shared by the menu's handlers
 * and the continuations, which keeps it alive until the last of them is done.
 */
#include "Views/CacheMenu.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/OrphanReport.h"

#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tarvo {

std::unique_ptr<QMessageBox> makeCacheInfoAlert(const QString& title, const QString& message, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Information);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(L10n::tr(QStringLiteral("OK"), "Alert OK"), QMessageBox::AcceptRole);
    // Window modality needs a parent window to block; without one the box blocks the whole
    // application.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

std::unique_ptr<QMessageBox> makeCacheConfirmAlert(const QString& title, const QString& message,
                                                   const QString& confirmTitle, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(message);
    // The accept role matters beyond the layout: ModalCacheAlerts::confirm() recognises the user's
    // choice by this button being first in the box's list.
    QPushButton* confirm = box->addButton(confirmTitle, QMessageBox::AcceptRole);
    // As the only button with the reject role, this is also what Escape or closing the window
    // counts as.
    box->addButton(L10n::tr(QStringLiteral("Cancel"), "Alert cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

void ModalCacheAlerts::info(const QString& title, const QString& message)
{
    // exec() returns once the box is closed; the temporary that owns the box lives until the end
    // of this statement.
    makeCacheInfoAlert(title, message, parent_)->exec();
}

bool ModalCacheAlerts::confirm(const QString& title, const QString& message, const QString& confirmTitle)
{
    std::unique_ptr<QMessageBox> box = makeCacheConfirmAlert(title, message, confirmTitle, parent_);
    box->exec();
    // The list puts accept-role buttons ahead of reject-role ones, so entry 0 is the confirm
    // button. Cancel, Escape and closing the window all compare unequal and give false.
    return box->clickedButton() == box->buttons().value(0);
}

QString formattedCacheBytes(std::int64_t bytes)
{
    // One decimal and steps of 1000, not 1024: in an English locale 2,345,678 bytes read "2.3 MB".
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Scan, confirm, delete, report. The continuation returns a future of its own, and unwrapping
// flattens the two, so the caller's future finishes only after the removal and its closing alert,
// or at once when there is nothing to do or the user declines.
QFuture<void> runOrphanDialogue(AppState& appState, std::shared_ptr<CacheAlerts> alerts)
{
    QPointer<AppState> state(&appState);
    DerivativeCacheControl& cache = appState.derivativeCache();
    return cache.scanOrphanedDerivatives()
        .then(&appState,
              [state, alerts](OrphanReport report) -> QFuture<void> {
                  // An empty report ends the dialogue here, so the question below never offers to
                  // remove zero derivatives.
                  if (report.entries.empty()) {
                      alerts->info(
                          L10n::tr(QStringLiteral("No orphaned derivatives"), "Cache alert"),
                          L10n::tr(QStringLiteral(
                                       "Every cached photo still has its RAW. Photos on drives that are "
                                       "currently unplugged were skipped."),
                                   "Cache alert"));
                      return QtFuture::makeReadyFuture();
                  }
                  const bool confirmed = alerts->confirm(
                      L10n::trf(QStringLiteral("Remove %lld orphaned derivatives?"), {report.count()},
                                "Cache confirm"),
                      L10n::trf(
                          QStringLiteral(
                              "Frees %@. These belong to photos whose RAW was deleted or moved. Photos on "
                              "drives that are currently unplugged are left untouched. Derivatives rebuild "
                              "from the RAW on demand."),
                          {formattedCacheBytes(report.bytes)}, "Cache confirm"),
                      L10n::tr(QStringLiteral("Remove"), "Cache confirm button"));
                  // The order of use matters: confirm() may have outlived the AppState, so `state`
                  // is tested after it and before the dereference below.
                  if (!confirmed || !state)
                      return QtFuture::makeReadyFuture();
                  // The removal is given the very report the user confirmed, not a new scan. The
                  // closing alert takes its figures from what the removal returns, which need not
                  // equal those in the question.
                  return state->derivativeCache().deleteOrphanedDerivatives(report).then(
                      state, [alerts](OrphanRemoval removed) {
                          alerts->info(L10n::trf(QStringLiteral("Removed %lld derivatives"), {removed.count},
                                                 "Cache result"),
                                       L10n::trf(QStringLiteral("Freed %@."),
                                                 {formattedCacheBytes(removed.bytes)}, "Cache result"));
                      });
              })
        .unwrap();
}

namespace {

// The shared second half of the clear dialogue, reached with figures that are no longer pending,
// either at once or after the wait. `stats` is read only before the asynchronous clearing starts,
// so a reference is enough; the continuation captures just the alerts.
QFuture<void> confirmAndClear(QPointer<AppState> state, const std::shared_ptr<CacheAlerts>& alerts,
                              const CacheMaintenance::Stats& stats)
{
    // With nothing to free there is no question to ask; the ready future ends the dialogue after
    // the notice.
    if (stats.totalBytes <= 0) {
        alerts->info(L10n::tr(QStringLiteral("Cache is empty"), "Cache alert"),
                     L10n::tr(QStringLiteral("There are no cached derivatives to clear."), "Cache alert"));
        return QtFuture::makeReadyFuture();
    }
    const bool confirmed = alerts->confirm(
        L10n::tr(QStringLiteral("Clear the entire derivative cache?"), "Cache confirm"),
        L10n::trf(
            QStringLiteral("Deletes %@ of thumbnails and previews for %lld photos. They rebuild from the RAW "
                           "on demand \u2014 your ratings and picks are not affected."),
            {formattedCacheBytes(stats.totalBytes), stats.dirCount}, "Cache confirm"),
        L10n::tr(QStringLiteral("Clear"), "Cache confirm button"));
    if (!confirmed || !state)
        return QtFuture::makeReadyFuture();
    // The amount reported afterwards is the one the clearing returns, not the total shown in the
    // question.
    return state->derivativeCache().clearDerivativeCache().then(state, [alerts](std::int64_t freed) {
        alerts->info(L10n::tr(QStringLiteral("Cache cleared"), "Cache result"),
                     L10n::trf(QStringLiteral("Freed %@."), {formattedCacheBytes(freed)}, "Cache result"));
    });
}

} // namespace

// Takes one of two paths. Figures that are already complete lead straight to the question; while
// the manifest is pending, the user is told so, and the question follows once the settled figures
// arrive. Both inner futures are unwrapped, so the returned one covers the wait as well as the
// clearing.
QFuture<void> runClearDialogue(AppState& appState, std::shared_ptr<CacheAlerts> alerts)
{
    QPointer<AppState> state(&appState);
    DerivativeCacheControl& cache = appState.derivativeCache();
    return cache.derivativeCacheStats()
        .then(&appState,
              [state, alerts](CacheMaintenance::Stats stats) -> QFuture<void> {
                  if (!stats.manifestPending)
                      return confirmAndClear(state, alerts, stats);
                  alerts->info(
                      L10n::tr(QStringLiteral("Cache size is being calculated"), "Cache alert"),
                      L10n::tr(QStringLiteral("The cache index is being rebuilt in the background. The "
                                              "clear dialog will open with exact sizes as soon as it "
                                              "finishes."),
                               "Cache alert"));
                  // The notice above blocks until it is closed, so the AppState may have gone in
                  // the meantime.
                  if (!state)
                      return QtFuture::makeReadyFuture();
                  // Asked for only after the notice is closed, so the question cannot appear on
                  // top of it.
                  return state->derivativeCache()
                      .derivativeCacheStatsSettled()
                      .then(state,
                            [state, alerts](CacheMaintenance::Stats settled) -> QFuture<void> {
                                // Still not known: end quietly; the next choice of the command
                                // shows exact sizes.
                                if (settled.manifestPending)
                                    return QtFuture::makeReadyFuture();
                                return confirmAndClear(state, alerts, settled);
                            })
                      .unwrap();
              })
        .unwrap();
}

// The menu belongs to `parent`; with a null parent the caller has to delete it.
QMenu* cacheMenu(AppState& appState, QWidget* parent, std::shared_ptr<CacheAlerts> alerts)
{
    if (!alerts)
        alerts = std::make_shared<ModalCacheAlerts>(parent);
    auto* menu = new QMenu(L10n::tr(QStringLiteral("Cache"), "Menu bar"), parent);
    // The menu may outlive the AppState, so the handlers hold a guarded pointer and a command
    // chosen after that does nothing.
    QPointer<AppState> state(&appState);
    // The menu is the connection's context, so the handler goes away with it. The returned future
    // is discarded, which does not cancel the dialogue: its continuations carry on by themselves.
    QObject::connect(
        menu->addAction(L10n::tr(QStringLiteral("Remove Orphaned Derivatives\u2026"), "Cache menu")),
        &QAction::triggered, menu, [state, alerts] {
            if (state)
                runOrphanDialogue(*state, alerts);
        });
    QObject::connect(menu->addAction(L10n::tr(QStringLiteral("Clear Derivative Cache\u2026"), "Cache menu")),
                     &QAction::triggered, menu, [state, alerts] {
                         if (state)
                             runClearDialogue(*state, alerts);
                     });
    return menu;
}

} // namespace tarvo
