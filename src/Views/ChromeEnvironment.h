#pragma once
// What chrome reads from its surroundings: the ink handed down the widget tree (nearest ancestor
// that sets one, onDark when none does) and the accessibility switches. The styles below re-apply
// themselves whenever an ink or a switch changes, so chrome re-renders at once.

#include "Views/DesignSystem.h"

#include <QObject>

class QWidget;

namespace tarvo {

class DesktopAppearance;

// Reduce transparency and increased contrast follow the desktop's high-contrast preference (both
// off without one).
class ChromeAccessibility final : public QObject {
    Q_OBJECT
public:
    static ChromeAccessibility& shared();

    // From now on, and while `desktop` lives, its high contrast turns on (and off) both increased
    // contrast and reduce transparency.
    void follow(const DesktopAppearance& desktop);

    bool reduceTransparency() const { return m_reduceTransparency; }
    bool increasedContrast() const { return m_increasedContrast; }
    void setReduceTransparency(bool on);
    void setIncreasedContrast(bool on);
    // Colour labels carry a text cue as well (off by default).
    bool differentiateWithoutColor() const { return m_differentiateWithoutColor; }
    void setDifferentiateWithoutColor(bool on);

Q_SIGNALS:
    void changed();

private:
    ChromeAccessibility() = default;
    bool m_reduceTransparency = false;
    bool m_increasedContrast = false;
    bool m_differentiateWithoutColor = false;
};

namespace ChromeEnvironment {

// The ink `widget` draws with.
ChromeInk ink(const QWidget* widget);
// Sets the ink for `widget` and everything below it; re-styles the subtree when it changed.
void setInk(QWidget* widget, ChromeInk ink);
bool increasedContrast();
bool reduceTransparency();

// Re-applies every chrome style in the subtree and repaints it.
void refresh(QWidget* root);

} // namespace ChromeEnvironment

// The chrome styles a widget can carry; each is re-applied by ChromeEnvironment::refresh.
namespace ChromeStyle {
// Foreground colour of the tone for the current contrast and ink.
void foreground(QWidget* widget, ChromeTone tone);
// The tint standard controls draw with becomes the ink's primary colour.
void tint(QWidget* widget);
// Toggles and small buttons on chrome: a white fill behind (rounded, radius 8) and its foreground.
void control(QWidget* widget, bool active);
} // namespace ChromeStyle

} // namespace tarvo
