#pragma once
// Two photos side by side: which ones, which pane culling keys act on, and the view compare
// returns to; and the notice shown when compare cannot start.

#include "Model/ViewMode.h"

#include <QString>
#include <QUuid>

namespace tarvo {

struct CompareState {
    enum class Pane { left, right };
    QString leftID;
    QString rightID;
    Pane active = Pane::left;
    ViewMode origin = ViewMode::grid;
    const QString& activeID() const { return active == Pane::right ? rightID : leftID; }
    const QString& otherID() const { return active == Pane::right ? leftID : rightID; }
    bool operator==(const CompareState&) const = default;
};

struct CompareNotice {
    QString message;
    QUuid token;
    bool operator==(const CompareNotice&) const = default;
};

} // namespace tarvo
