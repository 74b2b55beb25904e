#pragma once
// The updater: checks the appcast feed of the chosen channel and installs updates. It holds its
// configuration; no check is made yet.

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

namespace quaro {

enum class QuaroUpdateLaunchCheckPolicy { disabled, checkOnce };

// What the launch check did: started the process's one background check, or nothing.
enum class QuaroUpdateLaunchCheckOutcome { skipped, started };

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

    // The launch check: with checkOnce, only the first call in a process starts a background
    // check; later calls, and every call with the policy disabled, do nothing. No feed is read
    // yet, so a started check ends at once. Never fails.
    QFuture<QuaroUpdateLaunchCheckOutcome> checkForUpdatesAtLaunch();
    int launchChecksStarted() const { return launchChecksStarted_; }

    // A check the user asked for; does nothing while the updater cannot check.
    void checkForUpdates();

    // The title of the package's check-for-updates menu item, in its own words.
    static QString checkForUpdatesTitle();

private:
    const QString applicationKey_;
    const QString feedURL_;
    const std::optional<QString> channel_;
    const bool automaticChecks_;
    const QuaroUpdateLaunchCheckPolicy launchCheckPolicy_;
    int launchChecksStarted_ = 0;
};

} // namespace quaro
