// Photos a reconcile made inactive and what their manual relink reads and writes, and lookups of
// stored locators by value.
#include "Store/Database.h"

#include <sqlite3.h>

namespace tarvo {

// An empty answer covers both an unknown id and a row without a last known path or with an
// unrecognised state. Only a failed read is reported as an error.
std::expected<std::optional<IdentityAssetLocation>, DatabaseError>
Database::identityLocation(const QString& assetID)
{
    // The return type is spelled out because the lambda returns both nullopt and a location, from
    // which no single type could be deduced.
    return guarded([&]() -> std::optional<IdentityAssetLocation> {
        Statement statement = prepareOrThrow("SELECT path, last_known_path, location_state, inactive_at\n"
                                             "FROM assets WHERE id = ?1;");
        bindText(statement, 1, assetID);
        const int result = statement.step();
        if (result == SQLITE_DONE)
            return std::nullopt;
        if (result != SQLITE_ROW)
            fail(QStringLiteral("read identity location"));
        const std::optional<QString> lastKnown = columnText(statement, 1);
        const std::optional<IdentityLocationState> state =
            identityLocationStateFromRaw(columnText(statement, 2).value_or(QString()));
        if (!lastKnown || !state)
            return std::nullopt;
        return IdentityAssetLocation{assetID, columnText(statement, 0), *lastKnown, *state,
                                     columnDouble(statement, 3)};
    });
}

// Lists the most recently deactivated photos first, with equal times ordered by path. SQLite sorts
// NULL lowest, so photos without a time come last.
std::expected<QList<IdentityInactiveAsset>, DatabaseError> Database::inactiveIdentityAssets()
{
    return guarded([&] {
        Statement statement = prepareOrThrow("SELECT id, last_known_path, inactive_at\n"
                                             "FROM assets WHERE location_state = 'inactive'\n"
                                             "ORDER BY inactive_at DESC, last_known_path;");
        QList<IdentityInactiveAsset> assets;
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW) {
            const std::optional<QString> id = columnText(statement, 0);
            const std::optional<QString> lastKnown = columnText(statement, 1);
            // One row without an id or a last known path fails the whole list; it is not skipped
            // silently.
            if (!id || !lastKnown)
                fail(QStringLiteral("load inactive identity assets"));
            assets.append({*id, *lastKnown, columnDouble(statement, 2)});
        }
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load inactive identity assets"));
        return assets;
    });
}

// An empty optional means that the path is vacant. Any row found counts as a holder, whatever its
// location state.
std::expected<std::optional<QString>, DatabaseError> Database::identityPathHolderLocked(const QString& path)
{
    return catching([&]() -> std::optional<QString> {
        Statement statement = prepareOrThrow("SELECT id FROM assets WHERE path = ?1 LIMIT 1;");
        bindText(statement, 1, path);
        const int result = statement.step();
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            fail(QStringLiteral("check inactive relink destination vacancy"));
        if (result == SQLITE_DONE)
            return std::nullopt;
        // A holder whose id reads as NULL must still count as one, so it is not returned as an
        // empty optional.
        return columnText(statement, 0).value_or(QString());
    });
}

// Tells whether a photo other than assetID, and other than retiredID if given, holds the path. If
// the retired photo is the sole holder, the answer is false with retiredID and true without it.
std::expected<bool, DatabaseError>
Database::identityPathHeldByOtherLocked(const QString& path, const QString& assetID,
                                        const std::optional<QString>& retiredID)
{
    return catching([&] {
        // The shorter statement is needed when there is no retired photo: id <> NULL is not true
        // for any row, so an unbound third parameter would make every path look free.
        Statement statement = prepareOrThrow(
            retiredID ? "SELECT id FROM assets WHERE path = ?1 AND id <> ?2 AND id <> ?3 LIMIT 1;"
                      : "SELECT id FROM assets WHERE path = ?1 AND id <> ?2 LIMIT 1;");
        bindText(statement, 1, path);
        bindText(statement, 2, assetID);
        if (retiredID)
            bindText(statement, 3, *retiredID);
        const int result = statement.step();
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            fail(QStringLiteral("check inactive relink destination collision"));
        return result == SQLITE_ROW;
    });
}

// Removes a photo that carries no decision and passes its resume points to the successor. The
// first two statements have already run when the delete turns out to match nothing, so a caller
// that gets false must not commit the transaction.
std::expected<bool, DatabaseError> Database::retireUndecidedAsset(WriteTransaction&, const QString& retiredID,
                                                                  const QString& path,
                                                                  const QString& successorID)
{
    return catching([&] {
        // Runs while the retired id is still known, so folders that resumed at that photo resume
        // at its successor.
        Statement cursor =
            prepareOrThrow("UPDATE recent_folders SET last_asset_id = ?2 WHERE last_asset_id = ?1;");
        bindText(cursor, 1, retiredID);
        bindText(cursor, 2, successorID);
        stepDone(cursor, "hand on retired photo's resume point");
        Statement provenance = prepareOrThrow("DELETE FROM xmp_provenance WHERE asset_id = ?1;");
        bindText(provenance, 1, retiredID);
        stepDone(provenance, "remove retired photo's XMP provenance");
        // Its locator rows go with it.
        Statement retire =
            prepareOrThrow("DELETE FROM assets WHERE id = ?1 AND path = ?2 AND location_state = 'active'\n"
                           "  AND rating = 0 AND label IS NULL AND pick = 0;");
        bindText(retire, 1, retiredID);
        bindText(retire, 2, path);
        // The row must still be active at this path with rating 0, no label and pick 0. If it was
        // rated or moved meanwhile, nothing is deleted and the answer is false; a failed step also
        // gives false, not an error.
        return retire.step() == SQLITE_DONE && changes() == 1;
    });
}

// Turns the inactive row back into an active one at the new path. The id, rating, label and pick
// are not among the columns set, so earlier decisions stay with the photo. The WHERE clause
// repeats what the candidate was chosen by, so a row that was relinked in the meantime is not
// overwritten.
std::expected<bool, DatabaseError>
Database::reactivateInactiveAsset(WriteTransaction&, const IdentityInactiveRelinkCandidate& candidate,
                                  const Asset& scanned)
{
    return catching([&] {
        Statement statement = prepareOrThrow(
            "UPDATE assets SET\n"
            "  path = ?1, last_known_path = ?1, location_state = 'active', inactive_at = NULL,\n"
            "  dir = ?2, filename = ?3, ext = ?4, size = ?5, mtimeMs = ?6\n"
            "WHERE id = ?7 AND path IS NULL AND last_known_path = ?8\n"
            "  AND location_state = 'inactive';");
        const qsizetype slash = candidate.destinationPath.lastIndexOf(u'/');
        bindText(statement, 1, candidate.destinationPath);
        // The folder is the part before the last slash: "/photos/a.jpg" has it at 7 and gives
        // "/photos". For "/a.jpg" the index is 0 and the folder would come out empty, so the root
        // is stored; a path without a slash (-1) gets the root too.
        bindText(statement, 2, slash <= 0 ? QStringLiteral("/") : candidate.destinationPath.left(slash));
        bindText(statement, 3, scanned.filename);
        bindText(statement, 4, scanned.ext);
        bindInt(statement, 5, scanned.size);
        bindDouble(statement, 6, scanned.mtimeMs);
        bindText(statement, 7, candidate.assetID);
        bindText(statement, 8, candidate.lastKnownPath);
        // False stands for a row that no longer matches and also for a failed step, such as a
        // constraint violation, so it does not say which of them happened.
        return statement.step() == SQLITE_DONE && changes() == 1;
    });
}

std::expected<QList<IdentityLocatorRecord>, DatabaseError>
Database::identityLocatorRowsForValue(const QString& kind, const std::optional<QString>& volumeKey,
                                      const QByteArray& payload)
{
    // For kinds with this suffix the payload is left out of the search: rows come back for the
    // kind and volume whatever payload they hold, and the caller has to compare it.
    const bool generation = kind.endsWith(QLatin1String(IdentityLocatorKinds::generationSuffix));
    return guarded([&] {
        QByteArray sql("SELECT asset_id, kind, volume_key, payload, strength, provider_class, updated_at\n"
                       "FROM asset_locators\n");
        // A missing volume key needs IS NULL, because a comparison with = NULL matches no row.
        // That also shifts the payload from parameter 3 to parameter 2.
        if (volumeKey)
            sql += generation ? "WHERE kind = ?1 AND volume_key = ?2\n"
                              : "WHERE kind = ?1 AND volume_key = ?2 AND payload = ?3\n";
        else
            sql += generation ? "WHERE kind = ?1 AND volume_key IS NULL\n"
                              : "WHERE kind = ?1 AND volume_key IS NULL AND payload = ?2\n";
        sql += "ORDER BY asset_id;";
        Statement statement = prepareOrThrow(sql);
        // Numbers the parameters in the order the chosen text uses them: kind 1, volume 2, payload
        // 3, or kind 1, payload 2 without a volume. The bindings must follow the same two
        // conditions as the text above.
        int index = 1;
        bindText(statement, index++, kind);
        if (volumeKey)
            bindText(statement, index++, volumeKey);
        if (!generation)
            bindBlob(statement, index, payload);
        QList<IdentityLocatorRecord> records;
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW)
            records.append(readIdentityLocator(statement));
        if (result != SQLITE_DONE)
            fail(QStringLiteral("lookup identity locators"));
        return records;
    });
}

} // namespace tarvo
