/*
 * Puts a style sheet on a scroll bar and keeps a dynamic property, "idle", in step with the bar's
 * range. The sheet has a selector on that property which makes the handle transparent, so the name
 * and the value "true" must match in both places.
 */
#include "Views/SlimScrollIndicator.h"

#include <QScrollBar>
#include <QStyle>
#include <QVariant>

namespace tarvo {

namespace {

void markIdle(QScrollBar* bar)
{
    const bool idle = bar->maximum() <= bar->minimum();
    const QVariant marked = bar->property("idle");
    // An unset property also reads as false, so validity is tested first and the first call writes
    // it either way. Later range changes with the same answer, such as 0–500 to 0–800, skip the
    // repolish.
    if (marked.isValid() && marked.toBool() == idle)
        return;
    bar->setProperty("idle", idle);
    // A property selector is only looked at again when the widget is polished again.
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
    bar->update();
}

} // namespace

void useSlimScrollIndicator(QScrollBar* bar, int width, const QString& margin)
{
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: %2; }"
                       "QScrollBar::handle:vertical { background: rgba(255,255,255,64); border-radius: "
                       "3px; min-height: 24px; }"
                       "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,100); }"
                       "QScrollBar[idle=\"true\"]::handle:vertical { background: transparent; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: "
                       "transparent; }")
            .arg(width)
            .arg(margin));
    // The signal reports later changes only, hence the direct call for the range the bar already
    // has.
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar] { markIdle(bar); });
    markIdle(bar);
}

} // namespace tarvo
