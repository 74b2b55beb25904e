#pragma once
// The working data the three stages of one reconcile share: indexing and ambiguity detection,
// per-file classification, and consolidation into the plan. Private to the reconciler.

#include "Identity/IdentityReconciler.h"
#include "Scan/Scanner.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo::IdentityReconciler::Stages {

struct InitialMatch {
    IdentityReconcileClassification classification;
    std::optional<QString> catalogID;   // present for stable, revised and relocated
    QSet<QString> referencedCatalogIDs; // never missing, whatever the classification
};

struct Working {
    const Scanner::Snapshot& snapshot;
    const QList<IdentityCatalogEntry>& catalog;
    IdentityMode mode;
    bool circuitBreakerOpen;
    std::optional<QString> absenceScopeRoot;

    QList<IdentityScanEntry> scans{};
    QSet<QString> incoherentPaths{};
    QList<QSet<QString>> volumeKeySets{};
    QList<std::pair<QString, QString>> activePathPairs{}; // (path, asset identifier)
    QSet<QString> duplicateCatalogPaths{};
    QHash<QString, const IdentityCatalogEntry*> catalogByID{};
    QHash<QString, const IdentityCatalogEntry*> catalogByPath{};
    QList<QSet<LocatorKey>> scanStrongKeys{};
    QHash<QString, QSet<LocatorKey>> catalogStrongKeysByID{};
    QHash<LocatorKey, QList<qsizetype>> scansByStrongKey{};
    QHash<LocatorKey, QStringList> catalogIDsByStrongKey{};
    QSet<LocatorKey> duplicateStrongKeys{};
    QSet<QString> ambiguousCatalogIDs{};
    QSet<QString> multiSessionVolumeKeys{};
    QList<IdentityReconcileConflict> conflicts{};
    QList<InitialMatch> matches{};

    void record(IdentityReconcileConflictReason reason, QStringList scanPaths,
                const QSet<QString>& catalogIDs)
    {
        conflicts.append({reason, std::move(scanPaths), QStringList(catalogIDs.cbegin(), catalogIDs.cend())});
    }
};

void index(Working& w, const QHash<QString, IdentityScanEntry>& scanLocators);
// Throws the revision comparison's error, as IdentityCaptureError.
void classify(Working& w);
IdentityReconcilePlan consolidate(Working& w);

} // namespace tarvo::IdentityReconciler::Stages
