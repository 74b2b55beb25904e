#pragma once
// The look of the application's window: the dark palette every widget, menu and dialog starts
// from, and the styling of the hosting window itself (an opaque window in the panel colour).

class QApplication;
class QWidget;

namespace tarvo::WindowStyling {

// The dark palette and the style for the whole application; call once, before the window.
void styleApplication(QApplication& application);

// Styles `window` once it exists; running it again leaves the window unchanged.
void styleWindow(QWidget* window);

} // namespace tarvo::WindowStyling
