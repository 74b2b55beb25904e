#pragma once
// The package's rule that turns the channel value the application was built with into the one
// extra channel the updater accepts besides the feed's default channel.

#include <QString>
#include <QVariant>

#include <optional>

namespace quaro::QuaroUpdateChannel {

inline const QString infoPlistKey = QStringLiteral("QUAROUpdateChannel");
inline const QString fallbackChannel = QStringLiteral("beta");

// Nothing, or blank after trimming white space and line breaks: "beta". Exactly "stable" after
// trimming (letter case matters): nothing, the default channel only. Anything else: the trimmed
// value.
std::optional<QString> updaterChannel(const std::optional<QString>& bundledValue);

// The same for a stored value of any type; one that is not text counts as nothing.
std::optional<QString> updaterChannel(const QVariant& storedValue);

} // namespace quaro::QuaroUpdateChannel
