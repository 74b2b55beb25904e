#pragma once
// The grid's scene headers and tiles for assistive technology. The grid paints them instead of
// making a widget for each, so it describes them itself, in reading order: one heading per scene
// header on screen, its title and photo count read as one text, and one element per tile on
// screen, named by the file, its value the spoken culling state, a button that is selected while
// it holds the cursor or belongs to the selection, with the collapse action on a frame of an
// expanded burst. While the grid holds the keyboard, the tile under the cursor is the focused
// element, and a reader is told when the cursor moves to another tile or a decision changes the
// one it is on.

namespace tarvo {
class GridView;
}

namespace tarvo::GridViewAccessibility {

// Makes the grid's description available; once per process, before any grid is shown.
void install();
// Announces the tile under the cursor each time the grid takes the keyboard.
void watchFocus(GridView& grid);
// Tells a reader what changed under the cursor since the last call, if anything; the grid calls it
// once its tiles reflect the state.
void follow(GridView& grid);

} // namespace tarvo::GridViewAccessibility
