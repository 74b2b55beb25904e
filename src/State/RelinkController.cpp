// The relink banner's answers and the manual relink sheet's work: observing a chosen file,
// finding the inactive photos it matches, relinking the one match, and the identity checks' pause.

#include "State/RelinkController.h"

#include "Concurrency/MainThread.h"
#include "Identity/IdentityInactiveRelink.h"
#include "Identity/IdentityMountedRoot.h"
#include "Localization/L10n.h"
#include "Scan/Scanner.h"
#include "Scan/ScannerSupportedFormats.h"
#include "State/AppState.h"
#include "State/CullingStateSummary.h"
#include "State/IdentityChecksPause.h"
#include "State/RelinkMissingController.h"
#include "Store/Database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

namespace {

struct Observation {
    IdentityMountedRootObservation root;
    IdentityScanEntry entry;
};

// One observation of the file at the canonical `path`: its folder's volume, then the file itself,
// with a provider of its own so that no volume description is reused.
std::expected<Observation, QString> observe(const QString& path, const QString& ext,
                                            const IdentityLocatorProvider::Options& options)
{
    IdentityLocatorProvider provider(options);
    const QFileInfo file(path);
    const auto root = IdentityMountedRoot::capture(file.path(), provider);
    if (!root)
        return std::unexpected(root.error().what());
    const auto capture = provider.capture(path, false);
    if (!capture)
        return std::unexpected(capture.error().what());
    Asset asset;
    asset.id = Scanner::assetId(path);
    asset.url = path;
    asset.filename = file.fileName();
    asset.ext = ext;
    asset.size = capture->size;
    asset.mtimeMs = capture->mtimeMs;
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QList<IdentityLocatorRecord> locators = IdentityLocatorRecord::shadowRecords(asset.id, *capture, now);
    return Observation{*root, IdentityScanEntry{std::move(asset), std::move(locators), capture->dev}};
}

Scanner::Snapshot snapshotOf(const Asset& asset)
{
    Scanner::Snapshot snapshot;
    snapshot.assets = {asset};
    snapshot.complete = true;
    return snapshot;
}

QString changedObservationText()
{
    return IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::changedSecondObservation)
        .what();
}

// The file observed twice, one observation right after the other; the second when both agree.
std::expected<Observation, QString>
stableExplicitRelinkCapture(const QString& url, const IdentityLocatorProvider::Options& options)
{
    const QString path = Scanner::canonicalPath(url);
    const QString ext = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    if (!Scanner::supportedExtensions().contains(ext))
        return std::unexpected(IdentityReconcileDatabaseError::evidenceCaptureFailed(
                                   QStringLiteral("the selected file is not a supported image file"))
                                   .what());
    const auto first = observe(path, ext, options);
    if (!first)
        return std::unexpected(first.error());
    const auto second = observe(path, ext, options);
    if (!second)
        return std::unexpected(second.error());

    IdentityPrecommitEvidence evidence;
    evidence.firstSnapshot = snapshotOf(first->entry.asset);
    evidence.firstLocators = {{path, first->entry}};
    evidence.rootBefore = first->root;
    evidence.rootAfter = second->root;
    evidence.watcherStable = true;
    evidence.refreshPendingAtStart = false;
    if (!evidence.isStable(snapshotOf(second->entry.asset), {{path, second->entry}}, second->root))
        return std::unexpected(changedObservationText());
    return *second;
}

std::expected<IdentityInactiveRelink::Search, QString>
candidatesFor(Database& database, const IdentityScanEntry& entry,
              const IdentityLocatorProvider::Options& options)
{
    auto search = IdentityInactiveRelink::candidates(database, entry, options);
    if (!search)
        return std::unexpected(describe(search.error()));
    return *search;
}

// Why a file whose photo has decisions of its own is not relinked over it, which decisions wait
// for it, and how to get them back: once that photo has none and the window has forgotten its
// edits (an open of the folder), the relink is offered.
QString decidedHolderText(const QList<Asset>& waiting)
{
    const QString refusal =
        L10n::tr(QStringLiteral("This file is already in the library as a photo with a rating, flag or "
                                "label of its own. A relink would replace them, so it is not offered."),
                 "Inactive relink: the chosen file's photo has decisions of its own");
    QStringList decisions;
    for (const Asset& photo : waiting)
        decisions << CullingStateSummary::written(photo.pick, photo.rating, photo.label);
    if (decisions.isEmpty())
        return refusal;
    if (decisions.size() == 1)
        return refusal + u' ' +
               L10n::trf(
                   QStringLiteral("The missing photo\u2019s decision (%@) waits for this file. To bring it "
                                  "back, clear this photo\u2019s rating, flag and label (Shift+0), open "
                                  "the folder again, then relink this file."),
                   {decisions.constFirst()},
                   "Inactive relink: the decision that waits for a file whose photo has decisions of "
                   "its own, and the way to bring it back");
    return refusal + u' ' +
           L10n::trf(QStringLiteral("The decisions of several missing photos wait for this file (%@), so a "
                                    "relink could not choose between them: give this photo the one you want "
                                    "by hand."),
                     {decisions.join(QStringLiteral("; "))},
                     "Inactive relink: the decisions of several missing photos wait for a file whose photo "
                     "has decisions of its own");
}

// Why no inactive photo can be found on a volume where a scan cannot prove a file gone: a photo
// renamed or moved there stays as it was, missing, and keeps its decisions.
QString unprovableVolumeText()
{
    return L10n::trf(
        QStringLiteral("On the disk or card that holds this file, %@ cannot prove that a photo\u2019s file "
                       "is gone: the system gives no identity (UUID) for it, or it is a camera card or a "
                       "network share. A photo renamed or moved there keeps its decisions on its \u26A0 "
                       "tile, and its file comes in as a new photo without them. Put the file back under "
                       "the name and in the folder it had, or give this photo the decisions by hand."),
        {L10n::appName()},
        "Inactive relink: no match on a volume where a missing file cannot be proved gone");
}

// Reads the file and the catalogue only: what an inspection publishes.
InactiveRelinkInspection inspect(Database& database, std::uint64_t generation, const QString& url,
                                 const IdentityLocatorProvider::Options& options)
{
    const auto observed = stableExplicitRelinkCapture(url, options);
    if (!observed)
        return {generation, url, std::unexpected(observed.error())};
    return {generation, url, candidatesFor(database, observed->entry, options),
            observed->root.allowsMissingDeactivation};
}

// Observes the file again, makes sure the candidate is still the only one, and relinks it while
// the sheet still shows what it was started for; false when it stopped before writing.
std::expected<bool, QString> relink(Database& database, const QString& url,
                                    const IdentityInactiveRelinkCandidate& candidate,
                                    const IdentityLocatorProvider::Options& options,
                                    const std::function<bool()>& stillCurrent)
{
    const auto observed = stableExplicitRelinkCapture(url, options);
    if (!observed)
        return std::unexpected(observed.error());
    const IdentityScanEntry& entry = observed->entry;
    if (!stillCurrent())
        return false;
    const auto search = candidatesFor(database, entry, options);
    if (!search)
        return std::unexpected(search.error());
    if (search->decidedHolderID)
        return std::unexpected(decidedHolderText(search->waiting));
    if (search->candidates != QList<IdentityInactiveRelinkCandidate>{candidate})
        return std::unexpected(changedObservationText());
    if (!stillCurrent())
        return false;
    const auto relinked = IdentityInactiveRelink::confirm(database, candidate, entry,
                                                          QProcessEnvironment::systemEnvironment(), options);
    if (!relinked)
        return std::unexpected(describe(relinked.error()));
    return true; // the photo it answers is read again by the open that follows
}

QThreadPool& relinkPool()
{
    return *QThreadPool::globalInstance();
}

} // namespace

RelinkController::RelinkController(AppState& state, IdentityLocatorProvider::Options identityCapture)
    : state_(state), identityCapture_(std::move(identityCapture))
{
}

// ------------------------------------------------------------------ the whole-folder offer

// An offer is pending, the catalogue is open and no decision write has failed.
bool RelinkController::isRelinkOfferActionable() const
{
    return state_.relinkOffer().has_value() && state_.database() != nullptr &&
           !state_.persistenceWriteFailed();
}

// Forgets the pending offer.
void RelinkController::dismissRelinkOffer()
{
    state_.setRelinkOffer(std::nullopt);
}

// When actionable and a folder is open: keeps the offer as the confirmed one and opens the
// folder again, which takes the offer over and applies it.
void RelinkController::confirmRelinkOffer()
{
    if (!isRelinkOfferActionable() || !state_.folder())
        return;
    confirmedOffer_ = state_.relinkOffer();
    state_.open(*state_.folder()); // the open takes the confirmed offer over
}

// ------------------------------------------------------------------ inspecting a chosen file

// Observes the chosen file twice, then looks for the inactive photos it matches exactly, both
// on a worker; only the newest inspection publishes.
void RelinkController::inspectInactiveRelinkFile(const QString& url)
{
    if (!state_.database()) {
        state_.setInactiveRelinkError(L10n::trf(QStringLiteral("The %@ library is unavailable."),
                                                {L10n::appName()}, "Inactive relink error"));
        return;
    }
    const std::uint64_t generation = work_.generation->bump();
    state_.setInactiveRelinkBusy(true);
    state_.setInactiveRelinkError(std::nullopt);
    state_.setInactiveRelinkSelectedURL(url);
    state_.setInactiveRelinkCandidates({});
    work_.track(QtConcurrent::run(
        &relinkPool(), [this, database = state_.database(), options = identityCapture_, url, generation] {
            InactiveRelinkInspection result = inspect(*database, generation, url, options);
            MainThread::post(&state_, [this, result = std::move(result)]() mutable {
                publishInactiveRelinkInspection(std::move(result));
            });
        }));
}

// The workers' answers, installed only while their generation is the current one.
void RelinkController::publishInactiveRelinkInspection(InactiveRelinkInspection result)
{
    if (!work_.generation->isCurrent(result.generation))
        return;
    if (!result.search) {
        state_.setInactiveRelinkError(result.search.error());
        state_.setInactiveRelinkBusy(false);
        return;
    }
    if (state_.inactiveRelinkSelectedURL() != result.url)
        return;
    if (const std::optional<QString> refusal = replacementRefusal(*result.search)) {
        state_.setInactiveRelinkError(refusal);
        state_.setInactiveRelinkBusy(false);
        return;
    }
    const qsizetype count = result.search->candidates.size();
    state_.setInactiveRelinkCandidates(std::move(result.search->candidates));
    if (count >= 2)
        state_.setInactiveRelinkError(
            L10n::tr(QStringLiteral("More than one inactive photo matches. Relinking is disabled."),
                     "Inactive relink ambiguous match"));
    else if (count == 0) {
        const QString none =
            L10n::tr(QStringLiteral("No inactive photo has exact matching file identity and revision."),
                     "Inactive relink no match");
        state_.setInactiveRelinkError(result.missingFilesProvable ? none
                                                                  : none + u' ' + unprovableVolumeText());
    }
    state_.setInactiveRelinkBusy(false);
}

// ------------------------------------------------------------------ relinking the one candidate

// With one candidate and a chosen file: observes the file again and relinks the candidate on a
// worker once it still matches; on success closes the sheet, empties it and reopens the folder.
void RelinkController::confirmInactiveRelink()
{
    if (!state_.database() || state_.inactiveRelinkCandidates().size() != 1 ||
        !state_.inactiveRelinkSelectedURL())
        return;
    const IdentityInactiveRelinkCandidate candidate = state_.inactiveRelinkCandidates().constFirst();
    if (const std::optional<QString> refusal = replacementRefusal({{candidate}, std::nullopt, {}})) {
        state_.setInactiveRelinkCandidates({});
        state_.setInactiveRelinkError(refusal);
        return;
    }
    const QString url = *state_.inactiveRelinkSelectedURL();
    state_.setInactiveRelinkBusy(true);
    state_.setInactiveRelinkError(std::nullopt);
    const std::uint64_t generation = work_.generation->current();
    work_.track(
        QtConcurrent::run(&relinkPool(), [this, database = state_.database(), options = identityCapture_,
                                          shared = work_.generation, url, candidate, generation] {
            InactiveRelinkConfirmation result{
                generation, url, candidate,
                relink(*database, url, candidate, options, [&] { return shared->isCurrent(generation); })};
            MainThread::post(&state_, [this, result = std::move(result)]() mutable {
                publishInactiveRelinkConfirmation(std::move(result));
            });
        }));
}

void RelinkController::publishInactiveRelinkConfirmation(InactiveRelinkConfirmation result)
{
    const bool current =
        work_.generation->isCurrent(result.generation) && state_.inactiveRelinkSelectedURL() == result.url &&
        state_.inactiveRelinkCandidates() == QList<IdentityInactiveRelinkCandidate>{result.candidate};
    if (!current) {
        // Emptied while the relink was being written: the sheet stays as it is now, but the folder
        // still has to list the photo that came back.
        if (result.outcome.value_or(false) && state_.folder())
            state_.open(*state_.folder());
        return;
    }
    if (!result.outcome) {
        state_.setInactiveRelinkError(result.outcome.error());
        state_.setInactiveRelinkBusy(false);
        // A refused relink may have paused relinking.
        refreshIdentityChecksPause();
        return;
    }
    state_.setInactiveRelinkBusy(false);
    RelinkMissingController::shared().setIsOpen(false);
    resetInactiveRelink();
    if (state_.folder())
        state_.open(*state_.folder()); // lists the relinked photo again, with its decisions
}

// Why the search's photo at the file's path is not replaced: it has decisions of its own, or
// edits in this window that Undo could still bring back and that would go with it.
std::optional<QString>
RelinkController::replacementRefusal(const IdentityInactiveRelink::Search& search) const
{
    if (search.decidedHolderID)
        return decidedHolderText(search.waiting);
    const auto edited = [&](const QString& id) {
        const CullingHistory& history = state_.culling().history();
        for (const QList<UndoStep>* stack : {&history.undoStack(), &history.redoStack()})
            for (const UndoStep& step : *stack)
                if (CullingHistory::editedIDs(step).contains(id))
                    return true;
        return false;
    };
    for (const IdentityInactiveRelinkCandidate& candidate : search.candidates)
        if (candidate.retiredAssetID && edited(*candidate.retiredAssetID))
            return L10n::tr(QStringLiteral("This file is already in the library as a photo whose changes in "
                                           "this window Undo could still bring back, and a relink would lose "
                                           "them. Open the folder again, then relink."),
                            "Inactive relink: the chosen file's photo has edits that Undo can bring back");
    return std::nullopt;
}

// Empties the sheet; work still on its way publishes nothing.
void RelinkController::resetInactiveRelink()
{
    work_.generation->bump();
    state_.setInactiveRelinkCandidates({});
    state_.setInactiveRelinkSelectedURL(std::nullopt);
    state_.setInactiveRelinkError(std::nullopt);
    state_.setInactiveRelinkBusy(false);
}

// ------------------------------------------------------------------ the identity circuit breaker

// Reads the identity circuit breaker and why it opened, on a worker; resetIdentityChecks closes
// it (and journals that), only ever on the user's word.
void RelinkController::refreshIdentityChecksPause()
{
    if (!state_.database()) {
        state_.setIdentityChecksPausedReason(std::nullopt);
        return;
    }
    const std::uint64_t generation = work_.pauseGeneration.bump();
    work_.track(QtConcurrent::run(&relinkPool(), [this, database = state_.database(), generation] {
        std::optional<QString> reason;
        if (database->identityCircuitBreakerOpen().value_or(false)) {
            const auto journal = database->identityRelinkJournal();
            reason = IdentityChecksPause::reason(journal.value_or(QList<IdentityRelinkJournalRecord>{}));
        }
        MainThread::post(&state_, [this, generation, reason = std::move(reason)]() mutable {
            if (work_.pauseGeneration.isCurrent(generation))
                state_.setIdentityChecksPausedReason(std::move(reason));
        });
    }));
}

void RelinkController::resetIdentityChecks()
{
    if (!state_.database())
        return;
    const std::uint64_t generation = work_.pauseGeneration.bump();
    work_.track(QtConcurrent::run(&relinkPool(), [this, database = state_.database(), generation] {
        const auto reset = database->resetIdentityCircuitBreaker(QProcessEnvironment::systemEnvironment());
        std::optional<QString> failure;
        if (!reset)
            failure = reset.error().what();
        MainThread::post(&state_, [this, generation, failure = std::move(failure)] {
            if (!work_.pauseGeneration.isCurrent(generation))
                return;
            if (failure)
                state_.setInactiveRelinkError(failure);
            refreshIdentityChecksPause();
        });
    }));
}

} // namespace tarvo
