#pragma once
// The on-disk store of every photo's JPEG derivatives: one folder per asset identifier under one
// root, fixed for the whole process on first use.
//
// Writers capture a token per kind before slow work, then publish with commit(), which succeeds
// only while the kind's generation for the asset is unchanged; invalidate() raises generations and
// removes files. 64 striped locks make the generation check and the publication one step with
// respect to invalidation, eviction staging and clearing.

#include "Model/Asset.h"
#include "Store/DerivativeKind.h"
#include "Store/DerivativeWriteToken.h"

#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace tarvo::DerivativeStore {

inline constexpr int stripeCount = 64;

// Sets the root for the process (standardised). Called once at start-up before anything reads the
// root; configuring a different root afterwards stops the process.
void configureCacheRoot(const QString& path);

// The root every operation uses, resolved once per process: the benchmark's TARVO_DERIV_ROOT,
// else the configured root, else a private temporary folder.
QString cacheRoot();

QString directory(const QString& assetID);
QString url(const QString& assetID, DerivativeKind kind);

// Whether an identifier may name a folder the store writes: one path component, neither empty
// nor "." nor "..". Identifiers come from the catalogue and the manifest, and must never name a
// path outside the root. A quarantine identifier names none either: a photo shown under one
// keeps nothing, in the store as in the catalogue, and a folder made for it would be an orphan
// that eviction and orphan removal refuse to touch.
bool isSafeFolderName(const QString& assetID);

// Makes sure the root is a usable folder (no symbolic link, excluded from backups) before
// something is written into it; false when it is not.
bool prepareCacheRootForWrite();

// Whether a root a benchmark proposes lies inside the real state folder.
bool isForbiddenProbeDerivRoot(const QString& path);

std::map<DerivativeKind, DerivativeWriteToken> captureWriteTokens(const QString& assetID,
                                                                  const AssetFileRevision& sourceRevision,
                                                                  const DerivativeKindSet& kinds);

// Publishes the temporary file as the token's derivative. After true the temporary file was
// moved into place; after false it has been removed (as far as removal succeeds).
bool commit(const QString& temporaryFile, const DerivativeWriteToken& token);

// Makes every earlier token of these kinds stale and removes their files.
void invalidate(const QString& assetID, const DerivativeKindSet& kinds);

// Renames an asset folder to its staging name under the asset's stripe lock; false when nothing
// is at `source` or the move fails.
bool stageDirectoryForEviction(const QString& assetID, const QString& source, const QString& destination);

int stripeIndex(const QString& assetID);

namespace detail {
void lockAllStripes();
void unlockAllStripes();

struct RootResolution {
    QString root;
    bool refused = false; // TARVO_DERIV_ROOT named a folder inside the state folder
    bool operator==(const RootResolution&) const = default;
};
// The resolution rule itself, for a given environment and configured root; the fallback folder
// name is only computed when it is needed.
RootResolution resolveCacheRoot(bool liveProbeProcess, const QString& derivRootVariable,
                                const std::optional<QString>& configuredRoot);
} // namespace detail

// Runs the body while holding all 64 stripe locks, taken in ascending order.
template <class Body> decltype(auto) withAllStripes(Body&& body)
{
    struct Unlocker {
        ~Unlocker() { detail::unlockAllStripes(); }
    };
    detail::lockAllStripes();
    Unlocker unlocker;
    return std::forward<Body>(body)();
}

} // namespace tarvo::DerivativeStore
