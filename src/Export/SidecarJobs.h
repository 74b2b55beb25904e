#pragma once
// Writing or clearing one photo's sidecar as a unit of an export run: the blocking file work runs
// on the blocking-IO pool, and every failure comes back as text in the outcome, never as an error.

#include "Model/Asset.h"
#include "Store/XmpProvenance.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

struct SidecarOutcome {
    QString filename;
    bool merged = false;
    QStringList warnings;                    // removals not applied, then the writer's own warnings
    std::optional<XmpProvenance> provenance; // after a successful write whose time could be read
    std::optional<QString> error;            // when present, merged is false and provenance absent
    bool operator==(const SidecarOutcome&) const = default;
};

struct ClearOutcome {
    QString filename;
    QString sidecarPath;
    bool cleared = false;
    bool dropProvenance = false; // the stored row for sidecarPath is to be deleted
    std::optional<QString> warning;
    std::optional<QString> error;
    bool operator==(const ClearOutcome&) const = default;
};

namespace SidecarJobs {

// Writes the photo's decisions, removing values we wrote earlier only where the removal gates
// allow. `provenance` is the row stored for the photo's sidecar, given only when it names this
// photo. Blocks the calling thread (never the GUI thread) until done.
SidecarOutcome writeSidecarOffMain(const Asset& asset, const std::optional<XmpProvenance>& provenance,
                                   bool ratingsMergeFailed);

// Takes our values out of the sidecar of a photo that has no decision left, when the row proves
// they are ours and the file is as we left it.
ClearOutcome clearSidecarOffMain(const Asset& asset, const XmpProvenance& provenance);

} // namespace SidecarJobs

} // namespace tarvo
