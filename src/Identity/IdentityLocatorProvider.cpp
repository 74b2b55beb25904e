/*
 * Gathers the evidence that identifies a file or folder on Linux: device and inode numbers, size,
 * times, hashes of content windows and a description of the volume. A capture examines the path,
 * reads the evidence through a descriptor and examines the path again, failing on a difference, so
 * that one result describes one object. Batches run captures on several threads that share the
 * provider, which is why the volume cache has its own lock. Stored generation blobs are decoded
 * and compared here as well. Failures are returned as values, with the errno where a system call
 * gave one.
 */
#include "Identity/IdentityLocatorProvider.h"

#include "Model/Asset.h"
#include "Platform/UniqueFd.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <vector>

namespace tarvo {

namespace {

// One status record, from statx so that device numbers are the full 64 bits and the birth time
// comes where the file system keeps one.
struct StatRecord {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::uint32_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::uint32_t ctimeNanoseconds = 0;
    // Seconds since the epoch with a fraction; 0 when the file system reports no birth time.
    double birthtimeSec = 0;

    // Leaves out the permission bits, so a chmod from 0644 to 0600 does not count as a change of
    // type.
    std::uint32_t type() const { return mode & S_IFMT; }
};

// 0 or the errno.
int statxRecord(int dirfd, const char* path, int flags, StatRecord& out)
{
    struct statx stx {};
    // On failure `out` keeps what it held, so callers must look at the result before they use the
    // record.
    if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return errno;
    out.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.ino = stx.stx_ino;
    out.mode = stx.stx_mode;
    out.size = static_cast<std::int64_t>(stx.stx_size);
    out.mtimeSeconds = stx.stx_mtime.tv_sec;
    out.mtimeNanoseconds = stx.stx_mtime.tv_nsec;
    out.ctimeSeconds = stx.stx_ctime.tv_sec;
    out.ctimeNanoseconds = stx.stx_ctime.tv_nsec;
    // The kernel sets STATX_BTIME in the returned mask only when it filled the field; asking for
    // it is no proof. 10 s and 500000000 ns become 10.5.
    out.birthtimeSec = (stx.stx_mask & STATX_BTIME) ? static_cast<double>(stx.stx_btime.tv_nsec) / 1e9 +
                                                          static_cast<double>(stx.stx_btime.tv_sec)
                                                    : 0.0;
    return 0;
}

// Describes a symlink itself, not what it points to, which is how a capture notices that the path
// is a link.
int lstatRecord(const QByteArray& path, StatRecord& out)
{
    return statxRecord(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, out);
}

// Follows symlinks to the final object; a link whose target is missing fails with ENOENT.
int statRecord(const QByteArray& path, StatRecord& out)
{
    return statxRecord(AT_FDCWD, path.constData(), 0, out);
}

// The empty path with AT_EMPTY_PATH asks about the open object itself, whatever its old path names
// by now.
int fstatRecord(int fd, StatRecord& out)
{
    return statxRecord(fd, "", AT_EMPTY_PATH, out);
}

// The path's exact UTF-8 bytes; nothing when the text holds an unpaired surrogate (a name that
// was not valid UTF-8 on disk), so a capture never works on a half-encoded path.
std::optional<QByteArray> exactUtf8(const QString& path)
{
    // A high surrogate followed by a low one is a single character and is stepped over as a pair.
    // One standing alone has no UTF-8 form: toUtf8 would put a substitute in its place and the
    // bytes would name a different file.
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i].isHighSurrogate() && i + 1 < path.size() && path[i + 1].isLowSurrogate())
            ++i;
        else if (path[i].isSurrogate())
            return std::nullopt;
    }
    return path.toUtf8();
}

// The strict way back from bytes to text: invalid UTF-8 gives nothing, where QString::fromUtf8
// would insert replacement characters and lose the original bytes.
std::optional<QString> textOfUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// realpath(3) of the bytes, or its errno.
std::expected<QByteArray, int> realPath(const QByteArray& path)
{
    // With a null buffer realpath allocates the result with malloc, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr), &std::free);
    if (!resolved)
        return std::unexpected(errno);
    return QByteArray(resolved.get());
}

// Matches the usual notation of mode constants: the type of a regular file reads 100000, that of a
// directory 40000.
QString octal(std::uint32_t bits)
{
    return QString::number(bits, 8);
}

// Serves as the "before" text when the object can no longer be read and there is no single field
// to compare.
QString identityText(const StatRecord& record)
{
    return QStringLiteral("dev=") + QString::number(record.dev) + QStringLiteral(",ino=") +
           QString::number(record.ino) + QStringLiteral(",type=") + octal(record.type());
}

// The nanoseconds are padded to nine digits: 5 s and 42 ns give "5.000000042", whereas "5.42"
// would read as a much later moment.
QString timeText(std::int64_t seconds, std::uint32_t nanoseconds)
{
    return QString::number(seconds) + u'.' + QStringLiteral("%1").arg(nanoseconds, 9, 10, QLatin1Char('0'));
}

QString errnoText(const char* call, int error)
{
    return QLatin1String(call) + QStringLiteral(" errno ") + QString::number(error);
}

// The wording can vary with the locale, so callers pass the errno number along with it.
QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The first difference between two status records of a capture's target, in the order the
// re-validation checks them.
std::optional<IdentityCaptureError> targetChange(const QString& path, const StatRecord& first,
                                                 const StatRecord& now)
{
    using C = IdentityObjectChange;
    const auto changed = [&](C change, QString before, QString after) {
        return IdentityCaptureError::objectChanged(path, change, std::move(before), std::move(after));
    };
    if (first.type() != now.type())
        return changed(C::targetType, octal(first.type()), octal(now.type()));
    if (first.dev != now.dev)
        return changed(C::targetDevice, QString::number(first.dev), QString::number(now.dev));
    if (first.ino != now.ino)
        return changed(C::targetInode, QString::number(first.ino), QString::number(now.ino));
    if (first.size != now.size)
        return changed(C::targetSize, QString::number(first.size), QString::number(now.size));
    // Both parts count, so a rewrite within the same second is still noticed where the file system
    // keeps finer times.
    if (first.mtimeSeconds != now.mtimeSeconds || first.mtimeNanoseconds != now.mtimeNanoseconds)
        return changed(C::targetMtime, timeText(first.mtimeSeconds, first.mtimeNanoseconds),
                       timeText(now.mtimeSeconds, now.mtimeNanoseconds));
    // The change time is not compared: a chmod or a new hard link made during the capture does not
    // fail it.
    return std::nullopt;
}

// Re-reads the path after its evidence was read; the first difference fails the capture.
std::optional<IdentityCaptureError> revalidate(const QString& path, const QByteArray& pathBytes,
                                               const StatRecord& firstLink, const QString& targetPath,
                                               const StatRecord& firstTarget, bool viaSymlink)
{
    using C = IdentityObjectChange;
    const auto changed = [&](C change, QString before, QString after) {
        return IdentityCaptureError::objectChanged(path, change, std::move(before), std::move(after));
    };
    StatRecord link;
    // Examines the path without following it, just as the capture began, so a file replaced by a
    // symlink shows up as a change of type.
    if (const int error = lstatRecord(pathBytes, link))
        return changed(viaSymlink ? C::symlinkLinkUnavailable : C::pathUnavailable, identityText(firstLink),
                       errnoText("lstat", error));
    if (link.type() != firstLink.type())
        return changed(viaSymlink ? C::symlinkLinkType : C::pathType, octal(firstLink.type()),
                       octal(link.type()));
    QByteArray targetBytes = pathBytes;
    if (viaSymlink) {
        // Only a symlink needs its own device and inode compared here. For a plain path the link
        // record and the target record describe the same object, and targetChange below checks
        // those numbers.
        if (link.dev != firstLink.dev)
            return changed(C::symlinkLinkDevice, QString::number(firstLink.dev), QString::number(link.dev));
        if (link.ino != firstLink.ino)
            return changed(C::symlinkLinkInode, QString::number(firstLink.ino), QString::number(link.ino));
        // Resolving again catches a change further along, such as a second link in the chain
        // pointed elsewhere, which leaves this link's own inode as it was.
        auto resolved = realPath(pathBytes);
        if (!resolved)
            return changed(C::symlinkTargetUnavailable, targetPath, errnoText("realpath", resolved.error()));
        // The target path was decoded strictly in capture, so encoding it again gives the exact
        // bytes realpath returned then.
        if (*resolved != targetPath.toUtf8())
            return changed(C::symlinkTargetPath, targetPath, QString::fromUtf8(*resolved));
        targetBytes = *resolved;
    }
    StatRecord target;
    if (const int error = statRecord(targetBytes, target))
        return changed(C::targetUnavailable, identityText(firstTarget), errnoText("stat", error));
    // Differences are reported under the path the caller asked for, even when the object was
    // reached through a symlink.
    return targetChange(path, firstTarget, target);
}

const QSet<QString>& untrustedRemovableTypes()
{
    // The names are in lower case, so callers lower theirs before looking them up. A volume judged
    // to be one of these gets tier autoOff, even if it has a UUID.
    static const QSet<QString> types{QStringLiteral("vfat"),    QStringLiteral("fat"),
                                     QStringLiteral("msdos"),   QStringLiteral("exfat"),
                                     QStringLiteral("ntfs"),    QStringLiteral("ntfs3"),
                                     QStringLiteral("ntfs-3g"), QStringLiteral("fuseblk")};
    return types;
}

// Network file systems by name, besides anything whose name starts with "nfs".
const QSet<QString>& networkTypes()
{
    static const QSet<QString> types{QStringLiteral("afpfs"), QStringLiteral("cifs"),
                                     QStringLiteral("nfs"),   QStringLiteral("smbfs"),
                                     QStringLiteral("sshfs"), QStringLiteral("webdav"),
                                     QStringLiteral("smb3"),  QStringLiteral("fuse.sshfs"),
                                     QStringLiteral("9p"),    QStringLiteral("ceph")};
    return types;
}

// The prefix test adds names the set does not list, such as "nfs4". The argument must already be
// in lower case.
bool isNetworkTypeName(const QString& lower)
{
    return networkTypes().contains(lower) || lower.startsWith(QLatin1String("nfs"));
}

// File systems whose inode numbers stay with a file for its life and across remounts.
std::optional<bool> persistentIDs(const QString& lower)
{
    static const QSet<QString> persistent{
        QStringLiteral("ext2"),   QStringLiteral("ext3"),    QStringLiteral("ext4"),
        QStringLiteral("xfs"),    QStringLiteral("btrfs"),   QStringLiteral("f2fs"),
        QStringLiteral("zfs"),    QStringLiteral("jfs"),     QStringLiteral("reiserfs"),
        QStringLiteral("nilfs2"), QStringLiteral("bcachefs")};
    if (persistent.contains(lower))
        return true;
    if (untrustedRemovableTypes().contains(lower))
        return false;
    // In neither list, as with tmpfs: unknown is kept apart from a plain no, though capabilityTier
    // grants strongCandidate for neither.
    return std::nullopt;
}

} // namespace

IdentityLocatorProvider::IdentityLocatorProvider() : IdentityLocatorProvider(Options{}) {}

IdentityLocatorProvider::IdentityLocatorProvider(Options options) : options_(std::move(options))
{
    // A mount layer given in the options is kept; otherwise the system's is used, so the methods
    // below call it without a null check.
    if (!options_.mounts)
        options_.mounts = MountLayer::system();
}

// ---------------------------------------------------------------- volumes

std::expected<IdentityVolumeCapability, IdentityCaptureError>
IdentityLocatorProvider::volumeCapability(const QString& path)
{
    const std::optional<QByteArray> bytes = exactUtf8(path);
    StatRecord record;
    // EILSEQ here comes from the text check, not from a system call: the path cannot be turned
    // into exact bytes.
    if (!bytes)
        return std::unexpected(IdentityCaptureError::statFailed(path, EILSEQ));
    if (const int error = statRecord(*bytes, record))
        return std::unexpected(IdentityCaptureError::statFailed(path, error));
    return capability(record.dev, path);
}

// Describes the volume with device number `dev`; `samplePath` only serves to find its mount. Both
// callers take `dev` from a stat of that same path, and this must stay so: the result is cached
// under the number and handed out for later paths on the device. Failures are not cached, so the
// next call tries again.
std::expected<IdentityVolumeCapability, IdentityCaptureError>
IdentityLocatorProvider::capability(std::uint64_t dev, const QString& samplePath)
{
    {
        // The lock covers only the lookup, not the slow reading of mounts and labels. Two threads
        // may therefore miss the same device together and both work it out; the later insert
        // replaces the earlier one.
        std::lock_guard guard(cacheLock_);
        if (const auto found = volumeCache_.constFind(dev); found != volumeCache_.cend())
            return *found;
    }
    const auto table = options_.mounts->mounts();
    if (!table)
        return std::unexpected(IdentityCaptureError::statfsFailed(samplePath, table.error()));
    const std::optional<QByteArray> bytes = exactUtf8(samplePath);
    if (!bytes)
        return std::unexpected(IdentityCaptureError::statfsFailed(samplePath, EILSEQ));
    const auto resolved = realPath(*bytes);
    if (!resolved)
        return std::unexpected(IdentityCaptureError::statfsFailed(samplePath, resolved.error()));
    const auto row =
        MountLayer::mountHolding(*table, options_.mounts->mountID(*bytes), QString::fromUtf8(*resolved));
    if (!row)
        return std::unexpected(IdentityCaptureError::statfsFailed(samplePath, ENOENT));

    IdentityVolumeCapability volume;
    volume.dev = dev;
    volume.fsTypeName = row->fsType;
    volume.filesystemKind = options_.mounts->filesystemKind(*row);
    volume.mountPoint = row->mountPoint;
    volume.mountSource = row->source;
    volume.volumeName = options_.mounts->volumeLabel(*row);
    volume.volumeUUID = options_.mounts->volumeUUID(*row);
    const QString lower = row->fsType.toLower();
    // Inode persistence follows the judged file system name, while the network test below goes by
    // the type name in the mount table.
    volume.supportsPersistentIDs = persistentIDs(volume.judgedFilesystem().toLower());
    volume.isLocal = !isNetworkTypeName(lower) && !lower.contains(QLatin1String("sshfs"));
    volume.isNetwork = isNetworkFilesystem(row->fsType, volume.isLocal);
    volume.isRemovable = options_.mounts->isRemovable(*row);
    // Either place can make the volume read-only: a bind mount may carry "ro" while the file
    // system beneath it is writable.
    volume.isReadOnly =
        row->mountOptions.contains(QStringLiteral("ro")) || row->superOptions.contains(QStringLiteral("ro"));

    std::lock_guard guard(cacheLock_);
    volumeCache_.insert(dev, volume);
    return volume;
}

// The order of the tests matters. A FAT volume ends as autoOff even with a UUID, and so does ext4
// without one. With a UUID, ext4 becomes strongCandidate and a type in neither list becomes weak.
IdentityEvidenceTier IdentityLocatorProvider::capabilityTier(const IdentityVolumeCapability& capability)
{
    if (isUntrustedRemovableFilesystem(capability.judgedFilesystem()))
        return IdentityEvidenceTier::autoOff;
    if (!capability.volumeUUID || capability.volumeUUID->isEmpty())
        return IdentityEvidenceTier::autoOff;
    // Comparing the optional with true makes an unknown answer fail the test just as false does.
    if (capability.supportsPersistentIDs == true)
        return IdentityEvidenceTier::strongCandidate;
    return IdentityEvidenceTier::weak;
}

// The name is judged first and `volumeIsLocal` only after it: "nfs4" is a network type even if the
// flag says local, and "autofs" is not one even if the flag says otherwise. For other names the
// flag decides, and without a flag the answer is no.
bool IdentityLocatorProvider::isNetworkFilesystem(const QString& fsTypeName,
                                                  std::optional<bool> volumeIsLocal)
{
    const QString lower = fsTypeName.toLower();
    if (isNetworkTypeName(lower) || lower.contains(QLatin1String("sshfs")))
        return true;
    static const QSet<QString> local{QStringLiteral("autofs"), QStringLiteral("devfs"), QStringLiteral("map"),
                                     QStringLiteral("procfs"), QStringLiteral("volfs")};
    if (local.contains(lower) || !volumeIsLocal)
        return false;
    return !*volumeIsLocal;
}

bool IdentityLocatorProvider::isUntrustedRemovableFilesystem(const QString& fsTypeName)
{
    return untrustedRemovableTypes().contains(fsTypeName.toLower());
}

// ---------------------------------------------------------------- capture

std::expected<IdentityLocatorCapture, IdentityCaptureError>
IdentityLocatorProvider::capture(const QString& path, bool includeDiagnostics)
{
    const std::optional<QByteArray> pathBytes = exactUtf8(path);
    if (!pathBytes)
        return std::unexpected(IdentityCaptureError::lstatFailed(path, EILSEQ));
    StatRecord link;
    // This first record of the path is kept to the end, where revalidate compares the path with
    // it.
    if (const int error = lstatRecord(*pathBytes, link))
        return std::unexpected(IdentityCaptureError::lstatFailed(path, error));

    IdentityLocatorCapture capture;
    capture.path = path;
    capture.viaSymlink = link.type() == S_IFLNK;
    capture.statTargetPath = path;
    QByteArray targetBytes = *pathBytes;
    if (capture.viaSymlink) {
        auto resolved = realPath(*pathBytes);
        // A failure of realpath is reported as a dangling link, whatever its errno; a loop of
        // links ends here too.
        if (!resolved)
            return std::unexpected(IdentityCaptureError::danglingSymlink(path));
        // The resolved name must survive the trip through text, because revalidate encodes it
        // again to compare it with a fresh realpath.
        auto text = textOfUtf8(*resolved);
        if (!text)
            return std::unexpected(IdentityCaptureError::statFailed(QString::fromUtf8(*resolved), EILSEQ));
        capture.statTargetPath = *text;
        targetBytes = *resolved;
    }

    StatRecord target;
    if (const int error = statRecord(targetBytes, target))
        return std::unexpected(IdentityCaptureError::statFailed(capture.statTargetPath, error));
    // Devices, sockets and pipes are turned away before anything is opened.
    const bool regular = target.type() == S_IFREG;
    if (!regular && target.type() != S_IFDIR)
        return std::unexpected(IdentityCaptureError::notAFileOrDirectory(
            capture.statTargetPath, static_cast<std::uint16_t>(target.type())));

    auto volume = capability(target.dev, capture.statTargetPath);
    if (!volume)
        return std::unexpected(volume.error());
    capture.volume = std::move(*volume);

    // The evidence proper, through a descriptor that must show the object just examined.
    UniqueFd fd(::open(targetBytes.constData(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (regular ? 0 : O_DIRECTORY)));
    // O_NOFOLLOW refuses a symlink put in place of the last component since the stat, and
    // O_NONBLOCK keeps the open from waiting on a pipe that took the file's place. A regular file
    // must open, since its hashes are the evidence; a directory that does not open merely goes
    // without its inode generation.
    if (regular) {
        if (!fd) {
            // Saved at once, because building the message may call functions that change errno.
            const int error = errno;
            return std::unexpected(
                IdentityCaptureError::generationArchive(capture.statTargetPath, systemMessage(error), error));
        }
        StatRecord opened;
        if (const int error = fstatRecord(fd.get(), opened))
            return std::unexpected(
                IdentityCaptureError::generationArchive(capture.statTargetPath, systemMessage(error), error));
        // The path may have been replaced between the stat and the open. Without this comparison
        // the hashes could come from one file and the inode number from another.
        if (auto changed = targetChange(path, target, opened))
            return std::unexpected(*changed);

        // The change time is in the key because a program can set the modification time back after
        // a write, but that itself moves the change time. With the path in it too, a hard link
        // under another name has its own entry.
        const IdentityContentHashCache::Key key{target.dev,
                                                target.ino,
                                                target.size,
                                                target.mtimeSeconds,
                                                target.mtimeNanoseconds,
                                                target.ctimeSeconds,
                                                target.ctimeNanoseconds,
                                                targetBytes};
        // Without a cache in the options, each capture of a regular file reads its content windows
        // anew.
        std::optional<QByteArray> hashes =
            options_.contentHashes ? options_.contentHashes->find(key) : std::optional<QByteArray>();
        if (!hashes) {
            auto read = IdentityContentWindow::hashWindows(fd.get(), target.size);
            if (!read)
                return std::unexpected(IdentityCaptureError::generationArchive(
                    capture.statTargetPath, systemMessage(read.error()), read.error()));
            hashes = std::move(*read);
            if (options_.contentHashes)
                options_.contentHashes->store(key, *hashes);
        }
        // Size and modification time are encoded beside the hashes, so hashes from the cache are
        // still joined to the values just read.
        capture.generationBlob = IdentityContentWindow::encode(
            {target.size, target.mtimeSeconds, target.mtimeNanoseconds, std::move(*hashes)});
        capture.generationClassName = QString::fromLatin1(IdentityContentWindow::providerClass);
    }
    if (fd) {
        // The file system's inode generation where it keeps one (ext4, btrfs, xfs ...), else 0.
        long generation = 0;
        // A failure is no error: many file systems do not support the request, and `stGen` then
        // keeps its initial value.
        if (::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) == 0)
            capture.stGen = static_cast<std::uint32_t>(generation);
    }
    if (includeDiagnostics)
        capture.fileResourceIdentifierDescription = QStringLiteral("dev=") + QString::number(target.dev) +
                                                    QStringLiteral(",ino=") + QString::number(target.ino);

    // Runs in the gap between reading the evidence and checking it, so a change to the target's
    // size made in this hook is found by the re-validation that follows.
    if (options_.beforeRevalidation)
        options_.beforeRevalidation(path);
    // Must come after the last read of evidence; a change later than this check is not seen.
    if (auto changed = revalidate(path, *pathBytes, link, capture.statTargetPath, target, capture.viaSymlink))
        return std::unexpected(*changed);

    // These values come from the first stat of the target. The re-validation has just found
    // device, inode, size and modification time unchanged, so they also fit the content that was
    // read.
    capture.dev = target.dev;
    capture.ino = target.ino;
    capture.birthtimeSec = target.birthtimeSec;
    capture.size = target.size;
    capture.mtimeMs = mtimeMsFrom(target.mtimeSeconds, target.mtimeNanoseconds);
    return capture;
}

// Gives one outcome per path, in the order of `paths`, however the threads finish. A path that
// fails does not stop the others, and its failure carries its index.
QList<std::expected<IdentityLocatorCapture, IdentityCaptureFailure>>
IdentityLocatorProvider::captureEach(const QStringList& paths, bool includeDiagnostics)
{
    using Slot = std::optional<std::expected<IdentityLocatorCapture, IdentityCaptureError>>;
    // The slots are created up front, so no thread moves another's while writing; a slot still
    // empty at the end means that no result arrived.
    std::vector<Slot> slots(static_cast<std::size_t>(paths.size()));
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to exactly one thread, and a thread stops at its first number
        // past the end. With 3 paths and 2 threads, 0, 1 and 2 are worked on, while 3 and 4 end
        // the two loops.
        for (std::size_t i; (i = next.fetch_add(1)) < slots.size();)
            slots[i] = capture(paths[static_cast<qsizetype>(i)], includeDiagnostics);
    };
    // The caller's thread works too; each iteration writes only its own slot.
    const std::size_t threads =
        std::min<std::size_t>(slots.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        // Leaving this block joins the helpers, so the slots are complete before they are read
        // below and the references held by `work` stay valid while threads use them.
        std::vector<std::jthread> helpers;
        // Counting starts at 1 because the caller is one of the threads: 3 paths on 8 cores start
        // 2 helpers. An unknown core count of 0 is raised to 1, and an empty list starts none.
        for (std::size_t i = 1; i < threads; ++i)
            helpers.emplace_back(work);
        work();
    }

    QList<std::expected<IdentityLocatorCapture, IdentityCaptureFailure>> outcomes;
    outcomes.reserve(paths.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const qsizetype index = static_cast<qsizetype>(i);
        // An empty slot still yields an entry, so later outcomes keep the index of their path.
        if (!slots[i])
            outcomes.append(std::unexpected(IdentityCaptureFailure{
                index, paths[index],
                QStringLiteral("internal error: concurrent capture produced no result")}));
        else if (*slots[i])
            outcomes.append(std::move(**slots[i]));
        else
            outcomes.append(std::unexpected(IdentityCaptureFailure{
                index, paths[index], slots[i]->error().what(), slots[i]->error().errnum}));
    }
    return outcomes;
}

// All or nothing: the paths are all tried first, so the error lists each one that failed, and the
// captures that worked are then dropped. On success the captures are in the order of `paths`.
std::expected<QList<IdentityLocatorCapture>, IdentityCaptureError>
IdentityLocatorProvider::captureAll(const QStringList& paths, bool includeDiagnostics)
{
    QList<IdentityLocatorCapture> captures;
    QList<IdentityCaptureFailure> failures;
    captures.reserve(paths.size());
    for (auto& outcome : captureEach(paths, includeDiagnostics)) {
        if (outcome)
            captures.append(std::move(*outcome));
        else
            failures.append(std::move(outcome.error()));
    }
    if (!failures.isEmpty())
        return std::unexpected(IdentityCaptureError::batchCaptureFailed(std::move(failures)));
    return captures;
}

// ---------------------------------------------------------------- stored generations

std::expected<IdentityContentWindow::Generation, IdentityCaptureError>
IdentityLocatorProvider::decodeGenerationBlob(const QByteArray& blob, const QString& allowedClassName)
{
    // The class name says which format the blob has. A name other than this provider's is refused
    // before decoding, so foreign bytes are not read as a content window.
    if (allowedClassName != QLatin1String(IdentityContentWindow::providerClass))
        return std::unexpected(IdentityCaptureError::generationClassUnavailable(allowedClassName));
    auto decoded = IdentityContentWindow::decode(blob);
    if (!decoded)
        return std::unexpected(
            IdentityCaptureError::generationSecureDecode(allowedClassName, decoded.error()));
    return *decoded;
}

// Compares the decoded generations, not the bytes, so both blobs must decode under the same class.
// Two identical blobs that do not decode therefore give an error, not true; if both are bad, the
// first one's error is returned.
std::expected<bool, IdentityCaptureError>
IdentityLocatorProvider::generationBlobsEqual(const QByteArray& first, const QByteArray& second,
                                              const QString& allowedClassName)
{
    auto a = decodeGenerationBlob(first, allowedClassName);
    if (!a)
        return std::unexpected(a.error());
    auto b = decodeGenerationBlob(second, allowedClassName);
    if (!b)
        return std::unexpected(b.error());
    return *a == *b;
}

} // namespace tarvo
