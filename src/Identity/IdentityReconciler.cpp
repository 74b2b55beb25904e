#include "Identity/IdentityReconciler.h"

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityReconcilerStages.h"
#include "Store/IdentityEvidence.h"

#include <cmath>

namespace tarvo::IdentityReconciler {

namespace {

// A locator with its payload dropped; with its strength too for the supporting comparison.
struct LocatorKind {
    QString kind;
    std::optional<QString> volumeKey;
    std::optional<QString> providerClass;
    std::optional<IdentityLocatorStrength> strength;

    static LocatorKind of(const IdentityLocatorRecord& r, bool withStrength = false)
    {
        return {r.kind, r.volumeKey, r.providerClass,
                withStrength ? std::optional(r.strength) : std::nullopt};
    }
    static LocatorKind of(const LocatorKey& k)
    {
        return {k.kind, k.volumeKey, k.providerClass, std::nullopt};
    }
    bool operator==(const LocatorKind&) const = default;
};

size_t qHash(const LocatorKind& k, size_t seed = 0) noexcept
{
    return qHashMulti(seed, k.kind, k.volumeKey.value_or(QString()), k.volumeKey.has_value(),
                      k.providerClass.value_or(QString()), k.providerClass.has_value(),
                      k.strength ? static_cast<int>(*k.strength) : -1);
}

using PayloadsByKind = QHash<LocatorKind, QSet<QByteArray>>;

bool payloadSetsDiffer(const PayloadsByKind& a, const PayloadsByKind& b)
{
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other != b.cend() && *other != it.value())
            return true;
    }
    return false;
}

QHash<LocatorKind, IdentityLocatorRecord> revisionMap(const QList<IdentityLocatorRecord>& locators)
{
    QHash<LocatorKind, IdentityLocatorRecord> map;
    for (const IdentityLocatorRecord& record : locators)
        if (record.strength == IdentityLocatorStrength::revision && !map.contains(LocatorKind::of(record)))
            map.insert(LocatorKind::of(record), record);
    return map;
}

} // namespace

LocatorKey LocatorKey::of(const IdentityLocatorRecord& record)
{
    return {record.kind, record.volumeKey, record.payload, record.providerClass};
}

size_t qHash(const LocatorKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.kind, key.volumeKey.value_or(QString()), key.volumeKey.has_value(),
                      key.payload, key.providerClass.value_or(QString()), key.providerClass.has_value());
}

bool isBlankVolumeKey(const std::optional<QString>& volumeKey)
{
    return !volumeKey || volumeKey->trimmed().isEmpty();
}

QSet<LocatorKey> strongKeys(const QList<IdentityLocatorRecord>& locators)
{
    QSet<LocatorKey> keys;
    for (const IdentityLocatorRecord& record : locators)
        if (record.strength == IdentityLocatorStrength::strong && !isBlankVolumeKey(record.volumeKey))
            keys.insert(LocatorKey::of(record));
    return keys;
}

bool hasDuplicateStrongProvider(const QList<IdentityLocatorRecord>& locators)
{
    QSet<LocatorKind> seen;
    for (const IdentityLocatorRecord& record : locators) {
        if (record.strength != IdentityLocatorStrength::strong)
            continue;
        const LocatorKind kind = LocatorKind::of(record);
        if (seen.contains(kind))
            return true;
        seen.insert(kind);
    }
    return false;
}

bool strongEvidenceContradicts(const QSet<LocatorKey>& scan, const QSet<LocatorKey>& catalog)
{
    PayloadsByKind scanKinds, catalogKinds;
    for (const LocatorKey& key : scan)
        scanKinds[LocatorKind::of(key)].insert(key.payload);
    for (const LocatorKey& key : catalog)
        catalogKinds[LocatorKind::of(key)].insert(key.payload);
    return payloadSetsDiffer(scanKinds, catalogKinds);
}

bool supportingEvidenceContradicts(const QList<IdentityLocatorRecord>& scan,
                                   const QList<IdentityLocatorRecord>& catalog)
{
    PayloadsByKind scanKinds, catalogKinds;
    for (const IdentityLocatorRecord& record : scan)
        scanKinds[LocatorKind::of(record, true)].insert(record.payload);
    for (const IdentityLocatorRecord& record : catalog)
        catalogKinds[LocatorKind::of(record, true)].insert(record.payload);
    if (QSet<LocatorKind>(scanKinds.keyBegin(), scanKinds.keyEnd()) !=
        QSet<LocatorKind>(catalogKinds.keyBegin(), catalogKinds.keyEnd()))
        return true;
    return payloadSetsDiffer(scanKinds, catalogKinds);
}

QList<IdentityLocatorRecord> supportingEvidence(const QList<IdentityLocatorRecord>& locators)
{
    QList<IdentityLocatorRecord> out;
    for (const IdentityLocatorRecord& record : locators)
        if (record.strength == IdentityLocatorStrength::session ||
            record.strength == IdentityLocatorStrength::weak)
            out.append(record);
    return out;
}

QSet<QString> volumeKeys(const QList<IdentityLocatorRecord>& locators)
{
    QSet<QString> keys;
    for (const IdentityLocatorRecord& r : locators)
        if (r.volumeKey && !r.volumeKey->isEmpty())
            keys.insert(*r.volumeKey);
    return keys;
}

bool providerEvidenceMatches(const QList<IdentityLocatorRecord>& scan,
                             const QList<IdentityLocatorRecord>& catalog)
{
    const auto evidence = [](const QList<IdentityLocatorRecord>& locators) {
        QSet<std::pair<LocatorKey, int>> keys;
        for (const IdentityLocatorRecord& r : locators)
            if (r.strength != IdentityLocatorStrength::revision)
                keys.insert({LocatorKey::of(r), static_cast<int>(r.strength)});
        return keys;
    };
    const auto scanSide = evidence(scan);
    return !scanSide.isEmpty() && scanSide == evidence(catalog);
}

std::expected<IdentityRevisionContinuity, IdentityCaptureError>
revisionContinuity(const IdentityScanEntry& scan, const IdentityCatalogEntry& catalog)
{
    if (scan.asset.size != catalog.asset.size)
        return IdentityRevisionContinuity::changed;
    // A NaN difference is not less than 1 either, so it counts as a change.
    if (!(std::fabs(scan.asset.mtimeMs - catalog.asset.mtimeMs) < 1.0))
        return IdentityRevisionContinuity::changed;
    const auto scanMap = revisionMap(scan.locators);
    const auto catalogMap = revisionMap(catalog.locators);
    if (scanMap.isEmpty())
        return IdentityRevisionContinuity::unproven;
    if (QSet<LocatorKind>(scanMap.keyBegin(), scanMap.keyEnd()) !=
        QSet<LocatorKind>(catalogMap.keyBegin(), catalogMap.keyEnd()))
        return IdentityRevisionContinuity::unproven;
    for (auto it = scanMap.cbegin(); it != scanMap.cend(); ++it) {
        const IdentityLocatorRecord& scanned = it.value();
        const IdentityLocatorRecord& stored = catalogMap.value(it.key());
        if (scanned.payload == stored.payload)
            continue;
        if (!scanned.kind.endsWith(QLatin1String(IdentityLocatorKinds::generationSuffix)) ||
            !scanned.providerClass)
            return IdentityRevisionContinuity::changed;
        auto equal = IdentityLocatorProvider::generationBlobsEqual(scanned.payload, stored.payload,
                                                                   *scanned.providerClass);
        if (!equal)
            return std::unexpected(equal.error());
        if (!*equal)
            return IdentityRevisionContinuity::changed;
    }
    return IdentityRevisionContinuity::unchanged;
}

std::expected<IdentityReconcilePlan, IdentityCaptureError>
reconcile(const Scanner::Snapshot& snapshot, const QHash<QString, IdentityScanEntry>& scanLocators,
          const QList<IdentityCatalogEntry>& catalog, IdentityMode mode, bool circuitBreakerOpen,
          const std::optional<QString>& absenceScopeRoot)
{
    Stages::Working working{snapshot, catalog, mode, circuitBreakerOpen, absenceScopeRoot};
    try {
        Stages::index(working, scanLocators);
        Stages::classify(working);
    } catch (const IdentityCaptureError& error) {
        return std::unexpected(error);
    }
    return Stages::consolidate(working);
}

} // namespace tarvo::IdentityReconciler
