#pragma once
// Decides whether relocations that come from outside a scanned folder (a folder moved as a whole,
// a card mounted under another path) may be carried over without asking, must be offered to the
// user, or must wait; and, for a folder the user opened, proposes a relink of catalogue photos
// outside it whose evidence matches files inside it. Pure: reads no file, touches no catalogue.

#include "Identity/IdentityCaptureError.h"
#include "Identity/IdentityMountedRoot.h"
#include "Scan/Scanner.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <variant>

namespace tarvo {

struct WholeFolderRelinkDecision {
    struct NotCrossRoot {
        bool operator==(const NotCrossRoot&) const = default;
    };
    std::variant<WholeFolderRelinkPackage, IdentityRelinkOffer, WholeFolderRelinkVeto, NotCrossRoot> value;
    bool operator==(const WholeFolderRelinkDecision&) const = default;
};

struct IdentityExplicitSuggestionDecision {
    struct Ambiguous {
        QStringList paths;
        bool operator==(const Ambiguous&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    std::variant<IdentityRelinkOffer, Ambiguous, None> value;
    bool operator==(const IdentityExplicitSuggestionDecision&) const = default;
};

namespace WholeFolderRelinkPlanner {

std::expected<WholeFolderRelinkDecision, IdentityCaptureError>
assess(const IdentityReconcilePlan& plan, const QList<IdentityCatalogEntry>& catalog,
       const QHash<QString, IdentityScanEntry>& scanLocators, const QString& destinationRoot,
       const Scanner::Snapshot& finalSnapshot, const std::optional<IdentityMountedRootObservation>& finalRoot,
       const std::optional<IdentityPrecommitEvidence>& precommit);

std::expected<IdentityExplicitSuggestionDecision, IdentityCaptureError>
explicitSuggestion(const Scanner::Snapshot& snapshot, const QHash<QString, IdentityScanEntry>& scanLocators,
                   const QList<IdentityCatalogEntry>& catalog, const QString& destinationRoot);

// The non-revision evidence of both sides, volume keys not required, is the same non-empty set;
// a stat target is compared without its device number, which does not outlast a mount session.
bool supportingEvidenceExactlyMatches(const QList<IdentityLocatorRecord>& scan,
                                      const QList<IdentityLocatorRecord>& catalog);

// The one folder every move came from with its relative position unchanged.
std::optional<QString> inferredSourceRoot(const QList<IdentityRelinkMove>& moves,
                                          const QString& destinationRoot);
// The deepest folder holding every path (the parent of a single one); never "/".
std::optional<QString> commonParent(const QStringList& paths);
// `path` is `root` or lies below it.
bool isAtOrUnder(const QString& path, const QString& root);
// One final "/" removed from a root of two or more characters.
QString normalizedRoot(const QString& root);

} // namespace WholeFolderRelinkPlanner

} // namespace tarvo
