// The one place that changes a sidecar on disk.

#include "Export/XmpExport.h"

#include "Export/ExportTemporaries.h"
#include "Localization/L10n.h"
#include "Platform/OwnWrites.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::XmpExport {

namespace {

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// A complete file at a temporary sibling, then one rename over the target: readers see the old
// sidecar or the new one, never a part. Sidecars belong to the photos, so they get the default
// permissions (0666 less the umask) like any other file the user's tools write there.
std::expected<void, FileSystemError> writeAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    std::optional<ExportTemporaries::Temporary> held;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        held.emplace(info.path());
        temporary = QFile::encodeName(held->path());
        OwnWrites::shared().note(held->path());
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(FileSystemError{path, errno});
    }
    if (fd < 0)
        return std::unexpected(FileSystemError{path, EEXIST});
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeErrno;
        ::unlink(temporary.constData());
        return std::unexpected(FileSystemError{path, error});
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return std::unexpected(FileSystemError{path, error});
    }
    return {};
}

} // namespace

QString FileSystemError::description() const
{
    // The temporary's name is short, so this is the final name: no file may be called that here.
    if (errnum == ENAMETOOLONG)
        return XmpExportError::nameTooLong(path).description();
    return L10n::trf(QStringLiteral("couldn't save the ratings file %@ (%@)"),
                     {QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errnum))},
                     "XMP file system error");
}

QString describe(const SidecarError& error)
{
    return std::visit([](const auto& e) { return e.description(); }, error);
}

std::expected<void, FileSystemError> persistSidecarData(const QByteArray& data, const QString& sidecarPath)
{
    const QString text = QString::fromUtf8(data);
    OwnWrites::shared().note(sidecarPath);
    if (!xmpPropertyTokens(text).isEmpty())
        return writeAtomically(sidecarPath, data);

    // Nothing worth keeping: no empty sidecar is left behind.
    const QByteArray target = QFile::encodeName(sidecarPath);
    if (::unlink(target.constData()) != 0 && errno != ENOENT)
        return std::unexpected(FileSystemError{sidecarPath, errno});
    return {};
}

} // namespace tarvo::XmpExport
