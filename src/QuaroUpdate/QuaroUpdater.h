#pragma once
// The updater: checks the appcast feed of the chosen channel and installs updates. It holds its
// configuration; no check is made yet.

#include <QObject>
#include <QString>

#include <optional>

namespace quaro {

enum class QuaroUpdateLaunchCheckPolicy { disabled, checkOnce };

class QuaroUpdater final : public QObject {
    Q_OBJECT

public:
    // `applicationKey` goes into the feed URL as a query item; with automatic checks off the
    // updater checks only when asked.
    QuaroUpdater(QString applicationKey, QString feedURL, std::optional<QString> channel,
                 bool automaticChecks, QuaroUpdateLaunchCheckPolicy launchCheckPolicy,
                 QObject* parent = nullptr);

    const QString& applicationKey() const { return applicationKey_; }
    const QString& feedURL() const { return feedURL_; }
    const std::optional<QString>& channel() const { return channel_; }
    bool automaticChecks() const { return automaticChecks_; }
    QuaroUpdateLaunchCheckPolicy launchCheckPolicy() const { return launchCheckPolicy_; }
    bool canCheckForUpdates() const { return false; }

private:
    const QString applicationKey_;
    const QString feedURL_;
    const std::optional<QString> channel_;
    const bool automaticChecks_;
    const QuaroUpdateLaunchCheckPolicy launchCheckPolicy_;
};

} // namespace quaro
