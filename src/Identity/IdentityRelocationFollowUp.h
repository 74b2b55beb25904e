#pragma once
// What is keyed by path in the catalogue and must follow a photo that moved: the provenance of
// its XMP sidecar, trusted at the new sidecar path only when the sidecar itself was moved
// untouched, and the recent-folder entry of a folder relinked as a whole. Both run inside the
// caller's write transaction with the catalogue lock held, and write nothing outside the
// catalogue (they read sidecar modification times).

#include "Platform/JsonWriter.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QString>

#include <expected>

namespace tarvo {

struct IdentityProvenanceRelocationResult {
    struct Rewrite {
        QString assetID;
        QString fromSidecar;
        QString toSidecar;
        bool operator==(const Rewrite&) const = default;
    };
    // Why a sidecar's provenance stayed behind; `reason` is one of the texts below.
    struct Untrusted {
        QString assetID;
        QString fromSidecar;
        QString toSidecar;
        QString reason;
        bool operator==(const Untrusted&) const = default;
    };

    QList<Rewrite> rewrites;
    QList<Untrusted> untrusted;

    // The journal's arrays: objects with "asset_id", "from_sidecar", "to_sidecar" (and "reason").
    JsonArray rewritesJson() const;
    JsonArray untrustedJson() const;

    bool operator==(const IdentityProvenanceRelocationResult&) const = default;
};

namespace IdentityRelocationFollowUp {

inline constexpr char sourceOwnerMismatch[] = "source_owner_mismatch";
inline constexpr char destinationSidecarMissing[] = "destination_sidecar_missing";
inline constexpr char destinationRevisionMismatch[] = "destination_revision_mismatch";
inline constexpr char sourceSidecarPresent[] = "source_sidecar_present";
inline constexpr char destinationProvenanceCollision[] = "destination_provenance_collision";

// For each move in order: the provenance row of the old sidecar moves to the new sidecar path
// when the row belongs to the moved photo, the new sidecar exists with the recorded time (less
// than 1 ms off), the old one is gone and no row is at the new path. Otherwise the move is
// listed as untrusted with the first reason that applies, and a row at the new path that
// claims the photo loses its owner. Moves whose two sidecar paths are one do nothing.
std::expected<IdentityProvenanceRelocationResult, DatabaseError>
rewriteRelocationProvenance(Database::WriteTransaction& transaction,
                            const QList<IdentityRelinkMove>& relocations);

// Merges the recent-folder entry of the package's source root into its destination root's
// (latest opening, the number of moves as count, the later-opened resume point among those
// that name a moved photo) and removes the source entry. False when the roots are one or the
// source is no recent folder. A destination entry whose resume point names a photo outside the
// move vetoes the relink (precommitVeto destinationCollision).
std::expected<bool, IdentityWriteError> migrateRecentFolder(Database::WriteTransaction& transaction,
                                                            const WholeFolderRelinkPackage& package);

} // namespace IdentityRelocationFollowUp

} // namespace tarvo
