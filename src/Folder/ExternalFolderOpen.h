#pragma once
// What an open request from outside the window (the command line, the desktop, a second launch)
// opens: the first shoot folder among its items, or a refusal the window shows as a notice.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo::ExternalFolderOpen {

struct Decision {
    std::optional<QString> folderToOpen; // resolved by the shoot-folder rule
    std::optional<QString> notice;       // shown when nothing opens
    std::optional<QUrl> noticeURL;       // the item the notice is about
    bool offersRetry = false;            // the item could not even be inspected
    bool operator==(const Decision&) const = default;
};

// The first item that is a shoot folder wins; later items are not looked at. Without one, a
// refusal about the first item (an empty request decides nothing).
Decision decide(const QList<QUrl>& urls);

std::optional<QString> firstShootFolder(const QList<QUrl>& urls);

// "Tarvo opens shoot folders only — “<name>” is a file or package."; not localised.
QString refusalNotice(const QUrl& url);

// True exactly when a local item cannot be inspected (missing, unreachable, not permitted): a
// retry may help then, never for a readable file or a web address.
bool offersRetryForRefusal(const QUrl& url);

} // namespace tarvo::ExternalFolderOpen
