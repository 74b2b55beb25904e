/*
 * Turns a failed feed request into a translated text for the user, and scans the network
 * interfaces to learn whether the computer is connected. The scan is separate from the choice of
 * text, which takes its result as an argument.
 */
#include "QuaroUpdate/UpdateCheckFailure.h"

#include "QuaroUpdate/QuaroUpdateL10n.h"

#include <QNetworkInterface>

namespace quaro::UpdateCheckFailure {

using Key = QuaroUpdateL10n::Key;

bool hasNetworkConnection()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack) || !flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        // A link-local address, such as 169.254.x.x, can be self-assigned with no router present,
        // so it does not count as a connection.
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (!entry.ip().isLoopback() && !entry.ip().isLinkLocal())
                return true;
    }
    return false;
}

QString reason(QNetworkReply::NetworkError error, int httpStatus, bool connected)
{
    if (error == QNetworkReply::NoError)
        return QuaroUpdateL10n::tr(httpStatus == 200 ? Key::checkFailedUnreadable
                                                     : Key::checkFailedUnavailable);
    if (error == QNetworkReply::SslHandshakeFailedError)
        return QuaroUpdateL10n::tr(Key::checkFailedUntrusted);
    // The server was reached and answered with an error of its own.
    if (error >= QNetworkReply::ContentAccessDenied)
        return QuaroUpdateL10n::tr(Key::checkFailedUnavailable);
    // Asked only after the errors that a reached server causes, as those prove a connection
    // whatever the scan said. It precedes the host-not-found case because name lookup fails
    // offline too.
    if (!connected)
        return QuaroUpdateL10n::tr(Key::checkFailedOffline);
    if (error == QNetworkReply::HostNotFoundError)
        return QuaroUpdateL10n::tr(Key::checkFailedNotFound);
    return QuaroUpdateL10n::tr(Key::checkFailedNoAnswer);
}

} // namespace quaro::UpdateCheckFailure
