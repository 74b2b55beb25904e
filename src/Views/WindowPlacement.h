#pragma once
// Where the window goes. The first window takes the default size where the screen's free area
// (without panels and docks) holds it, else that area, and is never narrower than the minimum
// where the screen is wide enough for it. The size and place the user gives the window are kept in
// the settings and come back at the next launch, brought wholly inside the screen the window opens
// on: the screen it was on, else the primary one. Rectangles are the window's content; `frame` is
// what the desktop draws around it, which must fit in the free area too.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

class QSettings;

namespace tarvo::WindowPlacement {

inline constexpr QSize defaultSize{1280, 860};
inline constexpr int minimumWidth = 1000;

// The narrowest the window may be made on a screen with this free area.
int minimumWidthOn(const QRect& available, const QMargins& frame = {});

// The first window: the default size where it fits, else the free area; centred in it.
QRect first(const QRect& available, const QMargins& frame = {});

// A window placed before, made smaller where it does not fit and then moved wholly inside.
QRect restored(const QRect& saved, const QRect& available, const QMargins& frame = {});

// The window's place as the settings keep it: its normal (not maximised) content rectangle, and
// whether it was maximised.
struct Saved {
    QRect geometry;
    bool maximized = false;
    bool operator==(const Saved&) const = default;
};
std::optional<Saved> load(const QSettings& settings);
void save(QSettings& settings, const Saved& saved);

} // namespace tarvo::WindowPlacement
