#pragma once
// The rule that turns the update channel written into the build into the channel the updater is
// given.

#include <QString>

#include <optional>

namespace tarvo::UpdateChannel {

// Absent or empty: "beta". Exactly "stable": none, the updater's default channel only. Anything
// else unchanged (neither trimmed nor lower-cased).
std::optional<QString> feedChannel(const std::optional<QString>& bundledValue);

} // namespace tarvo::UpdateChannel
