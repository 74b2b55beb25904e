#include "Scan/Scanner.h"

#include "Concurrency/ParallelLoop.h"
#include "Localization/L10n.h"
#include "Platform/CryptoLibrary.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarvo::Scanner {

namespace {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

QString errorText(int errnum)
{
    return QString::fromStdString(std::generic_category().message(errnum));
}

ScanError makeError(ScanError::Code code, const QString& path, QString description)
{
    return ScanError{code, path, std::move(description)};
}

ScanError cancelled()
{
    return makeError(ScanError::Code::cancelled, {},
                     L10n::tr("The folder scan was cancelled.", "Scanner error"));
}

QByteArray join(const QByteArray& folder, QByteArrayView name)
{
    QByteArray path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!folder.endsWith('/'))
        path += '/';
    path += name;
    return path;
}

// A supported file found by the walk.
struct Found {
    QByteArray path; // bytes as listed; UTF-8 unless validName is false
    QString ext;
    bool validName = true;
};

// Filled by the key phase, one per found file.
struct KeySlot {
    const Found* file = nullptr;
    QString path;
    NaturalKey key;
};

// Filled by the examination phase, one per sorted file: either the photo in its final place, or
// a failure.
struct BuiltSlot {
    const KeySlot* source = nullptr;
    Asset* asset = nullptr;
    std::optional<StatFailure> failure;
};

void fillAsset(Asset& a, const Found& file, const QString& path, const FileStatSnapshot& stat)
{
    a.id = assetIdOfUtf8(file.path);
    a.url = path;
    a.filename = path.mid(path.lastIndexOf(u'/') + 1);
    a.ext = file.ext;
    a.size = stat.size;
    a.mtimeMs = stat.mtimeMs;
    // Every other field keeps its fresh-photo default: pending, unrated, nothing known yet.
}

// The photo list of a large shoot runs to megabytes, filled once from start to end; backed by huge
// pages it costs a handful of page faults instead of thousands.
void adviseHugePages(void* data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first,
                  MADV_HUGEPAGE); // advice only: failure is harmless
#else
    (void)data;
    (void)bytes;
#endif
}

// A stable sort spread over the cores: contiguous chunks sorted side by side, then merged
// pairwise, the earlier chunk first, so equal keys keep their input order. The calling thread
// takes its share of each step, so the sort never waits for a free thread.
template <class Less> void parallelStableSort(std::vector<size_t>& order, Less less)
{
    struct Range {
        size_t begin, middle, end;
    };
    const size_t n = order.size();
    const size_t chunks = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 64));
    if (n < 4096 || chunks == 1) {
        std::stable_sort(order.begin(), order.end(), less);
        return;
    }
    std::vector<Range> ranges;
    for (size_t c = 0; c < chunks; ++c)
        ranges.push_back({n * c / chunks, 0, n * (c + 1) / chunks});
    const auto at = [&order](size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
    ParallelLoop::run(ranges.size(), [&](size_t k) {
        const Range& r = ranges[k];
        std::stable_sort(at(r.begin), at(r.end), less);
    });
    while (ranges.size() > 1) {
        std::vector<Range> merges;
        std::vector<Range> next;
        for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
            merges.push_back({ranges[i].begin, ranges[i].end, ranges[i + 1].end});
            next.push_back({ranges[i].begin, 0, ranges[i + 1].end});
        }
        if (ranges.size() % 2 == 1)
            next.push_back(ranges.back());
        ParallelLoop::run(merges.size(), [&](size_t k) {
            const Range& r = merges[k];
            std::inplace_merge(at(r.begin), at(r.middle), at(r.end), less);
        });
        ranges = std::move(next);
    }
}

} // namespace

FileStatResult readFileStat(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::unexpected(StatError{errno});
    const auto type = static_cast<std::uint16_t>(st.st_mode & S_IFMT);
    if (type != S_IFREG)
        return std::unexpected(NotRegular{type});
    return FileStatSnapshot{type, static_cast<std::int64_t>(st.st_size),
                            mtimeMsFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

FolderListing listFolder(const QByteArray& path)
{
    // Never through a symbolic link, even one that replaced the folder after it was listed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                return std::unexpected(error);
            return entries;
        }
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (std::optional<FolderEntry> entry = describeEntry(::dirfd(dir), name, d->d_type))
            entries.push_back(std::move(*entry));
    }
}

std::optional<FolderEntry> describeEntry(int folderFd, const char* name, unsigned char listedType)
{
    FolderEntry entry;
    entry.name = name;
    unsigned char type = listedType;
    if (type == DT_UNKNOWN) {
        // Some file systems (XFS, NFS, FUSE) give no type in the listing; ask for the entry itself.
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return std::nullopt; // gone since the listing: as if it had not been listed
            entry.inspectErrno = errno;
        } else if (S_ISDIR(st.st_mode)) {
            type = DT_DIR;
        } else if (S_ISLNK(st.st_mode)) {
            type = DT_LNK;
        } else {
            type = DT_REG;
        }
    }
    entry.type = type == DT_DIR ? EntryType::folder : type == DT_LNK ? EntryType::symlink : EntryType::other;
    return entry;
}

QString canonicalPath(const QString& path)
{
    const QString clean =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (char* resolved = ::realpath(QFile::encodeName(clean).constData(), nullptr)) {
        const QString result = QFile::decodeName(resolved);
        std::free(resolved);
        return result;
    }
    // The path does not exist (or is unreachable): resolve the longest part that does, keep the rest.
    QString head = clean;
    QStringList tail;
    while (head.size() > 1) {
        const qsizetype slash = head.lastIndexOf(u'/');
        tail.prepend(head.mid(slash + 1));
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
        if (char* resolved = ::realpath(QFile::encodeName(head).constData(), nullptr)) {
            const QString base = QFile::decodeName(resolved);
            std::free(resolved);
            return QDir::cleanPath(base + QLatin1Char('/') + tail.join(u'/'));
        }
    }
    return clean;
}

QString assetIdOfUtf8(QByteArrayView path)
{
    CryptoLibrary::prepare();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(path.data()), static_cast<size_t>(path.size()), digest);
    static constexpr char hex[] = "0123456789abcdef";
    QString id(2 * SHA_DIGEST_LENGTH, Qt::Uninitialized);
    QChar* out = id.data();
    for (unsigned char byte : digest) {
        *out++ = QLatin1Char(hex[byte >> 4]);
        *out++ = QLatin1Char(hex[byte & 0x0F]);
    }
    return id;
}

QString assetId(const QString& path)
{
    return assetIdOfUtf8(path.toUtf8());
}

std::expected<Snapshot, ScanError> scanFolderSnapshot(const QString& folder, std::stop_token stop)
{
    return scanFolderSnapshot(folder, std::move(stop), readFileStat, listFolder);
}

std::expected<Snapshot, ScanError> scanFolderSnapshot(const QString& folder, std::stop_token stop,
                                                      const FileStatReader& examine, const FolderLister& list)
{
    const QString root = canonicalPath(folder);
    const QByteArray rootBytes = QFile::encodeName(root);
    {
        struct stat st {};
        if (::stat(rootBytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::unexpected(makeError(ScanError::Code::notADirectory, root,
                                             L10n::trf("Not a directory: %@", {root}, "Scanner error")));
    }

    Snapshot snapshot;
    std::vector<Found> found;
    std::vector<QByteArray> stack{rootBytes};
    std::uint64_t foldersTaken = 0;
    while (!stack.empty()) {
        const QByteArray current = std::move(stack.back());
        stack.pop_back();
        if (++foldersTaken % 16 == 0 && stop.stop_requested())
            return std::unexpected(cancelled());

        FolderListing listing = list(current);
        if (!listing) {
            const QString path = QString::fromUtf8(current);
            if (foldersTaken == 1)
                return std::unexpected(
                    makeError(ScanError::Code::unreadableFolder, path,
                              L10n::trf("Could not read folder \"%@\": %@",
                                        {path, errorText(listing.error())}, "Scanner error")));
            // A subfolder the user cannot read (lost+found on every ext4 volume) must not make the
            // whole drive impossible to open: skip it, and say the snapshot does not cover it.
            snapshot.unreadableFolders.append({path, listing.error()});
            continue;
        }

        // Folders go on the stack in listing order, so the last one listed is walked next.
        for (FolderEntry& entry : *listing) {
            const QByteArrayView name(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
            if (name.startsWith('.'))
                continue;
            const QByteArray path = join(current, name);
            if (entry.inspectErrno != 0) {
                const QString shown = QString::fromUtf8(path);
                return std::unexpected(
                    makeError(ScanError::Code::uninspectableEntry, shown,
                              L10n::trf("Could not inspect entry \"%@\": %@",
                                        {shown, errorText(entry.inspectErrno)}, "Scanner error")));
            }
            const bool validName = isValidUtf8(name);
            switch (entry.type) {
            case EntryType::unknown: {
                const QString shown = QString::fromUtf8(path);
                return std::unexpected(makeError(
                    ScanError::Code::uninspectableEntry, shown,
                    L10n::trf("Incomplete type metadata for entry \"%@\"", {shown}, "Scanner error")));
            }
            case EntryType::folder:
                if (!validName) {
                    snapshot.unreadableFolders.append({QString::fromUtf8(path), EILSEQ});
                } else if (!isSkipDir(name)) {
                    stack.push_back(path);
                }
                break;
            case EntryType::symlink:
            case EntryType::other: {
                QString ext = supportedExtension(name);
                if (ext.isEmpty())
                    break;
                // A link to a folder is never walked, whatever its name; a link to a file is taken
                // under the link's own path.
                if (entry.type == EntryType::symlink && validName) {
                    const FileStatResult target = examine(QString::fromUtf8(path));
                    if (!target && std::holds_alternative<NotRegular>(target.error()) &&
                        std::get<NotRegular>(target.error()).rawMode == S_IFDIR)
                        break;
                }
                found.push_back({path, std::move(ext), validName});
                break;
            }
            }
        }
    }
    snapshot.complete = snapshot.unreadableFolders.isEmpty();
    if (stop.stop_requested())
        return std::unexpected(cancelled());

    // Natural keys of the full paths, built once each, in parallel. Like every parallel step of
    // the scan it runs on this thread too, which may be a pool's own: it must never wait for a
    // pool thread to come free (on one CPU none ever does while this one waits).
    std::vector<KeySlot> keys(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        keys[i].file = &found[i];
    ParallelLoop::run(keys.size(), [&keys](size_t i) {
        KeySlot& slot = keys[i];
        slot.path = QString::fromUtf8(slot.file->path); // lossy only for names already known to be invalid
        slot.key = NaturalKey(slot.path);
    });
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    parallelStableSort(order, [&keys](size_t a, size_t b) { return keys[a].key < keys[b].key; });
    if (stop.stop_requested())
        return std::unexpected(cancelled());

    // Photos are built straight into their final list; failures are taken out afterwards.
    snapshot.assets.reserve(static_cast<qsizetype>(order.size()));
    adviseHugePages(snapshot.assets.data(), static_cast<size_t>(order.size()) * sizeof(Asset));
    snapshot.assets.resize(static_cast<qsizetype>(order.size()));
    Asset* assets = snapshot.assets.data();
    std::vector<BuiltSlot> built(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        built[i] = {&keys[order[i]], assets + i, std::nullopt};
    ParallelLoop::run(built.size(), [&built, &examine](size_t i) {
        BuiltSlot& slot = built[i];
        const KeySlot& source = *slot.source;
        if (!source.file->validName) {
            slot.failure = StatFailure{source.path, InvalidName{}};
            return;
        }
        const FileStatResult result = examine(source.path);
        if (result)
            fillAsset(*slot.asset, *source.file, source.path, *result);
        else
            slot.failure = StatFailure{source.path, result.error()};
    });
    if (stop.stop_requested())
        return std::unexpected(cancelled());

    qsizetype kept = 0;
    for (size_t i = 0; i < built.size(); ++i) {
        if (built[i].failure) {
            snapshot.statFailures.append(std::move(*built[i].failure));
        } else {
            if (kept != static_cast<qsizetype>(i))
                assets[kept] = std::move(assets[i]);
            ++kept;
        }
    }
    snapshot.assets.resize(kept);
    return snapshot;
}

std::expected<QList<Asset>, ScanError> scanFolder(const QString& folder, std::stop_token stop)
{
    auto snapshot = scanFolderSnapshot(folder, std::move(stop));
    if (!snapshot)
        return std::unexpected(std::move(snapshot.error()));
    return std::move(snapshot->assets);
}

} // namespace tarvo::Scanner
