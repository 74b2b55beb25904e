#pragma once
// Why a check for updates could not find out whether there is a newer version, told the way the
// user would put it: no network connection, a server that cannot be found or does not answer, a
// service that is down. Which host was asked and what the network library called the failure are
// of no use to the user and are not shown.

#include <QNetworkReply>
#include <QString>

namespace quaro::UpdateCheckFailure {

// Whether this computer has a network connection: an interface other than loopback that is up,
// running and has an address beyond its own link.
bool hasNetworkConnection();

// The reason for a feed request that ended with `error` (or, without one, with an HTTP status
// other than 200), knowing whether the computer has a network connection at all.
QString reason(QNetworkReply::NetworkError error, int httpStatus, bool connected);

} // namespace quaro::UpdateCheckFailure
