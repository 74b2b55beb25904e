#include "State/StudioHandoff.h"

#include "Localization/L10n.h"

namespace tarvo {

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
