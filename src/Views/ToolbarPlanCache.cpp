#include "Views/ToolbarPlanCache.h"

#include <QMetaObject>

namespace tarvo {

ToolbarPlanCache::ToolbarPlanCache(QObject* parent) : QObject(parent) {}

const ToolbarLayoutPlan::Plan& ToolbarPlanCache::accessibilityPlan() const
{
    if (m_flushScheduled)
        return m_turnPlan;
    if (m_renderPlan == ToolbarLayoutPlan::Plan::empty())
        return m_plan;
    return m_renderPlan;
}

void ToolbarPlanCache::update(const ToolbarLayoutPlan::Plan& plan)
{
    m_plan = plan;
    m_turnPlan = plan;
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    // Queued on this object: runs after the current layout work, and never once the cache is gone.
    QMetaObject::invokeMethod(this, &ToolbarPlanCache::flush, Qt::QueuedConnection);
}

void ToolbarPlanCache::flush()
{
    m_flushScheduled = false;
    if (m_turnPlan == m_renderPlan)
        return;
    m_renderPlan = m_turnPlan;
    m_planGeneration.bump();
    Q_EMIT planGenerationChanged();
}

} // namespace tarvo
