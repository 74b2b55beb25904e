/*
 * Gives the engine a feed address and channel set derived from values fixed at construction, and
 * passes its results on as check states through one replaceable handler. Results are not stored
 * here, so whatever arrives while no handler is set is lost.
 */
#include "QuaroUpdate/UpdateFeedDelegate.h"

#include <QUrlQuery>

namespace quaro {

UpdateFeedDelegate::UpdateFeedDelegate(QString appKey, QUrl feedURL, std::optional<QString> channel)
    : m_appKey(std::move(appKey)), m_feedURL(std::move(feedURL)), m_channel(std::move(channel))
{
}

void UpdateFeedDelegate::setStateHandler(std::function<void(const QuaroUpdateCheckState&)> handler)
{
    m_stateHandler = std::move(handler);
}

std::optional<QUrl> UpdateFeedDelegate::resolvedFeedURL() const
{
    if (!m_feedURL.isValid())
        return std::nullopt;
    QUrl url = m_feedURL;
    QUrlQuery query(url);
    // Removing before adding leaves one "app" item at the end: with the key "k", "?app=old&x=1"
    // becomes "?x=1&app=k". The work is done on a copy, so the configured address stays as given.
    query.removeAllQueryItems(QStringLiteral("app"));
    // Encoded as every other query item is, so a key can never add an item of its own.
    query.addQueryItem(QStringLiteral("app"), QString::fromLatin1(QUrl::toPercentEncoding(m_appKey)));
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QSet<QString> UpdateFeedDelegate::configuredChannels() const
{
    if (!m_channel)
        return {};
    return {*m_channel};
}

QuaroUpdateCheckState UpdateFeedDelegate::state(const QuaroUpdateError& error)
{
    // The domain is compared as well as the code, since another domain may use the same number for
    // a real failure.
    if (error.domain == QuaroUpdateEngine::errorDomain && error.code == QuaroUpdateEngine::noUpdateError)
        return QuaroUpdateCheckState::upToDate();
    return QuaroUpdateCheckState::failed(error.localizedDescription);
}

std::optional<QString> UpdateFeedDelegate::feedURLString()
{
    const std::optional<QUrl> url = resolvedFeedURL();
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

QSet<QString> UpdateFeedDelegate::allowedChannels()
{
    return configuredChannels();
}

void UpdateFeedDelegate::didFindValidUpdate(const AppcastItem&)
{
    report(QuaroUpdateCheckState::updateAvailable());
}

void UpdateFeedDelegate::didNotFindUpdate(const QuaroUpdateError&)
{
    report(QuaroUpdateCheckState::upToDate());
}

void UpdateFeedDelegate::didAbortWithError(const QuaroUpdateError& error)
{
    // An abort can carry the no-update code, so it goes through state() and is then reported as up
    // to date instead of failed.
    report(state(error));
}

void UpdateFeedDelegate::report(const QuaroUpdateCheckState& state)
{
    if (m_stateHandler)
        m_stateHandler(state);
}

} // namespace quaro
