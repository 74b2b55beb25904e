#pragma once
// The results of the two runs that take decisions out of a shoot, as the export sheet and the
// assistant tools report them.

#include <QStringList>

#include <cstdint>

namespace tarvo {

// An export run: sidecars written, merged and cleared, photos copied into Selects and Rejects.
// All zero with both lists empty: nothing was done.
struct ExportSummary {
    std::int64_t sidecarsWritten = 0; // merged ones included
    std::int64_t sidecarsMerged = 0;  // of those, the ones that merged into an existing sidecar
    std::int64_t sidecarsCleared = 0; // our own values taken out again
    std::int64_t bucketsCopied = 0;
    std::int64_t bucketsHealed = 0;  // an earlier copy completed with its missing sidecar
    std::int64_t bucketsSkipped = 0; // the copy was already complete
    QStringList warnings;            // in the order they arose
    QStringList errors;              // sidecar collisions first, then write, clear and copy errors
    bool operator==(const ExportSummary&) const = default;
};

// A copy of the selects into a folder of the user's choice. The three counts and the errors add
// up to the photos selected: a refused or failed photo has one error and no count.
struct CopySummary {
    std::int64_t copied = 0;
    std::int64_t healed = 0;
    std::int64_t skipped = 0;
    QStringList errors;   // one per photo not copied completely, in processing order; or the
                          // refusal of a destination inside the shoot, alone
    QStringList warnings; // a receipt that could not be written
    bool operator==(const CopySummary&) const = default;
};

} // namespace tarvo
