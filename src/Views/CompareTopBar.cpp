/*
 * Builds a capsule with two chips and ties them to the state: one ends compare, the other toggles
 * zoom sync for the active pane. The toggle's label and active look are set in sync, which runs on
 * syncedChanged, so a change made elsewhere shows as well. Ink set on this widget by setInkSource
 * passes down to the island and its chips.
 */
#include "Views/CompareTopBar.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/CompareZoomState.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkBinding.h"
#include "Views/ChromeSurface.h"
#include "Views/DesignSystem.h"

#include <QEvent>
#include <QHBoxLayout>

namespace tarvo {

CompareTopBar::CompareTopBar(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(int(Theme::Inset::trafficLights), int(Theme::Inset::railTop), 0, 0);
    outer->setSpacing(0);
    m_island = new ChromeSurface(ChromeSurfaceShape::capsule, this);
    auto* row = new QHBoxLayout(m_island);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);

    m_exit = new ChromeChip(ViewerGlyph::chevronLeft,
                            L10n::tr(QStringLiteral("Compare — Esc to exit"), "Compare chrome"), m_island);
    m_exit->setToolTip(
        L10n::tr(QStringLiteral("Exit compare (Esc or C). Tab switches the active pane; arrows step it."),
                 "Compare chrome"));
    connect(m_exit, &QAbstractButton::clicked, this, [this] { m_state.compareController().exitCompare(); });
    row->addWidget(m_exit);

    m_sync = new ChromeChip(ViewerGlyph::link, QString(), m_island);
    m_sync->setCheckable(true);
    m_sync->setToolTip(
        L10n::tr(QStringLiteral("Zoom synced (both panes together) ⇄ separate (each pane alone). Key: S"),
                 "Compare zoom mode"));
    connect(m_sync, &QAbstractButton::clicked, this, [this] {
        // The pane is looked up at each click; the left one is passed when it is active and also
        // when no compare is running.
        const auto& compare = m_state.compare();
        const ComparePane active =
            compare && compare->active == CompareState::Pane::right ? ComparePane::right : ComparePane::left;
        CompareZoomState::shared().toggleSync(active);
    });
    row->addWidget(m_sync);

    outer->addWidget(m_island);
    outer->addStretch();
    ChromeStyle::tint(m_island);
    connect(&CompareZoomState::shared(), &CompareZoomState::syncedChanged, this, &CompareTopBar::sync);
    // Gives the toggle its first label, so the size hint read below already includes the text.
    sync();
    // A band across the top of the workspace, as high as its island.
    setMaximumHeight(sizeHint().height());
}

void CompareTopBar::setInkSource(ChromeInkMonitor* monitor)
{
    // Each call adds a connection and removes none, so a second monitor would be followed
    // alongside the first; null changes nothing.
    followInk(this, monitor, ChromeEdge::top);
}

void CompareTopBar::sync()
{
    const bool synced = CompareZoomState::shared().synced();
    m_sync->setText(synced ? L10n::tr(QStringLiteral("Zoom synced"), "Compare zoom mode")
                           : L10n::tr(QStringLiteral("Zoom separate"), "Compare zoom mode"));
    m_sync->setActive(synced);
    // The two labels differ in length, so the layout is told to ask for the chip's size again.
    m_sync->updateGeometry();
}

bool CompareTopBar::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A new label can resize the island while the band keeps its size, so layout requests renew
    // the mask as well as resizes and shows. The mask also clips drawing, so an outdated one could
    // cut off part of the island.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
        event->type() == QEvent::Show)
        setMask(QRegion(m_island->geometry())); // the band around the island lets the pointer through
    return handled;
}

} // namespace tarvo
