#pragma once
// One entry of the culling history: the edits one action made, undone and redone together.

#include "State/TarvoSnapshot.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tarvo {

struct UndoStep {
    QList<TarvoEditSnapshot> edits;
    bool reanchor = false;

    // The step without the edits of these photos; none when no edit remains.
    std::optional<UndoStep> removing(const QSet<QString>& ids) const
    {
        UndoStep kept{{}, reanchor};
        for (const TarvoEditSnapshot& edit : edits)
            if (!ids.contains(edit.id))
                kept.edits.append(edit);
        if (kept.edits.isEmpty())
            return std::nullopt;
        return kept;
    }
    bool operator==(const UndoStep&) const = default;
};

} // namespace tarvo
