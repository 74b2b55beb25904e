#pragma once
// One section of the grid while scenes are shown: the tiles of one scene, a run of photos taken
// without a pause longer than ten minutes, under a header with its time span.

#include "State/DisplayItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

struct DisplaySection {
    QString id;                  // the scene's id: "sc_" + its first photo's id, or "sc_undated"
    std::optional<double> start; // capture time of the scene's first photo (seconds since 1970)
    std::optional<double> end;   // and of its last; both absent for the undated scene
    QList<DisplayItem> items;    // the section's tiles in display order

    bool operator==(const DisplaySection&) const = default;
};

} // namespace tarvo
