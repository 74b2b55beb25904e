// Root safety of the derivative cache, its backup exclusion, and the once-per-launch recovery.
//
// The cache deletes whole folder trees, so before it creates, moves or deletes anything it checks
// that no symbolic link along the root's path leads elsewhere. For a root inside the state folder
// only links at or below the state folder are refused: the folders above it (a home folder linked
// to another disk) are the user's business. Any other root follows the strict rule, with the
// system alias prefixes as the only links tolerated.
#include "Store/CacheMaintenance.h"

#include "Platform/VolumeRoots.h"
#include "Store/CacheBackgroundTasks.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"

#include <array>
#include <cstring>

namespace tarvo {

namespace {

constexpr char tagName[] = "CACHEDIR.TAG";
// Has to stay at the very start of the tag, since isTag compares the first bytes.
constexpr char tagSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";
// Tells this program's tag from one written by another program; changing the text would make
// existing roots lose their marker.
constexpr char programMarker[] = "# Derivative cache of " TARVO_BUNDLE_ID;

QByteArray tagContents()
{
    return QByteArray(tagSignature) + "\n" + programMarker +
           "\n# This file is a cache directory tag: backup programs that honour it skip this folder.\n"
           "# For information about cache directory tags see https://bford.info/cachedir/\n";
}

std::optional<QByteArray> readTag(const QString& folder)
{
    // The limit is enough for both tests as long as the marker lies within the first 4096 bytes. A
    // missing, linked or unreadable tag comes back as absent.
    const auto bytes = CacheFileSystem::readSmallFile(folder + u'/' + QLatin1StringView(tagName), 4096);
    if (!bytes)
        return std::nullopt;
    return *bytes;
}

bool isTag(const std::optional<QByteArray>& bytes)
{
    return bytes && bytes->startsWith(tagSignature);
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Falls back to the path as given when it does not resolve, so callers always get something to
// compare.
QString resolved(const QString& path)
{
    const std::optional<QString> real = CacheFileSystem::realPath(path);
    return CacheStatePaths::standardized(real.value_or(path));
}

} // namespace

// The order matters: the first check keeps folders from being created through a link, and the
// second covers the components that did not exist until createDirectories ran. The tag is written
// only after both have passed.
std::expected<void, CacheMaintenance::RootError> CacheMaintenance::prepareRootForUse() const
{
    if (auto refused = refuseSymlinkInPath(root_); !refused)
        return std::unexpected(RootError(refused.error()));
    if (auto created = CacheFileSystem::createDirectories(root_); !created)
        return std::unexpected(RootError(created.error()));
    if (auto refused = refuseSymlinkInPath(root_); !refused)
        return std::unexpected(RootError(refused.error()));
    if (auto excluded = applyAndVerifyBackupExclusion(root_); !excluded)
        return std::unexpected(RootError(excluded.error()));
    return {};
}

// Works in two passes: each existing component is examined for being a link, then the resolved
// path as a whole is compared with the one expected. A root that does not exist yet is judged by
// its nearest existing ancestor.
std::expected<void, CacheMaintenanceError> CacheMaintenance::refuseSymlinkInPath(const QString& path)
{
    const auto refuse = [&] { return std::unexpected(CacheMaintenanceError::symlinkRoot(path)); };
    const QString s = CacheStatePaths::standardized(path);
    if (s.isEmpty())
        return refuse();

    // Links above the state folder are allowed for roots inside it.
    const QString stateFolder = CacheStatePaths::stateFolder();
    const bool insideState = CacheStatePaths::isAtOrBelow(s, stateFolder);
    const QString stateBase = parentPath(stateFolder);

    // Climbs to the nearest folder that exists: for "/data/a/b" with only "/data" present it stops
    // at "/data".
    QString ancestor = s;
    while (!CacheFileSystem::exists(ancestor) && ancestor != u"/")
        ancestor = parentPath(ancestor);
    if (!CacheFileSystem::exists(ancestor))
        return {};

    const QStringList components = s.split(u'/', Qt::SkipEmptyParts);
    QString running;
    for (const QString& component : components) {
        running += u'/' + component;
        // Nothing below a missing component can exist, so the walk ends here.
        if (!CacheFileSystem::exists(running))
            break;
        const std::optional<CacheFileSystem::EntryType> type = CacheFileSystem::typeNoFollow(running);
        if (!type || *type != CacheFileSystem::EntryType::symlink)
            continue;
        // With the state folder at "/home/u/state", a link at "/home" is passed over, while one at
        // "/home/u/state" or deeper is refused.
        if (insideState) {
            if (CacheStatePaths::isAtOrBelow(running, stateFolder))
                return refuse();
            continue;
        }
        // Outside the state folder a link passes only if its target is the one the alias list
        // predicts, as with "/tmp" leading to "/private/tmp".
        if (!pathsEquivalentUnderSystemAllowlist(running, resolved(running)))
            return refuse();
    }

    // For a missing root the part that does not exist is appended to the resolved ancestor: if
    // "/data" resolves to "/disk", "/data/a/b" becomes "/disk/a/b".
    const QString whole = CacheFileSystem::exists(s)
                              ? resolved(s)
                              : CacheStatePaths::standardized(resolved(ancestor) + u'/' +
                                                              s.mid(ancestor == u"/" ? 0 : ancestor.size()));
    if (insideState) {
        // Only the parent of the state folder may be resolved through links; the rest must appear
        // unchanged. If "/home/u" resolves to "/disk/u", the root "/home/u/state/derivatives" has
        // to resolve to "/disk/u/state/derivatives".
        const QString expected = CacheStatePaths::standardized(CacheStatePaths::resolvingSymlinks(stateBase) +
                                                               u'/' + s.mid(stateBase.size()));
        if (whole != expected)
            return refuse();
        return {};
    }
    if (!pathsEquivalentUnderSystemAllowlist(s, whole))
        return refuse();
    return {};
}

// Rewrites the lexical side only, then demands an exact match. "/var/x" matches "/private/var/x",
// but "/variable" is left alone because a prefix must be the whole path or be followed by a slash.
bool CacheMaintenance::pathsEquivalentUnderSystemAllowlist(const QString& lexical, const QString& resolved)
{
    if (lexical == resolved)
        return true;
    static const std::array<std::pair<QString, QString>, 3> allowList{{
        {QStringLiteral("/var"), QStringLiteral("/private/var")},
        {QStringLiteral("/tmp"), QStringLiteral("/private/tmp")},
        {QStringLiteral("/etc"), QStringLiteral("/private/etc")},
    }};
    QString rewritten = lexical;
    for (const auto& [prefix, target] : allowList) {
        if (rewritten == prefix)
            rewritten = target;
        else if (rewritten.startsWith(prefix + u'/'))
            rewritten = target + rewritten.mid(prefix.size());
    }
    return rewritten == resolved;
}

std::expected<void, CacheMaintenanceError>
CacheMaintenance::applyAndVerifyBackupExclusion(const QString& root)
{
    const QString tag = root + u'/' + QLatin1StringView(tagName);
    // A standard tag already there (ours or another program's) excludes the folder as it is.
    if (!isTag(readTag(root))) {
        if (auto written = CacheFileSystem::writeFileAtomically(tag, tagContents()); !written)
            return std::unexpected(CacheMaintenanceError::backupExclusionFailed(
                root + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(written.error().code))));
    }
    // Reads the file back even when the write reported success, so the caller learns whether the
    // tag is really in place.
    if (!isTag(readTag(root)))
        return std::unexpected(CacheMaintenanceError::backupExclusionFailed(
            QStringLiteral("NSURLIsExcludedFromBackupKey read-back was not true for ") + root));
    return {};
}

bool CacheMaintenance::isExcludedFromBackup(const QString& root)
{
    return isTag(readTag(root));
}

bool CacheMaintenance::holdsProgramMarker(const QString& folder)
{
    const std::optional<QByteArray> bytes = readTag(folder);
    // isTag is false for an absent tag, so bytes holds a value when it is dereferenced. Another
    // program's tag passes the first test and fails the second.
    return isTag(bytes) && bytes->contains(programMarker);
}

bool CacheMaintenance::isProgramOwnedRoot(const QString& root)
{
    // The state folder's own root counts even before any tag has been written there.
    return CacheStatePaths::standardized(root) == CacheStatePaths::stateDerivativesRoot() ||
           holdsProgramMarker(root);
}

QString CacheMaintenance::volumeRoot(const QString& path)
{
    return VolumeRoots::volumeRoot(path);
}

QFuture<void> CacheMaintenance::scheduleLaunchRecovery(const QString& root)
{
    return CacheBackgroundTasks::start([root] {
        // Built inside the task, so it picks up the shared catalogue as it is when the task runs,
        // not when it was scheduled.
        const CacheMaintenance maintenance(root);
        // If the root is refused or cannot be prepared, recovery stops here and none of the sweeps
        // that delete folders is started.
        if (!maintenance.prepareRootForUse())
            return;
        maintenance.scheduleBackgroundClearingSweep();
        if (maintenance.scheduleBackgroundEvictionResidueSweep())
            return; // that sweep has the manifest rebuilt
        maintenance.scheduleManifestRebuildIfInvalid();
    });
}

} // namespace tarvo
