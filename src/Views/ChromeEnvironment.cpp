#include "Views/ChromeEnvironment.h"

#include "Platform/DesktopAppearance.h"
#include "Views/ChromeSurface.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace tarvo {

namespace {
const char* const inkProperty = "tarvoChromeInk";
const char* const toneProperty = "tarvoChromeTone";
const char* const tintProperty = "tarvoChromeTint";
const char* const controlProperty = "tarvoChromeControl"; // bool: active

void setForegroundColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// A control with no chrome surface around it floats straight over the photo. It carries its own
// surface in its own shape: the glass under its fill, or with reduce transparency or increased
// contrast an opaque backing, inside which it reads light ink as any opaque surface's content does.
bool floatsOverPhoto(const QWidget* control)
{
    for (const QWidget* w = control->parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const ChromeSurface*>(w))
            return false;
    return true;
}

ChromeInk controlInk(const QWidget* control)
{
    if (floatsOverPhoto(control) && ChromeGlass::surfacesAreOpaque())
        return ChromeInk::onDark;
    return ChromeEnvironment::ink(control);
}

// Paints a control's fill (and, floating over the photo, its surface) behind whatever the widget
// paints itself.
class ControlBackground final : public QObject {
public:
    explicit ControlBackground(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            const bool active = widget->property(controlProperty).toBool();
            const auto presentation =
                ChromeControlPresentation::resolve(active, ChromeEnvironment::increasedContrast());
            QPainter painter(widget);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF bounds(widget->rect());
            QPainterPath path;
            path.addRoundedRect(bounds, Theme::Radius::control, Theme::Radius::control);
            if (floatsOverPhoto(widget)) {
                if (ChromeGlass::surfacesAreOpaque())
                    ChromeGlass::paintOpaque(painter, bounds, Theme::Radius::control);
                else
                    ChromeGlass::paint(painter, path, ChromeEnvironment::ink(widget));
            }
            painter.fillPath(path, QColor::fromRgbF(1, 1, 1, float(presentation.fillOpacity)));
        }
        return false;
    }
};

void applyStyles(QWidget* widget)
{
    if (auto* surface = qobject_cast<ChromeSurface*>(widget))
        surface->restyle();
    const QVariant tone = widget->property(toneProperty);
    if (tone.isValid()) {
        setForegroundColor(widget, color(ChromeTone(tone.toInt()), ChromeEnvironment::increasedContrast(),
                                         ChromeEnvironment::ink(widget)));
        // A faint tone over a photo needs its stems on whole pixels: spread over two half-lit
        // columns, small text loses the ink it has.
        if (widget->font().hintingPreference() != QFont::PreferFullHinting) {
            QFont font = widget->font();
            font.setHintingPreference(QFont::PreferFullHinting);
            widget->setFont(font);
        }
    }
    const QVariant control = widget->property(controlProperty);
    if (control.isValid())
        setForegroundColor(widget, chromeControlForeground(control.toBool(), controlInk(widget)));
    if (widget->property(tintProperty).toBool()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Highlight, primaryColor(ChromeEnvironment::ink(widget)));
        widget->setPalette(palette);
    }
    widget->update();
}
} // namespace

ChromeAccessibility& ChromeAccessibility::shared()
{
    static ChromeAccessibility* settings = [] {
        auto* s = new ChromeAccessibility; // lives for the whole process
        connect(s, &ChromeAccessibility::changed, s, [] {
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                for (QWidget* top : QApplication::topLevelWidgets())
                    ChromeEnvironment::refresh(top);
        });
        return s;
    }();
    return *settings;
}

void ChromeAccessibility::follow(const DesktopAppearance& desktop)
{
    const auto apply = [this](bool highContrast) {
        if (m_increasedContrast == highContrast && m_reduceTransparency == highContrast)
            return;
        m_increasedContrast = highContrast;
        m_reduceTransparency = highContrast;
        Q_EMIT changed(); // both switches, one restyle of every window
    };
    apply(desktop.highContrast());
    connect(&desktop, &DesktopAppearance::highContrastChanged, this, apply);
}

void ChromeAccessibility::setReduceTransparency(bool on)
{
    if (m_reduceTransparency == on)
        return;
    m_reduceTransparency = on;
    Q_EMIT changed();
}

void ChromeAccessibility::setIncreasedContrast(bool on)
{
    if (m_increasedContrast == on)
        return;
    m_increasedContrast = on;
    Q_EMIT changed();
}

void ChromeAccessibility::setDifferentiateWithoutColor(bool on)
{
    if (m_differentiateWithoutColor == on)
        return;
    m_differentiateWithoutColor = on;
    Q_EMIT changed();
}

namespace ChromeEnvironment {

ChromeInk ink(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // A surface decides what its contents see (opaque surfaces force light ink inside).
        if (w != widget)
            if (auto* surface = qobject_cast<const ChromeSurface*>(w))
                return surface->contentInk();
        const QVariant value = w->property(inkProperty);
        if (value.isValid())
            return ChromeInk(value.toInt());
    }
    return ChromeInk::onDark;
}

void setInk(QWidget* widget, ChromeInk value)
{
    const QVariant old = widget->property(inkProperty);
    if (old.isValid() && ChromeInk(old.toInt()) == value)
        return;
    widget->setProperty(inkProperty, int(value));
    refresh(widget);
}

bool increasedContrast()
{
    return ChromeAccessibility::shared().increasedContrast();
}
bool reduceTransparency()
{
    return ChromeAccessibility::shared().reduceTransparency();
}

void refresh(QWidget* root)
{
    // Parents before children: a surface settles its contents' ink before they read it.
    applyStyles(root);
    for (QWidget* child : root->findChildren<QWidget*>())
        applyStyles(child);
}

} // namespace ChromeEnvironment

namespace ChromeStyle {

void foreground(QWidget* widget, ChromeTone tone)
{
    widget->setProperty(toneProperty, int(tone));
    applyStyles(widget);
}

void tint(QWidget* widget)
{
    widget->setProperty(tintProperty, true);
    applyStyles(widget);
}

void control(QWidget* widget, bool active)
{
    if (!widget->property(controlProperty).isValid())
        widget->installEventFilter(new ControlBackground(widget));
    widget->setProperty(controlProperty, active);
    applyStyles(widget);
}

} // namespace ChromeStyle

} // namespace tarvo
