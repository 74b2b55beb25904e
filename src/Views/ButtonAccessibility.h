#pragma once
// What assistive technologies meet in the viewers' and the toolbar's own buttons. Their toggles
// show the state of the photo or the view (a rating, a flag, an overlay, a filter), never a state
// of their own: a click, whether from the mouse or from an assistive technology's Press or Toggle,
// runs the button's action and leaves the checked state alone, and the owner sets it back from the
// state it changed. A button with a pull-down menu opens the menu through its accessible action
// and has the open menu as its accessible child, so the menu and its items are in the tree.

#include <QAbstractButton>

namespace tarvo {

// A button whose checked state its owner sets from the state it stands for.
class StateButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StateButton(QWidget* parent = nullptr);

protected:
    void nextCheckState() override {}
};

namespace ButtonAccessibility {
// Registers the buttons' accessible interfaces; once per process, on first use.
void install();
} // namespace ButtonAccessibility

} // namespace tarvo
