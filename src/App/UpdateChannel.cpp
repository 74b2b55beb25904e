/*
 * Chooses the updater's channel from the bundled value, testing absence first so the later
 * dereferences are valid.
 */
#include "App/UpdateChannel.h"

namespace tarvo::UpdateChannel {

std::optional<QString> feedChannel(const std::optional<QString>& bundledValue)
{
    if (!bundledValue || bundledValue->isEmpty())
        return QStringLiteral("beta");
    if (*bundledValue == u"stable")
        return std::nullopt;
    return bundledValue;
}

} // namespace tarvo::UpdateChannel
