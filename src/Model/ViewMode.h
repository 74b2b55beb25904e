#pragma once
// Whether the main view shows the thumbnail grid or the single-photo loupe.

#include <QString>

#include <array>
#include <optional>

namespace tarvo {

// Stored as text.
enum class ViewMode { grid, loupe };
inline constexpr std::array allViewModes{ViewMode::grid, ViewMode::loupe};

inline QString rawValue(ViewMode mode)
{
    return mode == ViewMode::grid ? QStringLiteral("grid") : QStringLiteral("loupe");
}

inline std::optional<ViewMode> viewModeFromRaw(const QString& raw)
{
    for (ViewMode mode : allViewModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace tarvo
