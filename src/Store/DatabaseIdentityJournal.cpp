// The relink journal: one row for every identity decision, observation and failure, and the three
// appenders the reconcile transaction uses. Rows are only ever added.
#include "Store/Database.h"

#include <sqlite3.h>

#include <chrono>

namespace tarvo {

namespace {

// Appends identity events to the relink_journal table and reads them back in sequence order. The
// appenders shape their payload as JSON and end in appendIdentityJournalBody, which encodes it and
// inserts one row stamped by nowSeconds. That body reports failure by throwing, and the public
// methods turn the throw into a std::expected. The appenders run inside the caller's
// WriteTransaction and never open one themselves, so a row stands or falls with the changes made
// beside it.
double nowSeconds()
{
    using namespace std::chrono;
    // Fractions survive the conversion: 1500 ms after the epoch gives 1.5. The system clock can be
    // set back, so timestamps may run backwards between rows.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Shared by relink offers and suppressed relocations, so a reader of the journal finds one shape
// for a move in both.
JsonValue moveObject(const QString& assetID, const QString& fromPath, const QString& toPath)
{
    return JsonObject{{QStringLiteral("asset_id"), assetID},
                      {QStringLiteral("from_path"), fromPath},
                      {QStringLiteral("to_path"), toPath}};
}

JsonValue textArray(const QStringList& texts)
{
    JsonArray array;
    array.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts)
        array.emplace_back(text);
    return array;
}

} // namespace

// Throws on failure, so call it only inside catching or guarded.
void Database::appendIdentityJournalBody(const QString& kind, IdentityMode mode, bool applied,
                                         const JsonObject& payload, bool reversible)
{
    // The writer refuses text without exact UTF-8, so no row is ever journalled half-encoded.
    const auto encoded = JsonWriter::write(payload);
    // fail must not return, because *encoded is dereferenced further down.
    if (!encoded)
        fail(QStringLiteral("encode identity journal payload"));
    Statement statement =
        prepareOrThrow("INSERT INTO relink_journal (ts, kind, mode, applied, payload_json, reversible)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    bindDouble(statement, 1, nowSeconds());
    bindText(statement, 2, kind);
    // Stored as the mode's raw text. identityRelinkJournal maps it back with identityModeFromRaw,
    // so changing a raw spelling makes older rows unreadable.
    bindText(statement, 3, rawValue(mode));
    bindInt(statement, 4, applied ? 1 : 0);
    bindText(statement, 5, QString::fromUtf8(*encoded));
    bindInt(statement, 6, reversible ? 1 : 0);
    stepDone(statement, "append identity journal");
}

// The unnamed transaction is not used by the body; it is there to make the caller hold one.
std::expected<void, DatabaseError> Database::appendIdentityJournal(WriteTransaction&, const QString& kind,
                                                                   IdentityMode mode, bool applied,
                                                                   const JsonObject& payload, bool reversible)
{
    return catching([&] { appendIdentityJournalBody(kind, mode, applied, payload, reversible); });
}

// Records the offer with applied and reversible both false. An offer without moves still gets a
// row, with an empty moves array.
std::expected<void, DatabaseError> Database::appendIdentityRelinkOffer(WriteTransaction& transaction,
                                                                       const IdentityRelinkOffer& offer,
                                                                       IdentityMode mode)
{
    JsonArray moves;
    for (const IdentityRelinkMove& move : offer.moves)
        moves.push_back(moveObject(move.assetID, move.fromPath, move.toPath));
    const JsonObject payload{{QStringLiteral("destination_root"), offer.destinationRoot},
                             {QStringLiteral("moves"), std::move(moves)},
                             {QStringLiteral("reason"), rawValue(offer.reason)},
                             {QStringLiteral("source_root"), offer.sourceRoot}};
    return appendIdentityJournal(transaction, QStringLiteral("explicit_relink_offer"), mode, false, payload,
                                 false);
}

std::expected<void, DatabaseError>
Database::appendIdentityConflicts(WriteTransaction&, const IdentityReconcilePlan& plan, IdentityMode mode)
{
    return catching([&] {
        // Set before the row is written and without testing plan.conflicts, so the caller must
        // call this only when there are conflicts. While the breaker is open,
        // deactivateProvenMissingAssets changes nothing.
        setIdentityCircuitBreakerBody(true);
        JsonArray conflicts;
        for (const IdentityReconcileConflict& conflict : plan.conflicts)
            conflicts.push_back(
                JsonObject{{QStringLiteral("catalog_asset_ids"), textArray(conflict.catalogAssetIDs)},
                           {QStringLiteral("reason"), rawValue(conflict.reason)},
                           {QStringLiteral("scan_paths"), textArray(conflict.scanPaths)}});
        // Calls the throwing body, not appendIdentityJournal, whose returned error would be lost
        // inside this lambda.
        appendIdentityJournalBody(QStringLiteral("conflict"), mode, false,
                                  JsonObject{{QStringLiteral("conflicts"), std::move(conflicts)}}, false);
    });
}

std::expected<void, DatabaseError> Database::appendSuppressedIdentityRelocations(
    WriteTransaction& transaction, const IdentityReconcilePlan& plan, bool breakerOpen, IdentityMode mode)
{
    JsonArray moves;
    for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
        const IdentityReconcileClassification& c = entry.classification;
        // Only relocations are listed; other classifications are skipped. The row is written even
        // when none remain.
        if (c.kind == IdentityReconcileClassification::Kind::relocated)
            moves.push_back(moveObject(c.assetID, c.fromPath, c.toPath));
    }
    // The mode alone picks the kind: shadow mode with an open breaker still gives
    // shadow_observation, and the payload's breaker_open tells the two cases apart.
    const QString kind = mode == IdentityMode::shadow ? QStringLiteral("shadow_observation")
                                                      : QStringLiteral("breaker_suppressed");
    return appendIdentityJournal(transaction, kind, mode, false,
                                 JsonObject{{QStringLiteral("breaker_open"), breakerOpen},
                                            {QStringLiteral("moves"), std::move(moves)}},
                                 false);
}

std::expected<QList<IdentityRelinkJournalRecord>, DatabaseError> Database::identityRelinkJournal()
{
    return guarded([&] {
        // Ordered by seq, which the INSERT leaves to the database, since ts follows the adjustable
        // system clock.
        Statement statement = prepareOrThrow("SELECT seq, ts, kind, mode, applied, payload_json, reversible\n"
                                             "FROM relink_journal ORDER BY seq;");
        QList<IdentityRelinkJournalRecord> records;
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW) {
            IdentityRelinkJournalRecord record;
            record.sequence = columnInt(statement, 0).value_or(0);
            record.timestamp = columnDouble(statement, 1).value_or(0);
            const std::optional<QString> kind = columnText(statement, 2);
            const std::optional<IdentityMode> mode =
                identityModeFromRaw(columnText(statement, 3).value_or(QString()));
            const std::optional<QString> payload = columnText(statement, 5);
            // One row with a missing kind, mode or payload, or an unknown mode, fails the whole
            // read instead of being skipped.
            if (!kind || !mode || !payload)
                fail(QStringLiteral("decode identity relink journal row"));
            record.kind = *kind;
            record.mode = *mode;
            record.applied = columnInt(statement, 4).value_or(0) != 0;
            record.payloadJSON = *payload;
            record.reversible = columnInt(statement, 6).value_or(0) != 0;
            records.append(std::move(record));
        }
        // The loop also ends on errors, so without this test a partial journal would pass for a
        // complete one.
        if (result != SQLITE_DONE)
            fail(QStringLiteral("read identity relink journal"));
        return records;
    });
}

} // namespace tarvo
