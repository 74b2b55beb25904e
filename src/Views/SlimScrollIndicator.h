#pragma once
// The scroll indicator of the dark surfaces: a slim translucent handle with no trough and no arrow
// buttons, the style's light scroll bar being out of place on the panel colour.

#include <QString>

class QScrollBar;

namespace tarvo {

// Styles `bar` as the slim indicator, `width` pixels wide with `margin` (CSS order) around its
// handle. A bar kept on screen while there is nothing to scroll draws no handle, which would
// otherwise fill the whole track.
void useSlimScrollIndicator(QScrollBar* bar, int width, const QString& margin);

} // namespace tarvo
