// XMP provenance: what the export last wrote into each sidecar.
#include "Store/Database.h"

#include <sqlite3.h>

namespace tarvo {

// Keeps one row per sidecar path with the rating, label and modification time recorded for it, and
// loads, upserts or deletes those rows in bulk. Paths are matched exactly as given, without
// canonicalising, so callers must spell them the same way each time. An empty request returns
// before the lock is taken. Loading splits long lists to stay within the parameter limit, while
// writing and deleting reuse one statement per row inside a single transaction.
std::expected<QHash<QString, XmpProvenance>, DatabaseError>
Database::loadXmpProvenance(const QStringList& sidecarPaths)
{
    if (sidecarPaths.isEmpty())
        return QHash<QString, XmpProvenance>();
    return guarded([&] {
        QHash<QString, XmpProvenance> rows;
        rows.reserve(sidecarPaths.size());
        for (qsizetype first = 0; first < sidecarPaths.size(); first += maxParametersPerStatement) {
            // The last slice may be shorter: 5 paths with a limit of 2 give slices of 2, 2 and 1.
            const qsizetype count = std::min(maxParametersPerStatement, sidecarPaths.size() - first);
            QByteArray marks;
            // Builds one mark per path, so a count of 3 gives "?,?,?".
            for (qsizetype i = 0; i < count; ++i)
                marks += i ? ",?" : "?";
            Statement statement =
                prepareOrThrow("SELECT sidecar_path, asset_id, cull_rating, cull_label, mtime_ms "
                               "FROM xmp_provenance WHERE sidecar_path IN (" +
                               marks + ");");
            for (qsizetype i = 0; i < count; ++i)
                bindText(statement, static_cast<int>(i + 1), sidecarPaths[first + i]);
            // Lenient: a failing step ends this slice with what it read.
            while (statement.step() == SQLITE_ROW) {
                XmpProvenance row;
                row.sidecarPath = columnText(statement, 0).value_or(QString());
                row.assetID = columnText(statement, 1).value_or(QString());
                row.rating = columnInt(statement, 2).value_or(0);
                // A NULL label leaves row.label as it was constructed.
                if (auto label = columnText(statement, 3))
                    row.label = labelColorFromRaw(*label);
                row.mtimeMs = columnDouble(statement, 4).value_or(0);
                // Paths without a row are simply absent from the result, so callers must not
                // expect an entry for each path.
                rows.insert(row.sidecarPath, row);
            }
        }
        return rows;
    });
}

std::expected<void, DatabaseError> Database::upsertXmpProvenance(const QList<XmpProvenance>& rows)
{
    // A quarantined photo never gets provenance; the filter runs before the lock is taken.
    QList<XmpProvenance> kept;
    kept.reserve(rows.size());
    for (const XmpProvenance& row : rows)
        if (!IdentityCatalogID::isQuarantined(row.assetID))
            kept.append(row);
    if (kept.isEmpty())
        return {};
    return guarded([&] {
        inTransaction([&] {
            Statement statement = prepareOrThrow(
                "INSERT INTO xmp_provenance (sidecar_path, asset_id, cull_rating, cull_label, mtime_ms)\n"
                "  VALUES (?1, ?2, ?3, ?4, ?5)\n"
                "ON CONFLICT(sidecar_path) DO UPDATE SET\n"
                "  asset_id = excluded.asset_id, cull_rating = excluded.cull_rating,\n"
                "  cull_label = excluded.cull_label, mtime_ms = excluded.mtime_ms;");
            for (const XmpProvenance& row : kept) {
                // Runs on the first pass too, which spares a special case for the freshly prepared
                // statement.
                statement.rearm();
                bindText(statement, 1, row.sidecarPath);
                bindText(statement, 2, row.assetID);
                // The rating is normalised on the way in, so a later load may return a different
                // number from the one passed.
                bindInt(statement, 3, Asset::normalizeRating(row.rating));
                // A missing label is bound as NULL, and the upsert then clears any label stored
                // earlier.
                bindText(statement, 4,
                         row.label ? std::optional<QString>(rawValue(*row.label)) : std::nullopt);
                bindDouble(statement, 5, row.mtimeMs);
                stepDone(statement, "upsertXmpProvenance step");
            }
        });
    });
}

// A path without a row deletes nothing and is not an error. Each path is bound on its own, so the
// list needs no slicing.
std::expected<void, DatabaseError> Database::deleteXmpProvenance(const QStringList& sidecarPaths)
{
    if (sidecarPaths.isEmpty())
        return {};
    return guarded([&] {
        inTransaction([&] {
            Statement statement = prepareOrThrow("DELETE FROM xmp_provenance WHERE sidecar_path = ?1;");
            for (const QString& path : sidecarPaths) {
                statement.rearm();
                bindText(statement, 1, path);
                stepDone(statement, "deleteXmpProvenance step");
            }
        });
    });
}

} // namespace tarvo
