#include "Export/XmpExportCopy.h"

#include "Export/ExportTemporaries.h"
#include "Export/XmpExport.h"
#include "Localization/L10n.h"
#include "Platform/UniqueFd.h"
#include "Scan/SidecarFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::XmpExport {

namespace {

constexpr qsizetype compareChunkBytes = 1024 * 1024;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString folderError(const QString& path, int code)
{
    return L10n::trf(QStringLiteral("couldn't create the folder %@ (%@)"), {path, errnoText(code)},
                     "Copy folder error");
}

QString readError(const QString& path, int code)
{
    return L10n::trf(QStringLiteral("couldn't read %@ (%@)"), {path, errnoText(code)}, "Copy source error");
}

QString writeError(const QString& path, int code)
{
    if (code == ENAMETOOLONG)
        return L10n::trf(QStringLiteral("couldn't copy to %@: the file's name is too long for this folder"),
                         {path}, "Copy name too long error");
    return L10n::trf(QStringLiteral("couldn't copy to %@ (%@)"), {path, errnoText(code)}, "Copy write error");
}

// Why the file already at `destination` cannot pass for the copy of `source`, or nothing when it
// is a file of the same size. Only the size is compared, so a rerun over complete copies reads no
// photo; a file of another size under the photo's name is another photo (camera counters roll
// over between shoots), and calling it "already present" would leave this one uncopied unseen.
std::optional<QString> earlierCopyMismatch(const QString& source, const QString& destination)
{
    struct stat src {
    }, dst{};
    if (::stat(QFile::encodeName(source).constData(), &src) != 0)
        return readError(source, errno);
    if (::stat(QFile::encodeName(destination).constData(), &dst) != 0)
        return readError(destination, errno);
    if (S_ISREG(dst.st_mode) && dst.st_size == src.st_size)
        return std::nullopt;
    return L10n::trf(QStringLiteral("couldn't copy to %@: a different file with this name is already there "
                                    "(left untouched). Copy into another folder, or rename, then retry."),
                     {destination}, "Copy name taken error");
}

bool existsFollowingLinks(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString childPath(const QString& folder, const QString& name)
{
    return QDir::cleanPath(folder + u'/' + name);
}

using Fd = UniqueFd;

// Fills `buffer` up to its size unless the end of the file comes first; the count, or -1.
ssize_t readFull(int fd, char* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer + filled, size - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool isCopyRangeUnsupported(int code)
{
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP ||
           code == EPERM;
}

// The bytes of `in` into the empty `out`: a clone where the file system shares blocks, else an
// in-kernel copy, else plain reads and writes. 0 or an errno.
int copyContents(int in, int out)
{
    if (::ioctl(out, FICLONE, in) == 0)
        return 0;
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            if (copied > 0)
                return 0;
            break; // some file systems answer 0 instead of refusing: copy by hand to be sure
        }
        if (errno == EINTR)
            continue;
        if (copied == 0 && isCopyRangeUnsupported(errno))
            break;
        return errno;
    }
    if (::lseek(in, 0, SEEK_SET) != 0 || ::lseek(out, 0, SEEK_SET) != 0 || ::ftruncate(out, 0) != 0)
        return errno;
    std::unique_ptr<char[]> buffer(new char[compareChunkBytes]);
    for (;;) {
        const ssize_t n = readFull(in, buffer.get(), compareChunkBytes);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (!writeAll(out, buffer.get(), static_cast<size_t>(n)))
            return errno;
    }
}

std::mutex publishCallsMutex;
PublishCalls publishCalls = systemPublishCalls();

PublishCalls currentPublishCalls()
{
    const std::lock_guard lock(publishCallsMutex);
    return publishCalls;
}

bool isUnsupported(int code)
{
    return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP;
}

// Flushes the folder of `path`, so that a name it just got survives a power cut. A file system
// that cannot flush a folder does not undo the publication.
void flushFolderOf(const QByteArray& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).path());
    const Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        (void)::fsync(fd.get());
}

// Where neither a no-replace rename nor a hard link exists: the final name is taken by an
// exclusive create, which fails when anybody's file has it, and the copy is renamed over that
// empty reservation, the one file the rename may replace. A failed rename removes the
// reservation, but only while the name still holds that very file.
int publishOverReservation(const PublishCalls& calls, const QByteArray& temporary,
                           const QByteArray& destination)
{
    const int fd = calls.reserve(destination.constData());
    if (fd < 0)
        return errno;
    struct stat reserved {};
    const bool identified = ::fstat(fd, &reserved) == 0;
    ::close(fd);
    if (calls.rename(temporary.constData(), destination.constData()) != 0) {
        const int code = errno;
        struct stat now {};
        if (identified && ::lstat(destination.constData(), &now) == 0 && now.st_dev == reserved.st_dev &&
            now.st_ino == reserved.st_ino && now.st_size == 0)
            ::unlink(destination.constData());
        return code;
    }
    flushFolderOf(destination);
    return 0;
}

// A hidden sibling of `destination` that did not exist before, held as this process's own and
// opened for writing: the descriptor, or minus the errno.
int createTemporarySibling(const QString& destination, QByteArray& name,
                           std::optional<ExportTemporaries::Temporary>& held)
{
    const QFileInfo info(destination);
    for (int attempt = 0; attempt < 16; ++attempt) {
        held.emplace(info.path());
        name = QFile::encodeName(held->path());
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd >= 0 ? fd : -errno;
    }
    return -EEXIST;
}

} // namespace

PublishCalls systemPublishCalls()
{
    return {
        [](const char* from, const char* to) {
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        },
        [](const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0); },
        [](const char* path) {
            return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        },
        [](const char* from, const char* to) { return ::renameat(AT_FDCWD, from, AT_FDCWD, to); },
    };
}

void setPublishCallsForTesting(PublishCalls calls)
{
    const std::lock_guard lock(publishCallsMutex);
    publishCalls = std::move(calls);
}

int publishNoReplace(const QByteArray& temporary, const QByteArray& destination)
{
    const PublishCalls calls = currentPublishCalls();
    if (calls.renameNoReplace(temporary.constData(), destination.constData()) == 0)
        return 0;
    if (const int code = errno; !isUnsupported(code))
        return code;
    // The file system does not know the flag; a hard link cannot replace anything either.
    if (calls.link(temporary.constData(), destination.constData()) == 0) {
        ::unlink(
            temporary.constData()); // the copy is in place; a leftover would only be a hidden second name
        return 0;
    }
    if (const int code = errno; code != EPERM && !isUnsupported(code))
        return code;
    return publishOverReservation(calls, temporary, destination);
}

std::optional<QString> createDirectories(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray encoded = QFile::encodeName(clean);
    struct stat st {};
    if (::stat(encoded.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::nullopt : std::optional(folderError(clean, ENOTDIR));
    if (::mkdir(encoded.constData(), 0777) == 0)
        return std::nullopt;
    int code = errno;
    if (code == ENOENT) {
        const QString parent = QFileInfo(clean).path();
        if (parent != clean) {
            if (auto error = createDirectories(parent))
                return error;
            if (::mkdir(encoded.constData(), 0777) == 0)
                return std::nullopt;
            code = errno;
        }
    }
    if (code == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::nullopt; // made by someone else meanwhile
    return folderError(clean, code);
}

std::optional<QString> copyFileNoReplace(const QString& source, const QString& destination)
{
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return readError(source, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return readError(source, errno);
    if (!S_ISREG(st.st_mode))
        return readError(source, EINVAL);

    std::optional<ExportTemporaries::Temporary> held;
    QByteArray temporary;
    Fd out(createTemporarySibling(destination, temporary, held));
    if (out.get() < 0)
        return writeError(destination, -out.get());
    const auto discard = [&temporary](int code) {
        ::unlink(temporary.constData());
        return code;
    };

    if (const int code = copyContents(in.get(), out.get()))
        return writeError(destination, discard(code));
    struct stat written {};
    if (::fstat(out.get(), &written) != 0)
        return writeError(destination, discard(errno));
    if (written.st_size != st.st_size)
        return readError(source, discard(EIO)); // the source changed while it was copied
    // The copy keeps the photo's permissions and times where the destination can hold them.
    (void)::fchmod(out.get(), st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (const int code = out.closeReportingError())
        return writeError(destination, discard(code));

    if (const int code = publishNoReplace(temporary, QFile::encodeName(destination))) {
        discard(code);
        if (code == ENOTSUP)
            return L10n::trf(
                QStringLiteral("couldn't copy to %@: this drive can't add a file without the risk of "
                               "replacing one that is already there"),
                {destination}, "Copy publish refused");
        return writeError(destination, code);
    }
    return std::nullopt;
}

bool sameRawContents(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    const Fd fa(::open(QFile::encodeName(a).constData(), O_RDONLY | O_CLOEXEC));
    const Fd fb(::open(QFile::encodeName(b).constData(), O_RDONLY | O_CLOEXEC));
    if (fa.get() < 0 || fb.get() < 0)
        return false;
    std::unique_ptr<char[]> ca(new char[compareChunkBytes]);
    std::unique_ptr<char[]> cb(new char[compareChunkBytes]);
    for (;;) {
        const ssize_t na = readFull(fa.get(), ca.get(), compareChunkBytes);
        const ssize_t nb = readFull(fb.get(), cb.get(), compareChunkBytes);
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(ca.get(), cb.get(), static_cast<size_t>(na)) != 0)
            return false;
    }
}

int copyParallelism()
{
    const QString value = qEnvironmentVariable("TARVO_EXPORT_COPY_PARALLEL");
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(value).hasMatch())
        return 1;
    bool ok = false;
    const qlonglong parsed = value.toLongLong(&ok);
    if (!ok)
        return 1;
    return static_cast<int>(std::clamp<qlonglong>(parsed, 1, 4));
}

RawAndSidecarCopyResult copyRawAndSidecar(const Asset& asset, const QString& destDir, bool ensureDirectory)
{
    const QString rawDestination = childPath(destDir, QFileInfo(asset.url).fileName());
    if (ensureDirectory) {
        if (auto error = createDirectories(destDir))
            return RawAndSidecarCopyResult::rawFailed(*error);
    }
    const bool wasPresent = existsFollowingLinks(rawDestination);
    if (!wasPresent) {
        if (auto error = copyFileNoReplace(asset.url, rawDestination))
            return RawAndSidecarCopyResult::rawFailed(*error);
    }

    // Nothing to add beside an earlier copy: it counts as this photo's only when the sizes agree.
    const auto alreadyPresent = [&] {
        if (auto mismatch = earlierCopyMismatch(asset.url, rawDestination))
            return RawAndSidecarCopyResult::rawFailed(*mismatch);
        return RawAndSidecarCopyResult::skippedAlreadyPresent();
    };
    const QString sourceSidecar = SidecarFile::sidecarURL(asset.url);
    if (!existsFollowingLinks(sourceSidecar))
        return wasPresent ? alreadyPresent()
                          : RawAndSidecarCopyResult::copied(rawDestination, SidecarCopyResult::absent());
    const QString sidecarDestination = childPath(destDir, QFileInfo(sourceSidecar).fileName());
    if (existsFollowingLinks(sidecarDestination))
        return wasPresent ? alreadyPresent()
                          : RawAndSidecarCopyResult::copied(rawDestination,
                                                            SidecarCopyResult::destinationAlreadyPresent());
    // A sidecar goes beside an earlier copy only when that copy is provably the same photo.
    if (wasPresent && !sameRawContents(asset.url, rawDestination))
        return RawAndSidecarCopyResult::sidecarHealAmbiguous(asset.url, rawDestination);

    if (auto error = copyFileNoReplace(sourceSidecar, sidecarDestination))
        return wasPresent
                   ? RawAndSidecarCopyResult::sidecarHealFailed(rawDestination, *error)
                   : RawAndSidecarCopyResult::copied(rawDestination, SidecarCopyResult::failed(*error));
    return wasPresent ? RawAndSidecarCopyResult::sidecarHealed(rawDestination, sidecarDestination)
                      : RawAndSidecarCopyResult::copied(rawDestination, SidecarCopyResult::copied());
}

std::optional<RawAndSidecarCopyResult> copyToBucket(const Asset& asset, const QString& shootRoot)
{
    QString bucket;
    if (isReject(asset))
        bucket = QStringLiteral("Rejects");
    else if (isSelect(asset))
        bucket = QStringLiteral("Selects");
    else
        return std::nullopt;
    return copyRawAndSidecar(asset, childPath(shootRoot, bucket), true);
}

std::optional<RawAndSidecarCopyResult> copyToDirectory(const Asset& asset, const QString& destDir,
                                                       bool includeRejects)
{
    if (!isSelect(asset) && !(includeRejects && isReject(asset)))
        return std::nullopt;
    return copyRawAndSidecar(asset, destDir, true);
}

} // namespace tarvo::XmpExport
