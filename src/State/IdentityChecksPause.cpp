#include "State/IdentityChecksPause.h"

#include "Localization/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tarvo::IdentityChecksPause {

namespace {

QJsonObject payloadOf(const IdentityRelinkJournalRecord& record)
{
    return QJsonDocument::fromJson(record.payloadJSON.toUtf8()).object();
}

// The conflict reasons of a "conflict" row, each named once, in the row's order.
QString conflictReasons(const QJsonObject& payload)
{
    QStringList reasons;
    for (const QJsonValue& conflict : payload.value(QStringLiteral("conflicts")).toArray()) {
        const QString reason = conflict.toObject().value(QStringLiteral("reason")).toString();
        if (!reason.isEmpty() && !reasons.contains(reason))
            reasons.append(reason);
    }
    return reasons.join(QStringLiteral(", "));
}

// Nothing when the row does not open the breaker (a veto opens it only for two of its reasons).
std::optional<QString> reasonOf(const IdentityRelinkJournalRecord& record)
{
    const QJsonObject payload = payloadOf(record);
    const QString error = payload.value(QStringLiteral("error")).toString();
    if (record.kind == u"conflict")
        return L10n::trf(QStringLiteral("Conflicting file identity was found: %@."),
                         {conflictReasons(payload)},
                         "Relink sheet: why relinking is paused, after an identity conflict (its reasons)");
    if (record.kind == u"apply_failure" || record.kind == u"classification_failure")
        return L10n::trf(QStringLiteral("Applying an identity decision failed: %@."), {error},
                         "Relink sheet: why relinking is paused, after a reconcile failed (the error)");
    if (record.kind == u"explicit_inactive_relink_failure")
        return L10n::trf(QStringLiteral("A manual relink was refused: %@."), {error},
                         "Relink sheet: why relinking is paused, after a manual relink failed (the error)");
    if (record.kind == u"precommit_veto") {
        const QString veto = payload.value(QStringLiteral("reason")).toString();
        const auto parsed = wholeFolderRelinkVetoFromRaw(veto);
        if (parsed != WholeFolderRelinkVeto::destinationCollision &&
            parsed != WholeFolderRelinkVeto::sourceAvailabilityChanged)
            return std::nullopt;
        return L10n::trf(QStringLiteral("Files changed while they were being verified: %@."), {veto},
                         "Relink sheet: why relinking is paused, after a verification veto (its reason)");
    }
    return std::nullopt;
}

} // namespace

QString reason(const QList<IdentityRelinkJournalRecord>& journal)
{
    for (auto row = journal.crbegin(); row != journal.crend(); ++row) {
        if (row->kind == u"circuit_breaker_reset")
            break;
        if (std::optional<QString> text = reasonOf(*row))
            return *text;
    }
    return L10n::tr(QStringLiteral("An identity check failed."),
                    "Relink sheet: why relinking is paused, when the journal does not say");
}

} // namespace tarvo::IdentityChecksPause
