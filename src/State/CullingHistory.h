#pragma once
// The rules of the culling history over its two stacks as the state publishes them: a step can be
// replayed while it still holds a photo that may be edited, a new step pushes out the oldest
// beyond the limit, and photos that left the folder take their edits with them.

#include "State/UndoStep.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo::CullingHistory {

// The top step holds at least one photo that `eligible` accepts.
bool topIsReplayable(const QList<UndoStep>& stack, const std::function<bool(const QString&)>& eligible);
// The stack with `step` on top and the oldest steps beyond `limit` gone.
QList<UndoStep> pushed(QList<UndoStep> stack, UndoStep step, qsizetype limit);
// The stack without any edit of these photos; steps left empty go.
QList<UndoStep> pruned(const QList<UndoStep>& stack, const QSet<QString>& removedIDs);
// The photos the step edited, in its order.
QStringList editedIDs(const UndoStep& step);

} // namespace tarvo::CullingHistory
