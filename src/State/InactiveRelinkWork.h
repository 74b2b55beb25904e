#pragma once
// The background side of the manual relink sheet: what an inspection of a chosen file and a relink
// bring back to the GUI thread, each with the generation it started under, and the holder of the
// workers still running, which waits for them when the central state goes.
//
// The generation is shared with the workers so that a relink can see, before it writes to the
// catalogue, that the sheet was emptied or another file chosen meanwhile.

#include "Concurrency/Generation.h"
#include "Identity/IdentityInactiveRelink.h"
#include "Store/IdentityTypes.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <memory>

namespace tarvo {

// The inactive photos a chosen file matches exactly, or the readable description of what failed;
// and whether a scan can prove a file gone on the file's volume (where it cannot, no photo there
// ever turns inactive, so none can match).
struct InactiveRelinkInspection {
    std::uint64_t generation = 0;
    QString url;
    std::expected<IdentityInactiveRelink::Search, QString> search;
    bool missingFilesProvable = true;
};

// Whether a relink of `candidate` to the file at `url` reached the catalogue (false: it stopped
// before writing because the sheet moved on), or the description of why it failed.
struct InactiveRelinkConfirmation {
    std::uint64_t generation = 0;
    QString url;
    IdentityInactiveRelinkCandidate candidate;
    std::expected<bool, QString> outcome;
};

class InactiveRelinkWork final {
public:
    InactiveRelinkWork() = default;
    ~InactiveRelinkWork();
    InactiveRelinkWork(const InactiveRelinkWork&) = delete;
    InactiveRelinkWork& operator=(const InactiveRelinkWork&) = delete;

    // Keeps a worker until it has finished; finished ones are let go.
    void track(QFuture<void> worker);

    // Raised by every inspection and every reset; work carries the value it started with.
    const std::shared_ptr<Generation> generation = std::make_shared<Generation>();
    // Raised by every look at the circuit breaker; only the newest look publishes.
    Generation pauseGeneration;

private:
    QList<QFuture<void>> running_;
};

} // namespace tarvo
