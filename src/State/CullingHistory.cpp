#include "State/CullingHistory.h"

namespace tarvo::CullingHistory {

bool topIsReplayable(const QList<UndoStep>& stack, const std::function<bool(const QString&)>& eligible)
{
    if (stack.isEmpty())
        return false;
    for (const TarvoEditSnapshot& edit : stack.last().edits)
        if (eligible(edit.id))
            return true;
    return false;
}

QList<UndoStep> pushed(QList<UndoStep> stack, UndoStep step, qsizetype limit)
{
    stack.append(std::move(step));
    if (stack.size() > limit)
        stack.remove(0, stack.size() - limit);
    return stack;
}

QList<UndoStep> pruned(const QList<UndoStep>& stack, const QSet<QString>& removedIDs)
{
    QList<UndoStep> kept;
    kept.reserve(stack.size());
    for (const UndoStep& step : stack)
        if (std::optional<UndoStep> remaining = step.removing(removedIDs))
            kept.push_back(std::move(*remaining));
    return kept;
}

QStringList editedIDs(const UndoStep& step)
{
    QStringList ids;
    ids.reserve(step.edits.size());
    for (const TarvoEditSnapshot& edit : step.edits)
        ids.append(edit.id);
    return ids;
}

} // namespace tarvo::CullingHistory
