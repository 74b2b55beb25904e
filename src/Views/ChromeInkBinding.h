#pragma once
// Chrome that floats over an image pane draws with the ink measured under the pane's top or
// bottom chrome: this hands the monitor's ink to a widget now and on every later change.

#include "Views/ChromeInkMonitor.h"

class QWidget;

namespace tarvo {

enum class ChromeEdge { top, bottom };

// The connection lives as long as both the widget and the monitor.
void followInk(QWidget* widget, ChromeInkMonitor* monitor, ChromeEdge edge);

} // namespace tarvo
