/*
 * Publishes and withdraws derivative files in one folder per asset under a single cache root. A
 * writer captures tokens before it starts and hands its finished temporary file to commit, which
 * publishes it only if no invalidation has raised that kind's generation since. Generations and
 * file moves are covered by a stripe lock chosen from the asset ID, while size accounting follows
 * after its release. The root has to be configured before the first call of cacheRoot, which fixes
 * it for the process.
 */
#include "Store/DerivativeStore.h"

#include "Platform/PerfProbe.h"
#include "Store/CacheFileSystem.h"
#include "Store/CacheMaintenance.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/DerivativeFileOps.h"
#include "Store/IdentityTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QUuid>

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tarvo::DerivativeStore {

namespace {

struct ConfiguredRoot {
    std::mutex lock;
    std::optional<QString> root;
};

// Allocated once and never freed, so threads still running while statics are destroyed can use it;
// the next two accessors do the same.
ConfiguredRoot& configured()
{
    static auto* box = new ConfiguredRoot;
    return *box;
}

std::mutex& preparationLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

using Generations = std::array<std::uint64_t, allDerivativeKinds.size()>;

// Assets that share a stripe share its lock. An ID without an entry counts as generation 0 for
// every kind.
struct Stripe {
    std::mutex lock;
    QHash<QString, Generations> generations; // entries are never removed; generations only grow
};

std::array<Stripe, stripeCount>& stripes()
{
    static auto* all = new std::array<Stripe, stripeCount>;
    return *all;
}

// Indexes a Generations array, so the enumerators must stay numbered from 0 without gaps and be
// listed in allDerivativeKinds.
std::size_t slot(DerivativeKind kind)
{
    return static_cast<std::size_t>(kind);
}

// Expands only a bare "~" or a leading "~/"; something like "~name/x" comes back unchanged.
QString expandTilde(const QString& path)
{
    if (path == u"~")
        return QDir::homePath();
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void removeQuietly(const QString& path)
{
    (void)DerivativeFileOps::live().removeItem(path);
}

} // namespace

namespace detail {

// Locks in index order, so two callers cannot deadlock each other. The mutexes are not recursive:
// a caller must not already hold a stripe.
void lockAllStripes()
{
    for (Stripe& stripe : stripes())
        stripe.lock.lock();
}

void unlockAllStripes()
{
    auto& all = stripes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        it->lock.unlock();
}

// In a probe process a non-empty variable outranks the configured root; elsewhere it is ignored.
// With neither, the root is a fresh temporary folder named by process ID and UUID.
RootResolution resolveCacheRoot(bool liveProbeProcess, const QString& derivRootVariable,
                                const std::optional<QString>& configuredRoot)
{
    if (liveProbeProcess && !derivRootVariable.isEmpty()) {
        const QString candidate = expandTilde(derivRootVariable);
        if (!isForbiddenProbeDerivRoot(candidate))
            return {candidate, false};
        // A refused path leads to a substitute folder, not to the configured root, so the probe
        // does not end up writing there.
        return {QDir::tempPath() + QStringLiteral("/tarvo-probe-deriv-REFUSED"), true};
    }
    if (configuredRoot)
        return {*configuredRoot, false};
    const QString folder =
        QStringLiteral("Tarvo-unconfigured-%1-%2").arg(QCoreApplication::applicationPid()).arg(upperUuid());
    return {CacheStatePaths::standardized(QDir::tempPath() + u'/' + folder + QStringLiteral("/derivatives")),
            false};
}

} // namespace detail

void configureCacheRoot(const QString& path)
{
    const QString root = CacheStatePaths::standardized(path);
    ConfiguredRoot& box = configured();
    std::lock_guard guard(box.lock);
    // Configuring the same standardized path again is harmless; a different one ends the process.
    if (box.root && *box.root != root)
        qFatal("DerivativeStore: the cache root is already configured as %s; refusing %s",
               qPrintable(*box.root), qPrintable(root));
    box.root = root;
}

QString cacheRoot()
{
    // Resolved once, since the unconfigured case draws a new UUID and would otherwise name another
    // folder on each call.
    static const QString root = [] {
        std::optional<QString> configuredRoot;
        {
            ConfiguredRoot& box = configured();
            std::lock_guard guard(box.lock);
            configuredRoot = box.root;
        }
        const detail::RootResolution resolution = detail::resolveCacheRoot(
            PerfProbe::isLiveProbeProcess(), qEnvironmentVariable("TARVO_DERIV_ROOT"), configuredRoot);
        if (resolution.refused)
            std::fputs("DerivativeStore: TARVO_DERIV_ROOT refused (inside Application Support/Tarvo)\n",
                       stderr);
        return resolution.root;
    }();
    return root;
}

QString directory(const QString& assetID)
{
    return cacheRoot() + u'/' + assetID;
}

QString url(const QString& assetID, DerivativeKind kind)
{
    return directory(assetID) + u'/' + filename(kind);
}

// The ID becomes one path component, so names that would leave the root or reach deeper are
// refused.
bool isSafeFolderName(const QString& assetID)
{
    return !assetID.isEmpty() && assetID != u"." && assetID != u".." && !assetID.contains(u'/') &&
           !assetID.contains(QChar(0)) && !IdentityCatalogID::isQuarantined(assetID);
}

bool prepareCacheRootForWrite()
{
    const QString root = cacheRoot();
    std::lock_guard guard(preparationLock());
    // The quick way out needs a real directory, not a link to one, that is already excluded from
    // backup.
    if (CacheFileSystem::typeNoFollow(root) == CacheFileSystem::EntryType::directory &&
        CacheMaintenance::isExcludedFromBackup(root))
        return true;
    CacheMaintenance maintenance(root);
    return maintenance.prepareRootForUse().has_value();
}

bool isForbiddenProbeDerivRoot(const QString& path)
{
    // Both sides are resolved, so a link leading into the state folder is caught too.
    const QString candidate = CacheStatePaths::resolvingSymlinks(path);
    const QString protectedPath = CacheStatePaths::resolvingSymlinks(CacheStatePaths::stateFolder());
    return CacheStatePaths::isAtOrBelow(candidate, protectedPath);
}

int stripeIndex(const QString& assetID)
{
    // FNV-style mixing of which only the low eight bits survive each step.
    std::uint64_t h = 131;
    // For "A" (65): 131 xor 65 is 194, and multiplying modulo 256 leaves 166, which is then
    // reduced by stripeCount.
    for (const char byte : assetID.toUtf8())
        h = ((h ^ static_cast<std::uint8_t>(byte)) * 0x100000001B3ULL) % 256;
    return static_cast<int>(h % stripeCount);
}

std::map<DerivativeKind, DerivativeWriteToken> captureWriteTokens(const QString& assetID,
                                                                  const AssetFileRevision& sourceRevision,
                                                                  const DerivativeKindSet& kinds)
{
    std::map<DerivativeKind, DerivativeWriteToken> tokens;
    Stripe& stripe = stripes()[static_cast<std::size_t>(stripeIndex(assetID))];
    // One lock covers all kinds, so the tokens show a single moment.
    std::lock_guard guard(stripe.lock);
    const Generations current = stripe.generations.value(assetID, Generations{});
    for (const DerivativeKind kind : kinds)
        tokens.emplace(kind, DerivativeWriteToken{assetID, kind, sourceRevision, current[slot(kind)]});
    return tokens;
}

// Takes over the temporary file: it is published, or removed on each path that returns false.
bool commit(const QString& temporaryFile, const DerivativeWriteToken& token)
{
    if (!prepareCacheRootForWrite() || !isSafeFolderName(token.assetID)) {
        removeQuietly(temporaryFile);
        return false;
    }
    // The destination is resolved now, under the stripe lock that a clear holds while it moves the
    // root aside: a temporary file left in a moved tree can no longer be published.
    const QString root = cacheRoot();
    bool published = false;
    std::uint64_t epoch = 0;
    {
        Stripe& stripe = stripes()[static_cast<std::size_t>(stripeIndex(token.assetID))];
        std::lock_guard guard(stripe.lock);
        const Generations current = stripe.generations.value(token.assetID, Generations{});
        // A token captured at generation 0 fails here once an invalidation has raised the counter
        // to 1.
        if (current[slot(token.kind)] == token.generation) {
            published = CacheFileSystem::publishInto(root, token.assetID, filename(token.kind), temporaryFile)
                            .has_value();
            // Read while the stripe is still held, so a clear cannot slip in between publishing
            // and this reading.
            if (published)
                epoch = CacheSizeAccounting::clearEpoch();
        }
    }
    if (!published) {
        removeQuietly(temporaryFile);
        return false;
    }
    CacheSizeAccounting::recordDirectory(token.assetID, epoch, root);
    return true;
}

void invalidate(const QString& assetID, const DerivativeKindSet& kinds)
{
    if (kinds.empty())
        return;
    const QString root = cacheRoot();
    const bool touchesDisk = isSafeFolderName(assetID);
    const QString folder = root + u'/' + assetID;
    const DerivativeFileOps& ops = DerivativeFileOps::live();
    std::vector<QString> quarantined;
    std::uint64_t epoch = 0;
    {
        Stripe& stripe = stripes()[static_cast<std::size_t>(stripeIndex(assetID))];
        std::lock_guard guard(stripe.lock);
        Generations generations = stripe.generations.value(assetID, Generations{});
        for (const DerivativeKind kind : kinds) {
            // The generation rises even for an ID that may not touch the disk, so outstanding
            // tokens lapse either way.
            ++generations[slot(kind)];
            if (!touchesDisk)
                continue;
            const QString file = folder + u'/' + filename(kind);
            if (!CacheFileSystem::existsNoFollow(file))
                continue;
            // Moving aside within the same folder keeps the time under the lock short; the
            // deletion follows after release. If the move fails, the file is removed on the spot.
            const QString aside = folder + QStringLiteral("/.tmp-quarantine-") + filename(kind) + u'-' +
                                  upperUuid() + QStringLiteral(".jpg");
            if (ops.moveItem(file, aside))
                quarantined.push_back(aside);
            else
                (void)ops.removeItem(file);
        }
        // The map handed out a copy, so the raised generations have to be stored back.
        stripe.generations.insert(assetID, generations);
        epoch = CacheSizeAccounting::clearEpoch();
    }
    for (const QString& file : quarantined)
        (void)ops.removeItem(file);
    if (touchesDisk)
        CacheSizeAccounting::recordDirectory(assetID, epoch, root);
}

// Holding the stripe keeps commit and invalidate for this asset out during the move. Generations
// stay unchanged, so tokens captured earlier keep their standing.
bool stageDirectoryForEviction(const QString& assetID, const QString& source, const QString& destination)
{
    const DerivativeFileOps& ops = DerivativeFileOps::live();
    Stripe& stripe = stripes()[static_cast<std::size_t>(stripeIndex(assetID))];
    std::lock_guard guard(stripe.lock);
    if (!CacheFileSystem::existsNoFollow(source))
        return false;
    return ops.moveItem(source, destination).has_value();
}

} // namespace tarvo::DerivativeStore
