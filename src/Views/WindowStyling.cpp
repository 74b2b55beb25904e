#include "Views/WindowStyling.h"

#include "Views/DesignSystem.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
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
} // namespace

void styleApplication(QApplication& application)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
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
