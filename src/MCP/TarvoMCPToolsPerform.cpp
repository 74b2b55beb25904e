// Carrying out a write call through the central state's assistant operations: culling edits,
// undo and redo answer only once the catalogue has confirmed or refused the decision, opening a
// folder once its scan has ended, and the export once every sidecar is written. Every answer is
// built after the wait, so it describes the state it is sent in.

#include "Export/ExportSummary.h"
#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPTools.h"
#include "MCP/TarvoMCPWrite.h"
#include "State/AppState.h"
#include "State/CullingMCPStage.h"

#include <QDir>
#include <QPointer>
#include <QPromise>
#include <QUrl>

#include <stdexcept>

namespace tarvo::TarvoMCPTools {
namespace {

using Record = TarvoMCPJSON::Record;
using Outcome = CullingPersistenceOutcome;

// A continuation that finds its state gone fails the call rather than answer from nothing.
AppState& alive(const QPointer<AppState>& guard)
{
    if (!guard)
        throw std::runtime_error("the application state is gone");
    return *guard;
}

// The confirmed-edit outcome as the tool's answer: the commit word, or the error to throw.
std::string commitWord(Outcome outcome, const std::string& persistence)
{
    switch (outcome) {
    case Outcome::committed:
        return "committed";
    case Outcome::notNeeded:
        return "not-needed";
    case Outcome::unavailable:
        throw AdapterError::persistenceNotCommitted("unavailable");
    case Outcome::writeFailed:
        throw AdapterError::persistenceNotCommitted("write-failed");
    case Outcome::assetMissing:
        throw AdapterError::cullingTargetMissing(persistence);
    case Outcome::contextInvalidated:
        throw AdapterError::cullingContextInvalidated(persistence);
    }
    throw AdapterError::cullingContextInvalidated(persistence);
}

Record editResponse(std::optional<QString> id, const ConfirmedCullingEdit& result, const std::string& action,
                    const std::string& value, const std::string& persistence)
{
    const std::string commit = commitWord(result.outcome, persistence);
    Record record = {{"ok", true}};
    if (id)
        record["id"] = id->toStdString();
    record["count"] = result.count;
    record["applied"] = result.applied;
    record["skipped"] = result.skipped;
    record["action"] = action;
    record["value"] = value;
    record["persistence"] = persistence;
    record["durable"] = true;
    record["commit"] = commit;
    return record;
}

// The answer of an edit, an undo or a redo names its tool as the action.
QFuture<Content> history(const Tool& tool, bool forward, AppState& appState)
{
    const bool possible = forward ? appState.culling().canRedo() : appState.culling().canUndo();
    QFuture<Outcome> confirmed = forward ? appState.culling().redoAndConfirmPersistence()
                                         : appState.culling().undoAndConfirmPersistence();
    return confirmed.then(&appState, [guard = QPointer<AppState>(&appState), action = tool.name(), forward,
                                      possible](Outcome outcome) {
        const std::string value =
            forward ? (possible ? "redone" : "nothing-to-redo") : (possible ? "undone" : "nothing-to-undo");
        return jsonContent(
            editResponse(std::nullopt, {outcome, 0, 0, 0}, action, value, persistenceWord(alive(guard))));
    });
}

Content openedFolder(AppState& state)
{
    if (state.ratingsMergeFailed())
        throw AdapterError::badArgument("saved ratings are hidden");
    if (state.openError())
        throw AdapterError::badArgument("open failed");
    if (!state.folder())
        throw AdapterError::badArgument("not a shoot folder");
    return jsonContent(
        Record{{"ok", true}, {"photos", state.assets().size()}, {"scanning", state.isScanning()}});
}

} // namespace

QFuture<Content> runEdit(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState)
{
    const auto& edit = std::get<TarvoMCPWrite::EditIntent>(intent.value);
    // The cursor stays where the user left it: an assistant's edit never advances.
    return appState.culling()
        .applyCullingEditAndConfirmPersistence(edit.edit, edit.ids, false)
        .then(&appState, [guard = QPointer<AppState>(&appState), action = tool.name(),
                          edit](const ConfirmedCullingEdit& result) {
            const std::optional<QString> id =
                edit.ids.size() == 1 ? std::optional<QString>(edit.ids.front()) : std::nullopt;
            return jsonContent(editResponse(id, result, action, TarvoMCPWrite::value(edit.edit),
                                            persistenceWord(alive(guard))));
        });
}

QFuture<Content> runUndo(const Tool& tool, const TarvoMCPWrite::Intent&, AppState& appState)
{
    return history(tool, false, appState);
}

QFuture<Content> runRedo(const Tool& tool, const TarvoMCPWrite::Intent&, AppState& appState)
{
    return history(tool, true, appState);
}

QFuture<Content> runOpenFolder(const Tool&, const TarvoMCPWrite::Intent& intent, AppState& appState)
{
    const std::string& path = std::get<TarvoMCPWrite::OpenFolderIntent>(intent.value).path;
    const QString folder = QString::fromStdString(path);
    // Only an absolute path names one folder whatever the application's working directory is,
    // and one with a zero byte in it would name the folder before that byte.
    if (path.find('\0') != std::string::npos || !QDir::isAbsolutePath(folder) ||
        !appState.openShootFolder(QUrl::fromLocalFile(folder)))
        throw AdapterError::badArgument("not a shoot folder");
    // The scan's end is announced while the state is still publishing what it found, so the
    // answer is read on a later turn of the event loop, once that turn is complete. A state that
    // goes away first drops the promise, which cancels the call.
    auto promise = std::make_shared<QPromise<Content>>();
    promise->start();
    appState.waitForScan().then(&appState, [guard = QPointer<AppState>(&appState), promise] {
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, promise] {
                try {
                    promise->addResult(openedFolder(alive(guard)));
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return promise->future();
}

QFuture<Content> runExportXMP(const Tool&, const TarvoMCPWrite::Intent&, AppState& appState)
{
    requireOpenFolder(appState);
    return appState.exports()
        .runExport(true, false, [](const auto&...) {})
        .then(&appState, [](const ExportSummary& summary) {
            return jsonContent(Record{{"ok", summary.errors.isEmpty()},
                                      {"written", summary.sidecarsWritten},
                                      {"merged", summary.sidecarsMerged},
                                      {"cleared", summary.sidecarsCleared},
                                      {"errorCount", summary.errors.size()}});
        });
}

} // namespace tarvo::TarvoMCPTools
