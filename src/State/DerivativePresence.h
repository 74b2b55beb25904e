#pragma once
// Whether a photo still needs indexing, and the reconciliation of the catalogue's derivative
// flags with the files actually in the derivative cache, which can lose files behind the
// catalogue's back (eviction, a cleared cache, a user deleting files).

#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarvo {

class Database;

// One photo's input to, and output of, the reconciliation.
struct DerivativePresenceRow {
    QString id;
    std::int64_t size = 0; // as the catalogue row holds it
    double mtimeMs = 0;    // likewise
    std::optional<bool> hasPreview;
    std::optional<bool> hasThumb;
    std::optional<bool> hasGrid;
    AssetStatus status = AssetStatus::pending;
    bool analysed = false;
    bool operator==(const DerivativePresenceRow&) const = default;
};

namespace DerivativePresence {

// A catalogue transaction writes at most this many corrections.
inline constexpr qsizetype chunkSize = 900;

struct Result {
    QList<DerivativePresenceRow> updated; // same length and order as the input
    QSet<QString> needsIndexIDs;
    bool operator==(const Result&) const = default;
};

// False exactly for a ready, analysed photo with its preview and thumbnail; the grid size plays
// no part.
bool needsIndex(AssetStatus status, bool previewExists, bool thumbExists, bool analysed);

// The photos that need indexing, in the given order; an undetermined derivative flag counts as
// present.
QList<Asset> assetsNeedingIndex(const QList<Asset>& assets);

// Checks each row's three files in the derivative cache. A row whose flags are all known and
// match the disk is left alone; any other row takes the disk's answers, becomes a correction
// and, when it now needs indexing, names its photo. The corrections are written in transactions
// of at most chunkSize rows, each only while the photo's size and modification time still
// match; a failing chunk is rolled back and the others still commit. Cancellation is checked
// before the first row, after every row, before writing and before every chunk: a cancelled run
// returns what it corrected so far and writes nothing more. Never reports an error.
Result reconcile(QList<DerivativePresenceRow> rows, const std::shared_ptr<Database>& database,
                 std::stop_token stop = {});

} // namespace DerivativePresence

} // namespace tarvo
