#pragma once
// The update feed: an RSS 2.0 appcast whose items each announce one release with its version,
// the version shown to users, an optional channel and an enclosure (the archive's address, size
// and ed25519 signature). Items live in the package's own XML namespace.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace quaro {

inline const QString appcastNamespace = QStringLiteral("https://quaro.app/xmlns/appcast");

struct AppcastItem {
    QString title;
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user; the version when the feed has none
    QString channel;        // empty: the default channel
    QUrl link;              // the release's page, when the feed names one
    QUrl archiveURL;
    qint64 archiveLength = 0; // 0: not announced
    QByteArray signature;     // 64 bytes, over the whole archive

    bool operator==(const AppcastItem&) const = default;
};

namespace AppcastFeed {

// Every complete item of the feed, in feed order; items without a version or without a signed
// enclosure are left out. Fails when the bytes are not an RSS document.
std::expected<QList<AppcastItem>, QString> parse(const QByteArray& bytes);

// Orders versions by their numeric components ("1.10" after "1.9", missing components count as
// 0), then a release after its pre-releases ("1.2-beta.2" before "1.2"), pre-release identifiers
// compared as numbers where both are numbers and as text otherwise. Build metadata after "+" is
// ignored. Nothing when either is not a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

// The newest item newer than `currentVersion` on the default channel or one of `channels`.
std::optional<AppcastItem> bestItem(const QList<AppcastItem>& items, const QSet<QString>& channels,
                                    const QString& currentVersion);

} // namespace AppcastFeed

} // namespace quaro
