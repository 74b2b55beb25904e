#pragma once
// The grid's scene headers and tiles for assistive technology. The grid paints them instead of
// making a widget for each, so it describes them itself, in reading order: one heading per scene
// header on screen, its title and photo count read as one text, and one element per tile on
// screen, named by the file, its value the spoken culling state, a button that is selected while
// it holds the cursor or belongs to the selection, with the collapse action on a frame of an
// expanded burst.

namespace tarvo::GridViewAccessibility {

// Makes the grid's description available; once per process, before any grid is shown.
void install();

} // namespace tarvo::GridViewAccessibility
