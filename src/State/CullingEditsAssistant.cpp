// Culling edits, undo and redo asked for by an AI assistant. The assistant must learn whether its
// decision reached the catalogue, and must never overwrite what the user does on screen at the
// same moment. So its road runs the other way round from the user's: each photo is staged, its
// write is awaited on the persistence lane, the stage is validated against the state, and only
// what is still valid is published. The writes of one request run strictly one after the other;
// between them the GUI thread serves the user.
//
// A photo written but no longer valid (the user changed it meanwhile, the folder was reopened)
// would leave the catalogue holding the assistant's values while the screen does not; such a
// photo gets its shown values written back behind the assistant's write.
//
// A write's result comes back on the GUI thread (the lane hands it there); the continuation is
// not bound to the state as a context object, since the state may be gone by then, and checks
// for it instead.

#include "State/AppState.h"
#include "State/CullingEdits.h"
#include "State/CullingMCPStage.h"
#include "State/PreparedCullingEdits.h"

#include <QPointer>
#include <QPromise>

#include <memory>

namespace tarvo {
namespace {

using Outcome = CullingPersistenceOutcome;
using Pole = HistoryPole;

template <class T> void fulfil(QPromise<T>& promise, T value)
{
    promise.addResult(std::move(value));
    promise.finish();
}

// One photo whose write reached the catalogue: what was true before, and the values written.
struct Written {
    CullingMCPStage stage;
    TarvoSnapshot values;
};

struct EditRun {
    QPromise<ConfirmedCullingEdit> promise;
    CullingEditService::Edit edit;
    bool advance = false;
    int count = 0;
    PreparedCullingEdits prepared;
    qsizetype next = 0;
    QList<Written> written;
};

struct HistoryRun {
    QPromise<Outcome> promise;
    UndoStep step;
    Pole pole = Pole::before;
    qsizetype next = 0;
    QList<Written> written;
    // Photos that already held the pole's values (what an earlier, interrupted replay wrote).
    QList<std::pair<QString, TarvoSnapshot>> alreadyThere;
};

} // namespace

// The steps of the assistant's road, with the part's and the state's operations at hand.
class CullingEdits::AssistantRoad {
public:
    // ------------------------------------------------------------------ edits

    static void finishEditRun(CullingEdits& edits, EditRun& run, std::optional<Outcome> stop)
    {
        QList<std::pair<int, Asset>> replacements;
        QList<TarvoEditSnapshot> snapshots;
        QStringList changed;
        for (const Written& written : std::as_const(run.written)) {
            const std::optional<int> position = edits.validatedCullingMCPIndex(written.stage);
            if (!position) {
                edits.writeBackShownDecision(written.stage.id);
                continue;
            }
            Asset record = edits.state_.assets().at(*position);
            written.values.applyTo(record);
            replacements.append({*position, std::move(record)});
            // Before and after both come from the staged record, so undo restores what was replaced.
            if (written.stage.expectedSnapshot != written.values) {
                snapshots.append({written.stage.id, written.stage.expectedSnapshot, written.values});
                changed.append(written.stage.id);
            }
        }
        const int applied = static_cast<int>(replacements.size());
        if (applied == 0) {
            fulfil(run.promise, {stop.value_or(Outcome::contextInvalidated), run.count, 0, run.count});
            return;
        }
        edits.state_.replaceCullingAssets(replacements);
        edits.recordCullingEdit(run.edit, snapshots, run.prepared.skipped, run.count == 1);
        if (run.count == 1 && edits.state_.isValidActionTarget(run.prepared.primaryID))
            edits.finishEdit(*run.prepared.primaryID, run.advance);
        else if (!changed.isEmpty())
            edits.state_.updateOrderForCullingEdits(changed);
        fulfil(run.promise, {Outcome::committed, run.count, applied, run.count - applied});
    }

    static void continueEditRun(CullingEdits& edits, const std::shared_ptr<EditRun>& run)
    {
        if (run->next >= run->prepared.persistable.size()) {
            finishEditRun(edits, *run, std::nullopt);
            return;
        }
        const QString id = run->prepared.persistable.at(run->next++).id;
        // Checked again at its turn: the folder may have been reopened or left meanwhile.
        if (!edits.state_.isValidActionTarget(id)) {
            finishEditRun(edits, *run,
                          edits.state_.ineligibleCullingOutcome({id}).value_or(Outcome::assetMissing));
            return;
        }
        const Asset current = edits.state_.assets().at(edits.state_.assetIndexByID().value(id));
        const CullingMCPStage stage = edits.stageCullingMCPIntent(current);
        // The assistant's values are worked out from the photo as it is when its turn comes.
        const Asset record = CullingEditService::applying(run->edit, current);
        edits.persistCullingForMCP(record).then([guard = QPointer<AppState>(&edits.state_), run, stage,
                                                 values = TarvoSnapshot::of(record)](Outcome outcome) {
            if (!guard)
                return;
            if (outcome != Outcome::committed) {
                finishEditRun(guard->culling(), *run, outcome);
                return;
            }
            run->written.append({stage, values});
            continueEditRun(guard->culling(), run);
        });
    }

    // ------------------------------------------------------------------ undo and redo

    static bool stillOnTop(const CullingEdits& edits, const HistoryRun& run)
    {
        const QList<UndoStep>& source = edits.history().source(run.pole);
        return !source.isEmpty() && source.last() == run.step;
    }

    static void finishHistoryRun(CullingEdits& edits, HistoryRun& run, std::optional<Outcome> failure)
    {
        QList<std::pair<int, Asset>> replacements;
        QStringList published;
        bool allValid = true;
        for (const Written& written : std::as_const(run.written)) {
            const std::optional<int> position = edits.validatedCullingMCPIndex(written.stage);
            if (!position) {
                allValid = false;
                edits.writeBackShownDecision(written.stage.id);
                continue;
            }
            Asset record = edits.state_.assets().at(*position);
            written.values.applyTo(record);
            replacements.append({*position, std::move(record)});
            published.append(written.stage.id);
        }
        for (const auto& [id, values] : std::as_const(run.alreadyThere)) {
            const auto position = edits.state_.assetIndexByID().constFind(id);
            if (position == edits.state_.assetIndexByID().cend() ||
                TarvoSnapshot::of(edits.state_.assets().at(position.value())) != values)
                allValid = false;
        }
        if (!failure && allValid && stillOnTop(edits, run)) {
            edits.state_.replaceCullingAssets(replacements);
            // The step is still on top of its stack: it moves to the other one.
            edits.history().moveTop(run.pole);
            edits.publishHistoryStep(run.step);
            fulfil(run.promise, Outcome::committed);
            return;
        }
        // What reached the catalogue is shown; the step stays where it is, so a retry writes only
        // the photos that still differ.
        if (!replacements.isEmpty()) {
            edits.state_.replaceCullingAssets(replacements);
            edits.state_.updateOrderForCullingEdits(published);
        }
        fulfil(run.promise, failure.value_or(Outcome::contextInvalidated));
    }

    static void continueHistoryRun(CullingEdits& edits, const std::shared_ptr<HistoryRun>& run)
    {
        while (run->next < run->step.edits.size()) {
            const TarvoEditSnapshot& edit = run->step.edits.at(run->next++);
            if (!edits.state_.isValidActionTarget(edit.id)) {
                finishHistoryRun(edits, *run, Outcome::contextInvalidated);
                return;
            }
            const Asset current = edits.state_.assets().at(edits.state_.assetIndexByID().value(edit.id));
            const TarvoSnapshot values = edit.at(run->pole);
            if (TarvoSnapshot::of(current) == values) {
                run->alreadyThere.append({edit.id, values});
                continue;
            }
            Asset target = current;
            values.applyTo(target);
            const CullingMCPStage stage = edits.stageCullingMCPIntent(current);
            edits.persistCullingForMCP(target).then(
                [guard = QPointer<AppState>(&edits.state_), run, stage, values](Outcome outcome) {
                    if (!guard)
                        return;
                    CullingEdits& edits = guard->culling();
                    if (outcome != Outcome::committed) {
                        finishHistoryRun(edits, *run, outcome);
                        return;
                    }
                    run->written.append({stage, values});
                    if (!edits.validatedCullingMCPIndex(stage) || !stillOnTop(edits, *run)) {
                        finishHistoryRun(edits, *run, Outcome::contextInvalidated);
                        return;
                    }
                    continueHistoryRun(edits, run);
                });
            return;
        }
        finishHistoryRun(edits, *run, std::nullopt);
    }

    static QFuture<Outcome> confirmHistory(CullingEdits& edits, const UndoStep& step, Pole pole)
    {
        if (step.edits.isEmpty())
            return QtFuture::makeReadyFuture(edits.confirmedNoOpPersistenceOutcome());
        if (edits.state_.ratingsMergeFailed())
            return QtFuture::makeReadyFuture(Outcome::contextInvalidated);
        for (const TarvoEditSnapshot& edit : step.edits)
            if (!edits.state_.isValidActionTarget(edit.id))
                return QtFuture::makeReadyFuture(Outcome::assetMissing);
        auto run = std::make_shared<HistoryRun>();
        run->step = step;
        run->pole = pole;
        run->promise.start();
        QFuture<Outcome> future = run->promise.future();
        continueHistoryRun(edits, run);
        return future;
    }
};

// Nothing to write: unavailable without a catalogue, writeFailed after a lost write, else notNeeded.
CullingPersistenceOutcome CullingEdits::confirmedNoOpPersistenceOutcome() const
{
    if (!state_.database())
        return Outcome::unavailable;
    if (state_.persistenceWriteFailed())
        return Outcome::writeFailed;
    return Outcome::notNeeded;
}

// After a photo's confirmed write no longer validates: writes what the screen shows, so the
// catalogue agrees with it.
void CullingEdits::writeBackShownDecision(const QString& id)
{
    // Never for a photo that may not be written: a quarantined one, one gone from the folder, or
    // any while the saved ratings failed to merge (the screen may not hold them).
    if (state_.isValidActionTarget(id))
        state_.persist(state_.assets().at(state_.assetIndexByID().value(id)));
}

QFuture<ConfirmedCullingEdit>
CullingEdits::applyCullingEditAndConfirmPersistence(const CullingEditService::Edit& edit,
                                                    const QStringList& ids, bool advance)
{
    if (state_.ratingsMergeFailed())
        return QtFuture::makeReadyFuture(ConfirmedCullingEdit{Outcome::contextInvalidated, 0, 0, 0});
    QStringList unique;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    const int count = static_cast<int>(unique.size());
    if (count == 0)
        return QtFuture::makeReadyFuture(ConfirmedCullingEdit{confirmedNoOpPersistenceOutcome(), 0, 0, 0});
    auto run = std::make_shared<EditRun>();
    run->prepared = prepareCullingEdits(edit, unique);
    if (run->prepared.persistable.isEmpty())
        return QtFuture::makeReadyFuture(ConfirmedCullingEdit{
            state_.ineligibleCullingOutcome(unique).value_or(Outcome::assetMissing), count, 0, count});
    run->edit = edit;
    run->advance = advance;
    run->count = count;
    run->promise.start();
    QFuture<ConfirmedCullingEdit> future = run->promise.future();
    AssistantRoad::continueEditRun(*this, run);
    return future;
}

QFuture<CullingPersistenceOutcome> CullingEdits::confirmTopHistory(HistoryPole pole)
{
    const QList<UndoStep>& source = history_.source(pole);
    if (source.isEmpty())
        return QtFuture::makeReadyFuture(confirmedNoOpPersistenceOutcome());
    // The step stays on its stack while it is confirmed.
    return AssistantRoad::confirmHistory(*this, source.last(), pole);
}

QFuture<CullingPersistenceOutcome> CullingEdits::undoAndConfirmPersistence()
{
    return confirmTopHistory(HistoryPole::before);
}

QFuture<CullingPersistenceOutcome> CullingEdits::redoAndConfirmPersistence()
{
    if (history_.redoStack().isEmpty())
        return QtFuture::makeReadyFuture(confirmedNoOpPersistenceOutcome());
    return confirmTopHistory(HistoryPole::after);
}

} // namespace tarvo
