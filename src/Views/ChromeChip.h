#pragma once
// A small plain button on chrome: a symbol and a text, 12 points medium, padded 10 points left and
// right, 28 points high, with the chrome control fill (active or not) behind it. It takes no
// keyboard focus, so clicking it never steals the culling keys. A checkable chip shows a state of
// the view, set by its owner; a click runs the chip's action and never flips it (see StateButton).

#include "Views/ButtonAccessibility.h"
#include "Views/ViewerGlyphs.h"

namespace tarvo {

class ChromeChip final : public StateButton {
    Q_OBJECT
public:
    ChromeChip(ViewerGlyph glyph, const QString& text, QWidget* parent = nullptr);

    // The control fill and foreground; for a checkable chip also its checked state.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setGlyph(ViewerGlyph glyph);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int chipHeight = 28;
    static constexpr int padding = 10;
    static constexpr int glyphSize = 12;
    static constexpr int glyphSpacing = 5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ViewerGlyph m_glyph;
    bool m_active = false;
};

} // namespace tarvo
