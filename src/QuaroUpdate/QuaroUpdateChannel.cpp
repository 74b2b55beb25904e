/*
 * Chooses the updater's extra channel; the overload for stored values sorts out what is not text
 * and leaves the choice to the other.
 */
#include "QuaroUpdate/QuaroUpdateChannel.h"

namespace quaro::QuaroUpdateChannel {

std::optional<QString> updaterChannel(const std::optional<QString>& bundledValue)
{
    if (!bundledValue)
        return fallbackChannel;
    const QString trimmed = bundledValue->trimmed();
    if (trimmed.isEmpty())
        return fallbackChannel;
    if (trimmed == u"stable")
        return std::nullopt;
    return trimmed;
}

std::optional<QString> updaterChannel(const QVariant& storedValue)
{
    // Nothing is converted: a stored number 5 gives "beta", not "5".
    if (!storedValue.isValid() || storedValue.typeId() != QMetaType::QString)
        return updaterChannel(std::optional<QString>());
    return updaterChannel(std::optional<QString>(storedValue.toString()));
}

} // namespace quaro::QuaroUpdateChannel
