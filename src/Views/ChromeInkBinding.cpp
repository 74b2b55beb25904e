/*
 * Sets one edge's ink on the widget at once, then again through a signal connection.
 */
#include "Views/ChromeInkBinding.h"

#include "Views/ChromeEnvironment.h"

#include <QWidget>

namespace tarvo {

void followInk(QWidget* widget, ChromeInkMonitor* monitor, ChromeEdge edge)
{
    if (!widget || !monitor)
        return;
    const auto apply = [widget](ChromeInk ink) { ChromeEnvironment::setInk(widget, ink); };
    if (edge == ChromeEdge::top) {
        apply(monitor->top());
        // The widget is the connection's context object, so destroying it ends the connection
        // before the captured pointer could dangle.
        QObject::connect(monitor, &ChromeInkMonitor::topChanged, widget, apply);
    } else {
        apply(monitor->bottom());
        QObject::connect(monitor, &ChromeInkMonitor::bottomChanged, widget, apply);
    }
}

} // namespace tarvo
