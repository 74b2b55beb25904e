// Identity locator rows, the catalogue as a reconcile sees it, and the deactivation of photos a
// scan proved missing.
#include "Store/Database.h"
#include "Store/DatabaseStatementText.h"

#include <QDateTime>
#include <QSet>

#include <sqlite3.h>

#include <bit>
#include <map>

namespace tarvo {

namespace {

using DatabaseStatementText::forEachSlice;
using DatabaseStatementText::placeholders;

// Stores the locators that tie an asset to a file, loads the whole catalogue with them for a
// reconcile, and marks assets inactive once a scan has shown them gone. Writes compare incoming
// records with the stored rows first, so unchanged and strong rows are left alone. The Body
// methods throw and take no lock, while the public ones wrap them and return std::expected.
// Deactivation works from a catalogue snapshot taken earlier and rechecks each row as it updates
// it, so a stale snapshot ends in an error and not in a wrong write.
constexpr char locatorColumns[] = "asset_id, kind, volume_key, payload, strength, provider_class, updated_at";

// Limits which stale rows writeIdentityLocatorsBody may delete; kinds outside this group are never
// removed there.
bool providerManagedKind(const QString& kind)
{
    return IdentityLocatorKinds::isCaptureKind(kind);
}

// Absent and empty volume keys are dropped, so an asset without a known volume yields an empty
// set, which deactivation never matches.
QSet<QString> volumeKeysOf(const QList<IdentityLocatorRecord>& locators)
{
    QSet<QString> keys;
    for (const IdentityLocatorRecord& locator : locators)
        if (locator.volumeKey && !locator.volumeKey->isEmpty())
            keys.insert(*locator.volumeKey);
    return keys;
}

// The separator test keeps siblings out: for root "/a/b", "/a/bc" has 'c' at index 4 and is
// rejected, while "/a/b/c" has '/' there and passes. The root must come without a trailing slash,
// or its children fail the test.
bool insideRoot(const QString& path, const QString& root)
{
    return path == root || (path.size() > root.size() && path.startsWith(root) && path[root.size()] == u'/');
}

// What makes two observed locators the same. The asset ID and update time are left out, so one
// file seen in two scans compares equal.
struct ObservationKey {
    QString kind;
    std::optional<QString> volumeKey;
    QByteArray payload;
    IdentityLocatorStrength strength;
    std::optional<QString> providerClass;
    bool operator==(const ObservationKey&) const = default;
};

// Must hash nothing that operator== ignores, or equal keys could land in different buckets. The
// has_value flags keep an absent string apart from a present but empty one, which value_or alone
// would merge.
size_t qHash(const ObservationKey& k, size_t seed = 0) noexcept
{
    return qHashMulti(seed, k.kind, k.volumeKey.value_or(QString()), k.volumeKey.has_value(), k.payload,
                      static_cast<int>(k.strength), k.providerClass.value_or(QString()),
                      k.providerClass.has_value());
}

// As a set, the result ignores the order of the locators and repeated ones.
QSet<ObservationKey> observationKeys(const QList<IdentityLocatorRecord>& locators)
{
    QSet<ObservationKey> keys;
    for (const IdentityLocatorRecord& r : locators)
        keys.insert({r.kind, r.volumeKey, r.payload, r.strength, r.providerClass});
    return keys;
}

} // namespace

// Reads by position, so the indexes must follow locatorColumns: asset_id is 0 and updated_at is 6.
// Both locator queries select exactly that list.
IdentityLocatorRecord Database::readIdentityLocator(sqlite3_stmt* statement) const
{
    IdentityLocatorRecord record;
    const std::optional<QString> assetID = columnText(statement, 0);
    const std::optional<QString> kind = columnText(statement, 1);
    const std::optional<IdentityLocatorStrength> strength =
        identityLocatorStrengthFromRaw(columnText(statement, 4).value_or(QString()));
    // NULL is tested by column type because sqlite3_column_blob returns a null pointer for a
    // zero-length blob too. An empty payload is therefore accepted and a NULL one is an error.
    if (!assetID || !kind || !strength || sqlite3_column_type(statement, 3) == SQLITE_NULL)
        fail(QStringLiteral("decode identity locator row"));
    record.assetID = *assetID;
    record.kind = *kind;
    record.volumeKey = columnText(statement, 2);
    const int bytes = sqlite3_column_bytes(statement, 3);
    // Copies the bytes, since SQLite's pointer is valid only until the statement steps again or is
    // reset.
    if (bytes > 0)
        record.payload = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 3)), bytes);
    record.strength = *strength;
    record.providerClass = columnText(statement, 5);
    record.updatedAt = columnDouble(statement, 6).value_or(0);
    return record;
}

QList<IdentityLocatorRecord> Database::loadIdentityLocatorsBody(const QString& assetID)
{
    Statement statement = prepareOrThrow(QByteArray("SELECT ") + locatorColumns +
                                         "\nFROM asset_locators WHERE asset_id = ?1 ORDER BY kind;");
    bindText(statement, 1, assetID);
    QList<IdentityLocatorRecord> records;
    int result = SQLITE_ROW;
    while ((result = statement.step()) == SQLITE_ROW)
        records.append(readIdentityLocator(statement));
    if (result != SQLITE_DONE)
        fail(QStringLiteral("load identity locators"));
    return records;
}

std::expected<QList<IdentityLocatorRecord>, DatabaseError>
Database::loadIdentityLocators(const QString& assetID)
{
    return guarded([&] { return loadIdentityLocatorsBody(assetID); });
}

// Leaves out assetID and updatedAt. A capture that differs only in its time counts as unchanged,
// and writeIdentityLocatorsBody skips it.
bool Database::identityLocatorsEquivalent(const IdentityLocatorRecord& a, const IdentityLocatorRecord& b)
{
    return a.kind == b.kind && a.volumeKey == b.volumeKey && a.strength == b.strength &&
           a.providerClass == b.providerClass && a.payload == b.payload;
}

// Compares by kind, whatever the order. stored must hold one record per kind, as rows read for one
// asset do under the (asset_id, kind) conflict key.
bool Database::identityLocatorSetsEquivalent(const QList<IdentityLocatorRecord>& stored,
                                             const QList<IdentityLocatorRecord>& reference)
{
    if (stored.size() != reference.size())
        return false;
    QHash<QString, const IdentityLocatorRecord*> byKind;
    for (const IdentityLocatorRecord& locator : reference)
        byKind.insert(locator.kind, &locator);
    // Catches a kind repeated in reference: two records of one kind leave a single entry in
    // byKind, which no longer matches a stored size of 2.
    if (byKind.size() != stored.size())
        return false;
    for (const IdentityLocatorRecord& locator : stored) {
        const IdentityLocatorRecord* other = byKind.value(locator.kind);
        if (!other || !identityLocatorsEquivalent(locator, *other))
            return false;
    }
    return true;
}

bool Database::identityScanObservationsEquivalent(const IdentityScanEntry& a, const IdentityScanEntry& b)
{
    // Comparing mtime by its bits makes the test exact: a NaN equals the same NaN, while 0.0 and
    // -0.0 differ.
    return a.asset.url == b.asset.url && a.asset.size == b.asset.size &&
           std::bit_cast<std::uint64_t>(a.asset.mtimeMs) == std::bit_cast<std::uint64_t>(b.asset.mtimeMs) &&
           a.targetVolumeSessionKey == b.targetVolumeSessionKey &&
           observationKeys(a.locators) == observationKeys(b.locators);
}

// Upserts what changed, then deletes stale provider rows, and returns the kinds touched by each
// step. incoming should hold each kind once: stored is not refreshed after a write, so a repeated
// kind could be written and reported twice.
Database::LocatorWrites Database::writeIdentityLocatorsBody(const QString& assetID,
                                                            const QList<IdentityLocatorRecord>& incoming,
                                                            const char* writeContext,
                                                            const char* removeContext)
{
    // Gathered from all incoming records, including those skipped below as unchanged; otherwise
    // the delete pass would take their rows for stale.
    QSet<QString> incomingKinds;
    for (const IdentityLocatorRecord& record : incoming)
        incomingKinds.insert(record.kind);
    std::map<QString, IdentityLocatorRecord> stored;
    // The map node builds its key before its value, so the kind is copied before the record is
    // moved from.
    for (IdentityLocatorRecord& record : loadIdentityLocatorsBody(assetID))
        stored.emplace(record.kind, std::move(record));

    LocatorWrites writes;
    std::optional<Statement> insert;
    for (const IdentityLocatorRecord& record : incoming) {
        const auto existing = stored.find(record.kind);
        // A strong row is never replaced here, not even by another strong record. An equivalent
        // row is skipped as well and keeps its old updated_at.
        if (existing != stored.end() && (existing->second.strength == IdentityLocatorStrength::strong ||
                                         identityLocatorsEquivalent(existing->second, record)))
            continue;
        // Prepared at the first real change, so a capture with nothing new prepares no write.
        // Later rounds must rearm the statement before binding again.
        if (!insert)
            insert = prepareOrThrow(
                "INSERT INTO asset_locators\n"
                "  (asset_id, kind, volume_key, payload, strength, provider_class, updated_at)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                "ON CONFLICT(asset_id, kind) DO UPDATE SET\n"
                "  volume_key = excluded.volume_key,\n"
                "  payload = excluded.payload,\n"
                "  strength = excluded.strength,\n"
                "  provider_class = excluded.provider_class,\n"
                "  updated_at = excluded.updated_at;");
        else
            insert->rearm();
        bindText(*insert, 1, assetID);
        bindText(*insert, 2, record.kind);
        bindText(*insert, 3, record.volumeKey);
        bindBlob(*insert, 4, record.payload);
        bindText(*insert, 5, rawValue(record.strength));
        bindText(*insert, 6, record.providerClass);
        bindDouble(*insert, 7, record.updatedAt);
        stepDone(*insert, writeContext);
        writes.writtenKinds.append(record.kind);
    }
    // Stale provider kinds, ascending (the map's order); strong rows and other kinds stay.
    std::optional<Statement> remove;
    for (const auto& [kind, record] : stored) {
        // With stored capture kinds A (weak) and B (strong) and nothing incoming, only A is
        // deleted.
        if (!providerManagedKind(kind) || record.strength == IdentityLocatorStrength::strong ||
            incomingKinds.contains(kind))
            continue;
        if (!remove)
            remove = prepareOrThrow("DELETE FROM asset_locators WHERE asset_id = ?1 AND kind = ?2;");
        else
            remove->rearm();
        bindText(*remove, 1, assetID);
        bindText(*remove, 2, kind);
        stepDone(*remove, removeContext);
        // Reports a kind as removed only if the DELETE really hit a row.
        if (changes() > 0)
            writes.removedKinds.append(kind);
    }
    return writes;
}

// Makes captured records fit for writing: strong ones are dropped and the rest are given this
// asset's ID. The result counts rows written plus rows removed, so two upserts and one delete
// return 3, and 0 means nothing changed.
std::expected<std::int64_t, DatabaseError>
Database::persistResolvedIdentityLocatorsLocked(const QString& assetID,
                                                const QList<IdentityLocatorRecord>& records)
{
    return catching([&]() -> std::int64_t {
        QList<IdentityLocatorRecord> incoming;
        QSet<QString> incomingKinds;
        for (IdentityLocatorRecord record : records) {
            if (record.strength == IdentityLocatorStrength::strong)
                continue; // never written by a capture
            record.assetID = assetID;
            // Checked after the strong filter, so a strong and a weak record of one kind do not
            // clash. It also comes before any write, so a duplicate leaves the table untouched.
            if (incomingKinds.contains(record.kind))
                throw DatabaseError(IdentityDatabaseError::duplicateLocatorKind(record.kind));
            incomingKinds.insert(record.kind);
            incoming.append(std::move(record));
        }
        const LocatorWrites writes =
            writeIdentityLocatorsBody(assetID, incoming, "persist reconciled identity locator",
                                      "remove stale reconciled identity locator");
        return writes.writtenKinds.size() + writes.removedKinds.size();
    });
}

std::expected<QList<IdentityCatalogEntry>, DatabaseError>
Database::loadIdentityCatalogEntriesInScope(const QString& /*folder*/)
{
    return guarded([&] {
        QByteArray columns(DatabaseStatementText::assetColumnList);
        // Deactivated assets have a NULL path, so the asset is read with its last known path
        // instead. The replacement relies on the column list containing exactly "id, path,".
        columns.replace("id, path,", "id, COALESCE(path, last_known_path),");
        Statement rows = prepareOrThrow("SELECT " + columns +
                                        ", path, last_known_path, location_state, inactive_at\nFROM assets\n"
                                        "ORDER BY id;");
        QList<IdentityCatalogEntry> entries;
        int result = SQLITE_ROW;
        while ((result = rows.step()) == SQLITE_ROW) {
            const std::optional<QString> id = columnText(rows, 0);
            // Indexes 30 to 33 are the four columns added after assetColumnList, which must
            // therefore yield exactly 30 columns. Adding one there shifts all four.
            const std::optional<QString> lastKnown = columnText(rows, 31);
            const std::optional<IdentityLocationState> state =
                identityLocationStateFromRaw(columnText(rows, 32).value_or(QString()));
            if (!id || !lastKnown || !state)
                fail(QStringLiteral("load identity catalog scope"));
            IdentityCatalogEntry entry;
            entry.asset = readAsset(rows);
            // Holds the raw path, which is empty for an inactive asset, whereas entry.asset
            // carries the coalesced one.
            entry.location = {*id, columnText(rows, 30), *lastKnown, *state, columnDouble(rows, 33)};
            entries.append(std::move(entry));
        }
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load identity catalog scope"));

        QHash<QString, QList<IdentityLocatorRecord>> locators;
        forEachSlice(entries.size(), [&](qsizetype first, qsizetype count) {
            Statement statement = prepareOrThrow(QByteArray("SELECT ") + locatorColumns +
                                                 "\nFROM asset_locators WHERE asset_id IN (" +
                                                 placeholders(count) + ")\nORDER BY asset_id, kind;");
            // Parameters count from 1 within each slice: in a slice starting at entry 10, entry 10
            // goes to parameter 1.
            for (qsizetype i = 0; i < count; ++i)
                bindText(statement, static_cast<int>(i + 1), entries[first + i].location.assetID);
            int step = SQLITE_ROW;
            while ((step = statement.step()) == SQLITE_ROW) {
                IdentityLocatorRecord record = readIdentityLocator(statement);
                locators[record.assetID].append(std::move(record));
            }
            if (step != SQLITE_DONE)
                fail(QStringLiteral("load identity catalog locators"));
        });
        // Assets without locator rows get an empty list from value().
        for (IdentityCatalogEntry& entry : entries)
            entry.locators = locators.value(entry.location.assetID);
        return entries;
    });
}

// Every gate must pass before anything is written, and a failed gate returns an empty success, not
// an error. Updates made before a thrown error are not undone here, so the caller must roll back
// its transaction.
std::expected<IdentityDeactivationResult, IdentityWriteError> Database::deactivateProvenMissingAssets(
    WriteTransaction&, const IdentityReconcilePlan& plan, const QList<IdentityCatalogEntry>& catalogSnapshot,
    const QHash<QString, IdentityScanEntry>& scanLocators,
    const std::optional<IdentityMountedRootObservation>& rootObservation, IdentityMode mode)
{
    try {
        IdentityDeactivationResult result;
        if (identityCircuitBreakerOpenBody() || mode != IdentityMode::automatic)
            return result;
        if (!rootObservation || !rootObservation->allowsMissingDeactivation || !rootObservation->volumeKey ||
            rootObservation->volumeKey->isEmpty())
            return result;
        // One scanned file that is unknown or belongs to another volume session stops the whole
        // pass, because the scan then no longer speaks for this root alone.
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            const auto scan = scanLocators.constFind(entry.scanned.url);
            if (scan == scanLocators.cend() ||
                scan->targetVolumeSessionKey != rootObservation->targetVolumeSessionKey)
                return result;
        }
        // Any conflict blocks all deactivations, including those of assets it does not name.
        if (!plan.conflicts.isEmpty() || plan.missingAssetIDs.isEmpty())
            return result;

        const QSet<QString> missing(plan.missingAssetIDs.cbegin(), plan.missingAssetIDs.cend());
        const QSet<QString> volume{*rootObservation->volumeKey};
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        std::optional<Statement> update;
        for (const IdentityCatalogEntry& entry : catalogSnapshot) {
            const IdentityAssetLocation& location = entry.location;
            // The asset must be active, lie under the root and have exactly the root's volume key.
            // With root key V1, locators giving {V1} pass, while {V1, V2} or no key at all is
            // skipped.
            if (!missing.contains(location.assetID) || location.state != IdentityLocationState::active ||
                !location.path || !insideRoot(*location.path, rootObservation->rootPath) ||
                volumeKeysOf(entry.locators) != volume)
                continue;
            // SQLite evaluates the right-hand sides against the old row, so last_known_path
            // receives the path that the same statement sets to NULL.
            if (!update)
                update = prepareOrThrow("UPDATE assets\n"
                                        "SET last_known_path = path, path = NULL,\n"
                                        "    location_state = 'inactive', inactive_at = ?1\n"
                                        "WHERE id = ?2 AND path = ?3 AND location_state = 'active';");
            else
                update->rearm();
            bindDouble(*update, 1, now);
            bindText(*update, 2, location.assetID);
            bindText(*update, 3, *location.path);
            stepDone(*update, "deactivate proven missing identity");
            // The WHERE clause repeats the snapshot's path and active state, so no updated row
            // means the catalogue changed after the snapshot was taken.
            if (changes() != 1)
                throw IdentityReconcileDatabaseError::staleCatalog(location.assetID);
            result.deactivatedAssetIDs.append(location.assetID);
        }
        IdentityPaths::sortAsBytes(result.deactivatedAssetIDs);

        QSet<QString> cleared;
        forEachSlice(result.deactivatedAssetIDs.size(), [&](qsizetype first, qsizetype count) {
            const auto bindSlice = [&](Statement& statement) {
                for (qsizetype i = 0; i < count; ++i)
                    bindText(statement, static_cast<int>(i + 1), result.deactivatedAssetIDs[first + i]);
            };
            // Must run before the UPDATE below, which erases the last_asset_id values that
            // identify these folders.
            Statement select = prepareOrThrow("SELECT path FROM recent_folders WHERE last_asset_id IN (" +
                                              placeholders(count) + ") ORDER BY path;");
            bindSlice(select);
            int step = SQLITE_ROW;
            while ((step = select.step()) == SQLITE_ROW)
                if (const auto path = columnText(select, 0))
                    cleared.insert(*path);
            if (step != SQLITE_DONE)
                fail(QStringLiteral("load deactivated resume cursors"));
            Statement clear =
                prepareOrThrow("UPDATE recent_folders SET last_asset_id = NULL WHERE last_asset_id IN (" +
                               placeholders(count) + ");");
            bindSlice(clear);
            stepDone(clear, "clear deactivated resume cursors");
        });
        result.clearedRecentPaths = QStringList(cleared.cbegin(), cleared.cend());
        IdentityPaths::sortAsBytes(result.clearedRecentPaths);
        return result;
    } catch (const DatabaseError& error) {
        return std::unexpected(IdentityWriteError{error});
    } catch (const IdentityReconcileDatabaseError& error) {
        return std::unexpected(IdentityWriteError{error});
    }
}

} // namespace tarvo
