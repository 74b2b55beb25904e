#include "Identity/IdentityReconcileTransaction.h"

#include "Identity/IdentityPrecommit.h"
#include "Identity/IdentitySteps.h"

namespace tarvo {

namespace {

using Error = IdentityReconcileDatabaseError;
using ErrorKind = IdentityReconcileDatabaseError::Kind;

CatalogueScan catalogueScan(const Scanner::Snapshot& snapshot)
{
    CatalogueScan scan{snapshot.assets, snapshot.complete, {}};
    for (const Scanner::StatFailure& failure : snapshot.statFailures)
        scan.statFailurePaths.append(failure.path);
    return scan;
}

JsonArray textArray(const QStringList& texts)
{
    JsonArray array;
    for (const QString& text : texts)
        array.emplace_back(text);
    return array;
}

class Frame {
public:
    Frame(Database& database, const IdentityReconcileArguments& arguments) : db(database), a(arguments) {}

    std::expected<IdentityReconcileDatabaseResult, IdentityWriteError> run(const IdentityReconcileBody& body)
    {
        const auto read = db.identityMode(a.environment);
        if (!read)
            return std::unexpected(IdentityWriteError{read.error()});
        mode = *read;
        if (mode == IdentityMode::off) {
            auto merged = db.upsertScanSnapshot(catalogueScan(a.snapshot), a.folder);
            if (!merged)
                return std::unexpected(IdentityWriteError{merged.error()});
            return IdentityReconcileDatabaseResult(std::move(*merged), {}, {}, std::nullopt);
        }
        for (const Asset& asset : a.snapshot.assets) {
            const auto entry = a.scanLocators.constFind(asset.url);
            if (entry == a.scanLocators.cend() || entry->locators.isEmpty())
                return std::unexpected(IdentityWriteError{Error::evidenceCaptureFailed(
                    QStringLiteral("missing coherent locator capture for ") + asset.url)});
        }

        IdentityReconcileSlots slots;
        IdentityOperationError failure = DatabaseError::statementFailed(QString());
        if (auto transaction = db.beginWrite(); !transaction) {
            failure = transaction.error();
        } else {
            auto outcome = IdentitySteps::catching([&] {
                IdentityReconcileTransactionOutcome ended = body(*transaction, a, mode, slots);
                if (slots.beforeCommit && std::holds_alternative<IdentityPlanApplication>(ended))
                    slots.beforeCommit();
                IdentitySteps::value(transaction->commit());
                return ended;
            });
            if (!outcome) {
                transaction->rollback();
                failure = outcome.error();
            } else if (auto* applied = std::get_if<IdentityPlanApplication>(&*outcome)) {
                db.recordIdentityReconcileWrites(applied->assetWrites);
                return std::move(applied->result);
            } else {
                failure = std::get<Error>(*outcome);
            }
        }
        return std::unexpected(dispatch(failure, slots.plan));
    }

private:
    IdentityWriteError dispatch(const IdentityOperationError& failure,
                                const std::optional<IdentityReconcilePlan>& plan)
    {
        // Another program holds the catalogue: nothing was written (the transaction, if it began,
        // is rolled back) and nothing is wrong with the files' identity, so no breaker opens and
        // the caller may try again once the catalogue is free.
        if (const auto* database = std::get_if<DatabaseError>(&failure); database && database->isBusy())
            return *database;
        if (const auto* error = std::get_if<Error>(&failure)) {
            switch (error->kind) {
            case ErrorKind::conflicts:
            case ErrorKind::relocationSuppressed:
            case ErrorKind::relinkRequiresConfirmation:
            case ErrorKind::modeChanged:
                return *error;
            case ErrorKind::precommitVeto:
                // The record keeps its own transaction; whether it succeeds changes nothing here.
                if (error->veto)
                    (void)recordIdentityPrecommitVetoLocked(db, *error->veto, a.environment);
                return *error;
            case ErrorKind::staleCatalog:
            case ErrorKind::incompleteMaterialization:
            case ErrorKind::evidenceCaptureFailed:
            case ErrorKind::applyFailed:
                if (plan)
                    keepFailure(QStringLiteral("apply_failure"), error->what(), plan);
                return *error;
            }
        }
        const QString description = describe(failure);
        keepFailure(plan ? QStringLiteral("apply_failure") : QStringLiteral("classification_failure"),
                    description, plan);
        return Error::applyFailed(description);
    }

    // Opens the breaker, then journals the failure while the mode is still the attempt's, each in a
    // transaction of its own. Its own failures are dropped: the caller gets the reconcile's error.
    void keepFailure(const QString& kind, const QString& description,
                     const std::optional<IdentityReconcilePlan>& plan)
    {
        // Rolled back when the body or the commit fails.
        const auto inTransaction = [&](const auto& body) {
            auto transaction = db.beginWrite();
            return transaction && body(*transaction) && transaction->commit();
        };
        if (!inTransaction([&](Database::WriteTransaction&) {
                return db.setIdentityCircuitBreakerLocked(true).has_value();
            }))
            return;
        const IdentityMode attempted = plan ? plan->mode : mode;
        (void)inTransaction([&](Database::WriteTransaction& transaction) {
            const auto current = db.identityMode(a.environment);
            if (!current)
                return false;
            if (*current != attempted)
                return true;
            QStringList paths;
            JsonObject payload{{QStringLiteral("error"), description}};
            if (plan) {
                for (const IdentityReconcilePlannedEntry& entry : plan->entries)
                    paths.append(entry.scanned.url);
            } else {
                for (const Asset& asset : a.snapshot.assets)
                    paths.append(asset.url);
                payload.emplace_back(QStringLiteral("phase"), QStringLiteral("classification"));
            }
            payload.emplace_back(QStringLiteral("scan_paths"), textArray(paths));
            return db.appendIdentityJournal(transaction, kind, attempted, false, payload, false).has_value();
        });
    }

    Database& db;
    const IdentityReconcileArguments& a;
    IdentityMode mode = IdentityMode::off;
};

} // namespace

std::expected<IdentityReconcileDatabaseResult, IdentityWriteError>
reconcileIdentitySnapshot(Database& database, const IdentityReconcileArguments& arguments,
                          const IdentityReconcileBody& body)
{
    return database.withConnectionLock([&] { return Frame(database, arguments).run(body); });
}

std::expected<IdentityReconcileDatabaseResult, IdentityWriteError>
reconcileIdentitySnapshot(Database& database, const IdentityReconcileArguments& arguments)
{
    if (arguments.newID)
        return reconcileIdentitySnapshot(database, arguments, identityReconcileDecisions);
    IdentityReconcileArguments withRandomIDs = arguments;
    withRandomIDs.newID = [](const Asset&) { return IdentityCatalogID::randomHex160(); };
    return reconcileIdentitySnapshot(database, withRandomIDs, identityReconcileDecisions);
}

} // namespace tarvo
