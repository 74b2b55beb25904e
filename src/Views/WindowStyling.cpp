#include "Views/WindowStyling.h"

#include "Views/DesignSystem.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace tarvo::WindowStyling {

namespace {
QPalette darkPalette()
{
    QPalette palette;
    const QColor panel = Theme::panelBG();
    const QColor raised = Theme::chromeOpaque();
    const QColor text = QColor::fromRgbF(1, 1, 1, 0.92f);
    const QColor dimText = QColor::fromRgbF(1, 1, 1, 0.4f);
    palette.setColor(QPalette::Window, panel);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, raised);
    palette.setColor(QPalette::AlternateBase, panel);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, raised);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimText);
    palette.setColor(QPalette::Highlight, Theme::accent());
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, Theme::accent());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimText);
    // The style etches disabled text with the light colour beneath it: white on this dark ground,
    // which made a disabled menu item (Undo with nothing to undo) look brighter than an enabled one.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return palette;
}
// The style's own box outline is a shade of the window colour, which on the dark panel leaves an
// unchecked box (and a checkable menu item's) all but invisible. Every box and radio indicator gets
// a light outline that stands out from the panel and from a menu at better than 3:1; the check mark
// and the fill stay the style's.
class ApplicationStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    static constexpr double outlineOpacity = 0.5;
    static constexpr double disabledOutlineOpacity = 0.25;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
            return;
        const bool enabled = option->state.testFlag(State_Enabled);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
        painter->setBrush(Qt::NoBrush);
        QPen pen(QColor::fromRgbF(1, 1, 1, float(enabled ? outlineOpacity : disabledOutlineOpacity)));
        pen.setCosmetic(true);
        painter->setPen(pen);
        const QRectF bounds = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(bounds);
        else
            painter->drawRect(bounds);
        painter->restore();
    }
};
} // namespace

void styleApplication(QApplication& application)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(new ApplicationStyle(fusion));
    application.setPalette(darkPalette());
}

void styleWindow(QWidget* window)
{
    if (!window)
        return;
    // Opaque, in the panel colour, whatever the desktop's theme.
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Theme::panelBG());
    window->setPalette(palette);
}

} // namespace tarvo::WindowStyling
