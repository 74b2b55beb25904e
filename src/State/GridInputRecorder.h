#pragma once
// What the grid answers to the user, as events for the grid input probe: an input that moves the
// selection to a photo, the state taking that selection, and a grid cell appearing or changing.
// Without a receiver (the usual case) events go nowhere. GUI thread only.

#include <QString>

#include <functional>
#include <variant>

namespace tarvo::GridInputRecorder {

// The user acted on the grid towards `id`; `detail` is "click", "key|move", "key|tab",
// "key|home", "key|end" or "key|scene".
struct Input {
    QString id;
    QString detail;
    bool operator==(const Input&) const = default;
};
// The state has finished updating its selection to `id`.
struct Model {
    QString id;
    bool operator==(const Model&) const = default;
};
// A cell for `id` came on screen, or whether it is the cursor's cell or shows its thumbnail changed.
struct Cell {
    QString id;
    bool isActive = false;
    bool hasImage = false;
    bool operator==(const Cell&) const = default;
};
using Event = std::variant<Input, Model, Cell>;

// The one receiver; the grid input probe installs it at start-up when armed.
inline std::function<void(const Event&)> sink;

inline bool isArmed()
{
    return static_cast<bool>(sink);
}
inline void note(const Event& event)
{
    if (sink)
        sink(event);
}

} // namespace tarvo::GridInputRecorder
