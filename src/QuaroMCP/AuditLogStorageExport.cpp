// What an export of the audit log may write over, and the private write of the exported file.
// The set's own files (under any name that reaches them: another case on a case-insensitive
// volume, a hard or symbolic link, a rewrite temporary) are never an export destination.

#include "QuaroMCP/AuditLogFiles.h"
#include "QuaroMCP/AuditLogStorage.h"
#include "QuaroMCP/PrivateFileSystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quaro {

namespace fs = PrivateFileSystem;
using namespace AuditLogFiles;

namespace {

// Takes one or two digits without a leading zero, so a number has a single accepted spelling: "7"
// and "12" pass, "07", "0" and "+7" do not. The length limit also keeps the running value at 99 or
// less, so the multiplication cannot overflow.
bool isCanonicalDecimalInRange(std::string_view text, std::int64_t low, std::int64_t high)
{
    if (text.empty() || text.size() > 2 || text.front() == '0')
        return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

// Resolves links and relative parts so that two spellings of one folder compare equal. An empty
// answer stands for failure, and the caller must test for it before comparing, since two failures
// would otherwise look like the same folder.
std::string resolvedFolder(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string text = resolved;
    // realpath allocated this buffer because it was given a null one, so it is released here once
    // copied.
    std::free(resolved);
    return text;
}

} // namespace

// Recognises two shapes: the leaf and a UUID, or the leaf, an archive number and a UUID, each with
// a dot in front and ".tmp" behind. For the leaf "audit.log", a name starting ".audit.log.3."
// leaves "3" and the UUID text as its middle.
bool AuditLogStorage::isRewriteTemporaryLeaf(std::string_view name, std::string_view baseLeaf,
                                             bool caseSensitive)
{
    std::string candidate(name), leaf(baseLeaf);
    if (!caseSensitive) {
        candidate = foldCase(candidate);
        leaf = foldCase(leaf);
    }
    const std::string prefix = "." + leaf + ".";
    const std::string suffix = ".tmp";
    // The length is tested because prefix and suffix could share a dot. With the leaf "a", the
    // name ".a.tmp" has 6 characters and matches both ends, yet 3 + 4 = 7 are needed, and the
    // subtraction below would wrap around.
    if (candidate.size() < prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
        !candidate.ends_with(suffix))
        return false;
    std::string_view middle(candidate);
    middle = middle.substr(prefix.size(), middle.size() - prefix.size() - suffix.size());
    std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos)
        return fs::isUUIDText(middle);
    std::string_view number = middle.substr(0, dot);
    std::string_view uuid = middle.substr(dot + 1);
    if (uuid.find('.') != std::string_view::npos)
        return false;
    return isCanonicalDecimalInRange(number, 1, highestArchiveNumber) && fs::isUUIDText(uuid);
}

// A folder that cannot be examined counts as case-insensitive. The caller then folds case before
// comparing, which reserves more names rather than fewer.
bool AuditLogStorage::volumeSupportsCaseSensitiveNames(const std::string& directory)
{
    struct statfs volume {};
    if (::statfs(directory.c_str(), &volume) != 0)
        return false;
    if (volume.f_type == MSDOS_SUPER_MAGIC ||
        volume.f_type == static_cast<decltype(volume.f_type)>(EXFAT_SUPER_MAGIC))
        return false;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    long flags = 0;
    // Case folding is a property of the single directory on filesystems that offer it, so the
    // volume type alone does not settle the question. A filesystem that does not answer this
    // request counts as not folding.
    bool casefolded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    ::close(fd);
    return !casefolded;
}

// Works in two stages: by name, when the destination lies in the audit folder, and then by file
// identity, which finds links from elsewhere. A lookup that fails for a reason other than a
// missing file gives an error, not "not reserved".
Result<bool> AuditLogStorage::isReservedExportDestination(const std::string& path) const
{
    AuditFiles files(baseURL_);
    const std::string destinationFolder = resolvedFolder(fs::parentPath(path));
    const std::string auditFolder = resolvedFolder(files.folder);
    if (destinationFolder.empty() || auditFolder.empty())
        return fail(Error::exportFailed);

    // Names are compared before the destination is looked up, because a reserved name need not
    // exist yet: an archive that has not been created is still refused.
    if (destinationFolder == auditFolder) {
        bool caseSensitive = volumeSupportsCaseSensitiveNames(destinationFolder);
        auto same = [&](const std::string& a, const std::string& b) {
            return caseSensitive ? a == b : foldCase(a) == foldCase(b);
        };
        const std::string leaf = fs::lastComponent(path);
        if (same(leaf, files.leaf) || same(leaf, files.lock()) ||
            isRewriteTemporaryLeaf(leaf, files.leaf, caseSensitive))
            return true;
        for (std::int64_t n = 1; n <= highestArchiveNumber; ++n) {
            if (same(leaf, files.archive(n)))
                return true;
        }
    }

    auto destination = fs::followingStatus(path);
    // A destination that does not exist cannot be another name for an existing file, so the name
    // check above was enough.
    if (!destination && destination.error() == ENOENT)
        return false;
    if (!destination)
        return fail(Error::exportFailed);
    // Another name (a hard or symbolic link) for one of the set is the set's own file too.
    auto matches = [&](const std::string& name) -> Result<bool> {
        auto status = fs::followingStatus(files.path(name));
        if (!status && status.error() == ENOENT)
            return false;
        if (!status)
            return fail(Error::exportFailed);
        return fs::sameIdentity(*status, *destination);
    };
    std::vector<std::string> names{files.leaf, files.lock()};
    for (std::int64_t n = 1; n <= highestArchiveNumber; ++n)
        names.push_back(files.archive(n));
    for (const std::string& name : names) {
        auto same = matches(name);
        if (!same)
            return std::unexpected(same.error());
        if (*same)
            return true;
    }
    // Rewrite temporaries carry a UUID and cannot be counted through like the archives, so the
    // folder has to be listed to find them.
    auto folder = fs::openNoFollowAnywhere(files.folder, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return fail(Error::exportFailed);
    auto listed = fs::listNames(folder->get());
    if (!listed)
        return fail(Error::exportFailed);
    for (const std::string& name : *listed) {
        if (!isRewriteTemporaryLeaf(name, files.leaf, true))
            continue;
        auto status = fs::statBeneath(folder->get(), name);
        // A temporary may disappear between the listing and this lookup, and then there is nothing
        // left to protect.
        if (!status && status.error() == ENOENT)
            continue;
        if (!status || !S_ISREG(status->st_mode) || status->st_uid != fs::effectiveUser())
            return fail(Error::exportFailed);
        if (fs::sameIdentity(*status, *destination))
            return true;
    }
    return false;
}

// Writes a temporary beside the destination and renames it into place, so a reader finds either
// the old file or the complete new one. Whether the destination is reserved is a separate question
// that is not asked again here.
Result<void> AuditLogStorage::writePrivateExport(std::string_view bytes, const std::string& path)
{
    const std::string folderPath = fs::parentPath(path);
    const std::string leaf = fs::lastComponent(path);
    auto folder = fs::openNoFollowAnywhere(folderPath, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return fail(Error::exportFailed);
    const std::string temporary = "." + leaf + "." + fs::newUUIDText() + ".tmp";
    // O_EXCL refuses a name that already exists, and the mode keeps other users out from the
    // moment of creation.
    auto file = fs::openBeneath(folder->get(), temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file)
        return fail(Error::exportFailed);
    auto written = [&]() -> Result<void> {
        // The order matters: the file is validated before it receives any bytes, and synced before
        // the rename, so that the final name does not come to stand for data still unwritten after
        // a crash. Closing can report a late write error, so its result counts too.
        if (!validateAndTighten(file->get()) || !fs::writeAll(file->get(), bytes) || !fs::sync(file->get()) ||
            file->close() != 0)
            return fail(Error::exportFailed);
        if (!fs::renameBeneath(folder->get(), temporary, folder->get(), leaf))
            return fail(Error::exportFailed);
        return {};
    }();
    // The result of the removal is ignored so that the caller gets the error that stopped the
    // export.
    if (!written) {
        file->close();
        (void)fs::removeBeneath(folder->get(), temporary);
        return written;
    }
    // The rename itself lasts through a crash only once the folder is synced. A failure here is
    // reported although the new file already stands under its final name.
    if (!fs::syncDirectory(folderPath, true))
        return fail(Error::exportFailed);
    return {};
}

} // namespace quaro
