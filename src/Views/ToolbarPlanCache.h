#pragma once
// The toolbar's plan as the rest of the bar sees it. The layout records the plan of every
// placement; the cache publishes it once per turn of the event loop, from a queued call and never
// from inside a layout pass, so observers that rebuild the bar cannot re-enter its layout.
//
// The published plan is always the plan of the last placement: the overflow menu then lists
// exactly the controls the bar hides, also right after the window narrowed.

#include "Concurrency/Generation.h"
#include "Views/ToolbarLayoutPlan.h"

#include <QObject>

#include <cstdint>

namespace tarvo {

class ToolbarPlanCache final : public QObject {
    Q_OBJECT
public:
    explicit ToolbarPlanCache(QObject* parent = nullptr);

    // The plan of the most recent placement.
    const ToolbarLayoutPlan::Plan& plan() const { return m_plan; }
    // The plan last published; the overflow menu reads it.
    const ToolbarLayoutPlan::Plan& renderPlan() const { return m_renderPlan; }
    // Grows by one each time renderPlan changes.
    std::uint64_t planGeneration() const { return m_planGeneration.current(); }
    bool publicationPending() const { return m_flushScheduled; }

    // What assistive technologies are shown: the plan about to be published while a publication
    // is pending, else the published one (or the latest placement's while nothing was published).
    const ToolbarLayoutPlan::Plan& accessibilityPlan() const;

    // Records a placement; called by the layout only.
    void update(const ToolbarLayoutPlan::Plan& plan);

Q_SIGNALS:
    void planGenerationChanged();

private:
    void flush();

    ToolbarLayoutPlan::Plan m_plan = ToolbarLayoutPlan::Plan::empty();
    ToolbarLayoutPlan::Plan m_renderPlan = ToolbarLayoutPlan::Plan::empty();
    ToolbarLayoutPlan::Plan m_turnPlan = ToolbarLayoutPlan::Plan::empty();
    Generation m_planGeneration;
    bool m_flushScheduled = false;
};

} // namespace tarvo
