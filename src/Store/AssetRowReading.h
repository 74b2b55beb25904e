#pragma once
// Reading asset rows quickly: a row as a photo that shares the strings it repeats from a photo
// already in memory, and the rows at a list of paths through one statement whatever the list's
// length.

#include "Model/Asset.h"
#include "Store/HeldConnection.h"

#include <QByteArray>
#include <QList>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tarvo::AssetRowReading {

// The row the statement stands on (the asset columns first, in the shared column order) as a
// photo. Text equal to the same field of `like` shares its string instead of decoding it again.
Asset readAssetLike(sqlite3_stmt* statement, const Asset& like);

// The asset columns of the rows at the paths of a JSON array bound as ?1, each followed by the
// index of its path in the array and whether the row is active. The array drives the join, so
// every path is one look-up in the path index and one parameter serves a list of any length.
const QByteArray& rowsAtListedPathsStatement();
inline constexpr int listedSlotColumn = 30;
inline constexpr int listedActiveColumn = 31;

// The JSON array of the paths of photos[slots[i]], for rowsAtListedPathsStatement's ?1.
std::string listedPaths(const QList<Asset>& photos, const std::vector<qsizetype>& slots);

// Steps a statement of rowsAtListedPathsStatement over `count` listed paths, handing each row to
// `take` as (index in the list, whether the row is active, the statement); the last step's code.
template <class F> int forEachListedRow(sqlite3_stmt* statement, std::size_t count, F&& take)
{
    const HeldConnection held(statement);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const qsizetype index = sqlite3_column_int64(statement, listedSlotColumn);
        if (index >= 0 && index < static_cast<qsizetype>(count))
            take(index, sqlite3_column_int(statement, listedActiveColumn) != 0, statement);
    }
    return result;
}

} // namespace tarvo::AssetRowReading
