/*
 * Draws a glyph and a text side by side over a fill that the chrome style paints first through an
 * event filter. The colours come from the palette the style sets, so a change of ink or contrast
 * reaches the chip without code here.
 */
#include "Views/ChromeChip.h"

#include "Views/ChromeEnvironment.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarvo {

ChromeChip::ChromeChip(ViewerGlyph glyph, const QString& text, QWidget* parent)
    : StateButton(parent), m_glyph(glyph)
{
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont chipFont = font();
    chipFont.setPixelSize(12);
    chipFont.setWeight(QFont::Medium);
    setFont(chipFont);
    // Installs the background filter and sets the first foreground; false matches the initial
    // m_active.
    ChromeStyle::control(this, false);
}

void ChromeChip::setActive(bool active)
{
    m_active = active;
    // Clicks leave the checked state alone, so it changes here, together with the fill.
    if (isCheckable())
        setChecked(active);
    ChromeStyle::control(this, active);
}

void ChromeChip::setGlyph(ViewerGlyph glyph)
{
    m_glyph = glyph;
    update();
}

QSize ChromeChip::sizeHint() const
{
    // A text 40 wide gives 10 + 12 + 5 + 40 + 10 = 77.
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    return {padding + glyphSize + glyphSpacing + textWidth + padding, chipHeight};
}

void ChromeChip::paintEvent(QPaintEvent*)
{
    // The control fill is painted behind by the chrome style; the palette carries its foreground.
    QPainter painter(this);
    const QColor ink = palette().color(QPalette::ButtonText);
    const QRectF glyphBox(padding, (chipHeight - glyphSize) / 2.0, glyphSize, glyphSize);
    ViewerGlyphs::draw(painter, m_glyph, glyphBox, ink);
    painter.setPen(ink);
    painter.setFont(font());
    // Mirrors sizeHint(): at width 77 the glyph ends at 22, the text starts at 27 and gets 77 - 22
    // - 5 - 10 = 40.
    const QRectF textBox(glyphBox.right() + glyphSpacing, 0,
                         width() - glyphBox.right() - glyphSpacing - padding, height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

} // namespace tarvo
