#pragma once
// Where the latest selection input came from. The grid keeps a clicked tile where the user
// clicked it instead of scrolling it to the centre, while a keyboard move makes it follow the
// cursor again; the state keeps the origin so no view has to write a flag of it.

#include <cstdint>

namespace tarvo {

enum class SelectionOrigin {
    // A tool, a menu or the program itself; also a click that leaves the grid's target as it is.
    other,
    // A click on a grid tile that moves the tile the grid follows.
    gridClick,
    // A keystroke the keyboard did not hand on.
    keyboard,
};

// The origin of the latest selection input that named one, numbered so an observer can tell a
// new input from one it has already acted on.
struct SelectionInput {
    SelectionOrigin origin = SelectionOrigin::other;
    std::uint64_t sequence = 0;
};

} // namespace tarvo
