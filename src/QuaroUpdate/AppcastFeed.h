#pragma once
// The update feed: an RSS 2.0 appcast whose items each announce one release with its version,
// the version shown to users, an optional channel and its enclosures, one archive per kind of
// installation (its address, size and ed25519 signature). Our elements and attributes live in the
// package's own XML namespace.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace quaro {

inline const QString appcastNamespace = QStringLiteral("https://quaro.app/xmlns/appcast");

// The kinds of archive: a whole AppImage file, or a gzip-compressed tar of an install folder.
inline const QString appImageArchive = QStringLiteral("appimage");
inline const QString folderArchive = QStringLiteral("folder");

struct AppcastArchive {
    QString installation; // appImageArchive (also when the enclosure names none) or folderArchive
    QUrl url;
    qint64 length = 0;    // 0: not announced
    QByteArray signature; // 64 bytes, over the whole archive

    bool operator==(const AppcastArchive&) const = default;
};

// An enclosure the feed names that cannot be installed, and why; kept so that a release whose
// downloads are all unusable is still known to exist.
struct RefusedArchive {
    enum class Fault {
        noSignature,         // no signature, or not one of 64 bytes
        noAddress,           // no absolute address
        unknownInstallation, // a kind of installation this program does not know
    };
    QString installation; // as the enclosure names it (appImageArchive when it names none)
    Fault fault = Fault::noSignature;

    bool operator==(const RefusedArchive&) const = default;
};

struct AppcastItem {
    QString title;
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user; the version when the feed has none
    QString channel;        // empty: the default channel
    QUrl link;              // the release's page, when the feed names one
    QList<AppcastArchive> archives;
    QList<RefusedArchive> refusedArchives;

    // The archive for that kind of installation; nothing when the release has none.
    std::optional<AppcastArchive> archive(const QString& installation) const;

    bool operator==(const AppcastItem&) const = default;
};

namespace AppcastFeed {

// Every item of the feed with a version, in feed order, also one with no usable archive (it is
// still a newer release, only not one to install from here); enclosures without an address, a
// signature or a known kind are refused and listed as such. Fails when the bytes are not an RSS
// document.
std::expected<QList<AppcastItem>, QString> parse(const QByteArray& bytes);

// Orders versions by their numeric components ("1.10" after "1.9", missing components count as
// 0), then a release after its pre-releases ("1.2-beta.2" before "1.2"), pre-release identifiers
// compared as numbers where both are numbers and as text otherwise. Build metadata after "+" is
// ignored. Nothing when either is not a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

// The newest item newer than `currentVersion` on the default channel or one of `channels`; of
// items of the same version, the first with a usable archive of the kind `installation` names.
std::optional<AppcastItem> bestItem(const QList<AppcastItem>& items, const QSet<QString>& channels,
                                    const QString& currentVersion, const QString& installation = {});

} // namespace AppcastFeed

} // namespace quaro
