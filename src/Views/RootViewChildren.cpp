#include "Views/RootViewChildren.h"

#include "Views/ExportView.h"
#include "Views/FloatingTopBar.h"
#include "Views/TarvoToolbar.h"

#include <QPainter>

namespace tarvo {

ViewPlaceholder::ViewPlaceholder(const QString& name, QWidget* parent) : QWidget(parent), m_name(name)
{
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ViewPlaceholder::paintEvent(QPaintEvent*)
{
    if (m_name.isEmpty())
        return;
    QPainter painter(this);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.35f));
    painter.drawText(rect(), Qt::AlignCenter, m_name);
}

namespace RootViewChildren {

QWidget* makeGridView(AppState&)
{
    return new ViewPlaceholder(QStringLiteral("GridView"));
}

QWidget* makeLoupeView(AppState&, LoupeOverlayModel&, ChromeInkMonitor&)
{
    return new ViewPlaceholder(QStringLiteral("LoupeView"));
}

QWidget* makeCompareView(AppState&)
{
    return new ViewPlaceholder(QStringLiteral("CompareView"));
}

QWidget* makeLoupeTopBar(AppState&, LoupeOverlayModel&)
{
    return new FloatingTopBar(new ViewPlaceholder(QStringLiteral("LoupeTopBar")));
}

QWidget* makeCompareTopBar(AppState&)
{
    return new FloatingTopBar(new ViewPlaceholder(QStringLiteral("CompareTopBar")));
}

QWidget* makeToolbar(AppState& appState, SettingsController& settings, ExportController& exportController)
{
    return new TarvoToolbar(appState, settings, exportController);
}

QWidget* makeSearchOverlay(AppState&)
{
    auto* placeholder = new ViewPlaceholder(QStringLiteral("SearchOverlay"));
    placeholder->setFixedSize(360, 160);
    return placeholder;
}

QWidget* makeStudioFeedbackOverlay(AppState&)
{
    return new ViewPlaceholder(QString()); // shows nothing until the studio hand-off exists
}

QWidget* makeSettingsView(AppState&, SettingsController&, TarvoMCPService*)
{
    return new ViewPlaceholder(QStringLiteral("SettingsView"));
}

QWidget* makeKeyboardShortcutsView(ShortcutHelpController&)
{
    return new ViewPlaceholder(QStringLiteral("KeyboardShortcutsView"));
}

QWidget* makeExportView(AppState& appState, ExportController& exportController)
{
    return new ExportView(appState, exportController);
}

QWidget* makeRelinkMissingView(AppState&)
{
    return new ViewPlaceholder(QStringLiteral("RelinkMissingView"));
}

} // namespace RootViewChildren

} // namespace tarvo
