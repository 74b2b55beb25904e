/*
 * Carries a list of photo files to the studio application and reports how that went. Control runs
 * from send to the serial worker, which writes the request, then back to the GUI thread by queued
 * calls and into handle. There the action returned by the launch reducer is carried out, and the
 * end of a launch is fed back to the reducer, which may answer with another launch. The reducer is
 * touched on the GUI thread alone, so it needs no lock.
 */
#include "State/StudioHandoff.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/StudioLocator.h"
#include "Store/StudioLink.h"

#include <QPointer>

namespace tarvo {

StudioHandoff::StudioHandoff(AppState& state, Feedback feedback)
    : m_state(state), m_feedback(std::move(feedback))
{
}

void StudioHandoff::send(const QStringList& files, const std::optional<QString>& select)
{
    if (files.isEmpty())
        return;
    // Raised before the lookup, so an attempt that finds no studio or cannot write its request
    // still counts as the newest. With launch 1 in flight and attempt 2 failing, the completion of
    // 1 no longer matches the generation and reports nothing, which leaves the message of 2
    // standing.
    const std::uint64_t generation = m_launchState.beginGeneration();
    const std::optional<QString> app = StudioLocator::veskURL();
    if (!app) {
        m_feedback(notFoundMessage(), false);
        return;
    }
    const PendingStudioHandoffLaunch launch{*app, int(files.size()), generation,
                                            StudioLink::handoffProtocolForApplicationAt(*app)};
    const QString destination = StudioLink::handoffURL();
    // The write blocks on its flushes, so it runs on the hand-off worker. Its wake and its result
    // are posted back to the GUI thread in that order, and the worker's order keeps the results in
    // generation order. Queued to the context, they are dropped when the context is gone, and
    // this hand-off with it.
    QObject* context = &m_state;
    writer().async([this, context, files, select, launch, destination] {
        const auto wake = [this, context] {
            QMetaObject::invokeMethod(
                context,
                [this] {
                    if (m_services.wakeInbox)
                        m_services.wakeInbox();
                },
                Qt::QueuedConnection);
        };
        const bool written =
            StudioLink::publishHandoff(files, select, launch.generation, launch.handoffProtocol, destination,
                                       StudioHandoffFileOperations::live(), wake)
                .has_value();
        // The launch is enqueued only after the write has succeeded, so the studio is not started
        // for a request that was never published.
        QMetaObject::invokeMethod(
            context,
            [this, launch, written] {
                // The studio was found, so "not found" would be wrong here.
                if (!written) {
                    m_feedback(writeFailedMessage(), false);
                    return;
                }
                handle(m_launchState.enqueue(launch));
            },
            Qt::QueuedConnection);
    });
}

void StudioHandoff::handle(const StudioLaunchAction& action)
{
    switch (action.kind) {
    case StudioLaunchAction::Kind::open: {
        // Copied out because the completion can arrive after the action, a reference to the
        // caller's temporary, has gone.
        const std::uint64_t generation = action.launch->generation;
        // An outstanding launch never keeps the context alive.
        QPointer<QObject> context(&m_state);
        // Completing a launch can return an open action for the one that waited, so handle runs
        // again from this callback until nothing is pending.
        m_services.launch(action.launch->appURL, action.launch->handoffProtocol,
                          [this, context, generation](bool launched) {
                              if (context)
                                  handle(m_launchState.complete(generation, launched));
                          });
        return;
    }
    case StudioLaunchAction::Kind::report:
        // The wake set here is asked for only after a successful launch with the inboxV2 protocol.
        if (action.notifyInbox && m_services.wakeInbox)
            m_services.wakeInbox();
        if (const std::optional<QString> message = sendMessage(action.count, action.launched))
            m_feedback(*message, action.launched);
        return;
    case StudioLaunchAction::Kind::none:
        return;
    }
}

SerialQueue& StudioHandoff::writer()
{
    if (!m_writer)
        m_writer = std::make_unique<SerialQueue>(QStringLiteral("com.quaro.tarvo.studio-handoff"));
    return *m_writer;
}

std::optional<QString> StudioHandoff::sendMessage(int count, bool launched)
{
    if (count < 1)
        return std::nullopt;
    if (!launched)
        return notFoundMessage();
    if (count == 1)
        return L10n::trf(QStringLiteral("%lld photo sent to %@"), {1, L10n::photoAppName()},
                         "Studio hand-off toast singular");
    return L10n::trf(QStringLiteral("%lld photos sent to %@"), {count, L10n::photoAppName()},
                     "Studio hand-off toast plural");
}

QString StudioHandoff::notFoundMessage()
{
    return L10n::trf(QStringLiteral("%@ not found"), {L10n::photoAppName()},
                     "Studio hand-off toast when editor missing");
}

QString StudioHandoff::writeFailedMessage()
{
    return L10n::trf(QStringLiteral("Couldn\u2019t hand the photos to %@"), {L10n::photoAppName()},
                     "Studio hand-off failed");
}

} // namespace tarvo
