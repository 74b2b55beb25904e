// The studio hand-off: finding the studio application, writing one request per hand-off, the
// launch queue that never runs two launches at once, and the feedback the toast shows.

#include "State/AppState.h"

#include <QPointer>
#include <QUuid>

namespace tarvo {

namespace {

void publishStudioFeedback(AppState& state, const QString& message, bool ok)
{
    state.setStudioFeedback(StudioFeedback{message, ok, QUuid::createUuid()});
}

void handleStudioLaunchAction(AppState& state, const StudioLaunchAction& action)
{
    switch (action.kind) {
    case StudioLaunchAction::Kind::open: {
        const std::uint64_t generation = action.launch->generation;
        // An outstanding launch never keeps the state alive.
        QPointer<AppState> self(&state);
        state.studioHandoff.services.launch(action.launch->appURL, [self, generation](bool launched) {
            if (self)
                handleStudioLaunchAction(*self, self->studioLaunchState.complete(generation, launched));
        });
        return;
    }
    case StudioLaunchAction::Kind::report:
        if (action.notifyInbox && state.studioHandoff.services.wakeInbox)
            state.studioHandoff.services.wakeInbox();
        if (const std::optional<QString> message = StudioHandoff::sendMessage(action.count, action.launched))
            publishStudioFeedback(state, *message, action.launched);
        return;
    case StudioLaunchAction::Kind::none:
        return;
    }
}

} // namespace

void AppState::editShownInStudio(const std::optional<QString>& select)
{
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : displayItems()) {
        const Asset& asset = item.asset();
        if (asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (select && asset.id == *select && !selectedFile)
            selectedFile = asset.url;
    }
    if (!selectedFile && !files.isEmpty())
        selectedFile = files.first();
    sendToStudio(files, selectedFile);
}

// One hand-off: writes the request on the hand-off worker, then queues the studio's launch;
// the outcome arrives later in studioFeedback. Nothing happens for no files.
void AppState::sendToStudio(const QStringList& files, const std::optional<QString>& select)
{
    if (files.isEmpty())
        return;
    const std::uint64_t generation = studioLaunchState.beginGeneration();
    const std::optional<QString> app = veskURL();
    if (!app) {
        publishStudioFeedback(*this, StudioHandoff::notFoundMessage(), false);
        return;
    }
    const PendingStudioHandoffLaunch launch{*app, int(files.size()), generation,
                                            StudioLink::handoffProtocolForApplicationAt(*app)};
    const QString destination = StudioLink::handoffURL();
    // The write blocks on its flushes, so it runs on the hand-off worker. Its wake and its result
    // are posted back to the GUI thread in that order, and the worker's order keeps the results in
    // generation order. Queued to the state, they are dropped when the state is gone.
    AppState* context = this;
    studioHandoff.writer().async([context, files, select, launch, destination] {
        const auto wake = [context] {
            QMetaObject::invokeMethod(
                context,
                [context] {
                    if (context->studioHandoff.services.wakeInbox)
                        context->studioHandoff.services.wakeInbox();
                },
                Qt::QueuedConnection);
        };
        const bool written =
            StudioLink::publishHandoff(files, select, launch.generation, launch.handoffProtocol, destination,
                                       StudioHandoffFileOperations::live(), wake)
                .has_value();
        QMetaObject::invokeMethod(
            context,
            [context, launch, written] {
                // The studio was found, so "not found" would be wrong here.
                if (!written) {
                    publishStudioFeedback(*context, StudioHandoff::writeFailedMessage(), false);
                    return;
                }
                handleStudioLaunchAction(*context, context->studioLaunchState.enqueue(launch));
            },
            Qt::QueuedConnection);
    });
}

// The sibling studio application, when it can be found: its desktop entry, else the first
// candidate that exists.
std::optional<QString> AppState::veskURL()
{
    return resolveVeskURL(StudioApplication::desktopEntryLookup, StudioApplication::candidatePaths(),
                          StudioApplication::pathExists);
}

std::optional<QString> AppState::resolveVeskURL(const std::function<std::optional<QString>()>& bundleLookup,
                                                const QStringList& candidatePaths,
                                                const std::function<bool(const QString&)>& pathExists)
{
    // A found entry is taken as it is, without an existence test of its own.
    if (std::optional<QString> found = bundleLookup())
        return found;
    for (const QString& path : candidatePaths)
        if (pathExists(path))
            return path;
    return std::nullopt;
}

QString AppState::veskProductURL()
{
    return QStringLiteral("https://quaro.app/photo");
}

} // namespace tarvo
