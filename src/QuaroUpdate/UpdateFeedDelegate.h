#pragma once
// The engine's delegate: tells the engine where the feed is and which channels to accept, and
// turns the engine's results into check states for the updater.

#include "QuaroUpdate/QuaroUpdateCheckState.h"
#include "QuaroUpdate/QuaroUpdateEngine.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quaro {

class UpdateFeedDelegate final : public QuaroUpdateEngineDelegate {
public:
    UpdateFeedDelegate(QString appKey, QUrl feedURL, std::optional<QString> channel);

    const QString& appKey() const { return m_appKey; }
    const QUrl& feedURL() const { return m_feedURL; }
    const std::optional<QString>& channel() const { return m_channel; }

    // Where results go; unset, they are dropped.
    void setStateHandler(std::function<void(const QuaroUpdateCheckState&)> handler);

    // The feed address with a single "app" query item, last, holding the application key.
    std::optional<QUrl> resolvedFeedURL() const;
    // Empty without a channel, else the channel alone.
    QSet<QString> configuredChannels() const;
    // The engine's no-update code means up to date; every other error is a failure.
    static QuaroUpdateCheckState state(const QuaroUpdateError& error);

    std::optional<QString> feedURLString() override;
    QSet<QString> allowedChannels() override;
    void didFindValidUpdate(const AppcastItem& item) override;
    void didNotFindUpdate(const QuaroUpdateError& error) override;
    void didAbortWithError(const QuaroUpdateError& error) override;

private:
    void report(const QuaroUpdateCheckState& state);

    QString m_appKey;
    QUrl m_feedURL;
    std::optional<QString> m_channel;
    std::function<void(const QuaroUpdateCheckState&)> m_stateHandler;
};

} // namespace quaro
