// Reading a sidecar into a snapshot, and telling later whether it changed since.

#include "Export/XmpExport.h"

#include "Export/EmptyXmpPacket.h"
#include "Export/XmpPickFlag.h"
#include "Platform/CryptoLibrary.h"
#include "Platform/ImageIO/Exiv2Support.h"
#include "Scan/Scanner.h"
#include "Scan/SidecarFile.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

namespace tarvo::XmpExport {

namespace {

// Guards the map of last write times; setLockedLastWrite and lockedLastWrite both hold it for
// their whole access.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, double>& lastWriteMtimeMs()
{
    static QHash<QString, double> record;
    return record;
}

// Guards both replaceable callbacks below. It is held while one is stored or copied out, not while
// one runs, so a callback may install another without deadlocking.
std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<QString>(const QString&)>& fileSystemTypeProvider()
{
    static std::function<std::optional<QString>(const QString&)> provider;
    return provider;
}

std::function<void(const QString&)>& beforeChangeCheckHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// The file system's type name as a Mac would spell it for the volumes we can name; the magic
// number in hexadecimal otherwise.
std::optional<QString> statfsTypeName(const QString& path)
{
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    constexpr unsigned long hfs = 0x4244, hfsPlus = 0x482b, hfsX = 0x4858;
    const auto magic = static_cast<unsigned long>(info.f_type);
    // The three magic numbers share one name, which sidecarNeedsByteHashGuard compares against.
    // Any other magic, say 0xef53, becomes "0xef53" and so leads to the byte comparison there.
    if (magic == hfs || magic == hfsPlus || magic == hfsX)
        return QStringLiteral("hfs");
    return QStringLiteral("0x") + QString::number(magic, 16);
}

// Returns the 32 raw digest bytes, or an empty array when hashing fails. An empty result is
// therefore not a digest, and currentSidecarByteHashSnapshot turns it into no answer.
QByteArray sha256(const QByteArray& bytes)
{
    CryptoLibrary::prepare();
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        return {};
    return digest;
}

// Sole owner of a descriptor. Copying is deleted because a second close could hit a number that
// had since been reused for another file. A negative value is accepted, so the result of
// openRegular can be wrapped before it is checked.
class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for reading without blocking on a pipe or device.
int openRegular(const QString& path, struct stat& status)
{
    // Without O_NONBLOCK, opening a pipe for reading would wait for a writer. O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    // The type is checked on the open descriptor, not on the path, so the file that passes is the
    // one that gets read. It also fills the caller's status.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole file, refusing anything larger than a sidecar can sensibly be.
std::optional<QByteArray> readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt a read before it delivers data; that read is repeated, while
        // other errors discard what was gathered.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // Checked before appending and on every block, so the limit holds even when the file grows
        // after its size was looked up.
        if (bytes.size() + n > maxSidecarBytes)
            return std::nullopt;
        bytes.append(buffer, n);
    }
}

// A dangling symbolic link counts as missing, as does any path that stat cannot reach.
bool existsFollowingLinks(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

std::optional<XmpMetadata> parseSidecarXMP(const QByteArray& bytes)
{
    // Entity declarations are never handed to the parser (they can expand without bound), and
    // the toolkit reads empty input as an empty packet, which a zero-byte file is not.
    if (bytes.isEmpty() || bytes.contains("<!DOCTYPE") || bytes.contains("<!ENTITY"))
        return std::nullopt;

    // The toolkit also reads XML without any XMP in it as an empty tree: only a tree with
    // properties counts as a reading, and an empty packet must prove itself by its structure.
    if (auto whole = XmpMetadata::decode(bytes); whole && !whole->isEmpty())
        return whole;
    // Second attempt, for a packet surrounded by other bytes: decode from the opening tag through
    // the end of the closing one. With the start at 10 and the closing tag at 200, the slice is
    // 200 + 12 - 10 = 202 bytes. The comparison below keeps that length positive.
    const qsizetype start = bytes.indexOf("<x:xmpmeta");
    const QByteArray closing = QByteArrayLiteral("</x:xmpmeta>");
    const qsizetype end = bytes.indexOf(closing);
    if (start >= 0 && end >= 0 && start < end + closing.size()) {
        if (auto slice =
                XmpMetadata::decode(QByteArrayView(bytes).sliced(start, end + closing.size() - start));
            slice && !slice->isEmpty())
            return slice;
    }
    if (EmptyXmpPacket::recognizes(bytes))
        return XmpMetadata();
    return std::nullopt;
}

// Accepts one optional sign followed by ASCII digits and nothing else: "-1" gives -1, while "3.0",
// " 3" and a lone "+" give no rating. The range is not limited to star values here.
std::optional<std::int64_t> parseRating(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QStringView digits(*text);
    bool negative = false;
    if (digits.front() == u'+' || digits.front() == u'-') {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests for overflow before multiplying. At 922337203685477580 a next digit of 7 still
        // fits, giving the largest 64-bit value, but 8 is refused. Negating the result later
        // cannot overflow either.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Keeps "no sidecar" apart from "a sidecar that cannot be used": only a missing file or a parent
// that is not a folder counts as absent. Any other failure is reported, so a caller does not take
// an existing file for a free place to write.
SidecarLoad loadSidecarState(const QString& photoPath)
{
    const QString path = SidecarFile::sidecarURL(photoPath);
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return SidecarLoad::absent();
        // No file can have that name here: there is nothing to read, and nothing could be written.
        if (errno == ENAMETOOLONG)
            return SidecarLoad::refused(XmpExportError::nameTooLong(path));
        return SidecarLoad::unreadable(path);
    }

    // Only a regular file of sensible size is read: never a folder, pipe or device.
    const FileDescriptor fd(openRegular(path, status));
    // The size now comes from the opened file, since openRegular overwrote the status of the first
    // lookup. An oversized file is turned away before any of it is read.
    if (fd.get() < 0 || status.st_size > maxSidecarBytes)
        return SidecarLoad::unreadable(path);
    auto bytes = readToEnd(fd.get());
    if (!bytes)
        return SidecarLoad::unreadable(path);
    // Runs before parsing, so a sidecar that redefines a standard prefix is reported with that
    // prefix instead of being read under the wrong meaning.
    if (const auto prefix =
            imageio::reboundStandardPrefix(std::string_view(bytes->constData(), bytes->size())))
        return SidecarLoad::refused(XmpExportError::redefinedPrefix(path, QString::fromStdString(*prefix)));
    auto parsed = parseSidecarXMP(*bytes);
    if (!parsed)
        return SidecarLoad::unreadable(path);

    SidecarSnapshot snapshot;
    snapshot.mtimeMs = SidecarFile::mtimeMsOrNil(path);
    // If the path can no longer be examined, the number of bytes actually read stands in for the
    // size.
    snapshot.size = fileSizeOrNil(path).value_or(bytes->size());
    snapshot.rating = parseRating(parsed->stringValue(u"xmp:Rating"));
    if (const auto label = parsed->stringValue(u"xmp:Label"))
        snapshot.label = labelColorFromRaw(*label);
    const XmpPickFlag::Flags flags = XmpPickFlag::read(*parsed);
    snapshot.pick = flags.pick;
    snapshot.ownedPick = flags.owned;
    const bool guarded = sidecarNeedsByteHashGuard(path);
    snapshot.resolvedPath = Scanner::canonicalPath(path);
    // The presence of a hash is what makes sidecarChangedSinceSnapshot compare bytes later, so it
    // is set only where the file system calls for it.
    if (guarded)
        snapshot.contentHash = sha256(*bytes);
    // The bytes and the tree are moved out last, because the hash, rating, label and flags above
    // are taken from them.
    snapshot.data = std::move(*bytes);
    snapshot.parsed = std::make_shared<const XmpMetadata>(std::move(*parsed));
    return SidecarLoad::loaded(std::move(snapshot));
}

// A missing sidecar is a success holding an empty optional; an unreadable one is an error. Callers
// must check both levels before using the snapshot.
std::expected<std::optional<SidecarSnapshot>, XmpExportError> loadSidecarSnapshot(const QString& photoPath)
{
    SidecarLoad load = loadSidecarState(photoPath);
    switch (load.state) {
    case SidecarLoad::State::loaded:
        return std::move(load.snapshot);
    case SidecarLoad::State::unreadable:
        return std::unexpected(load.error());
    case SidecarLoad::State::absent:
        break;
    }
    return std::optional<SidecarSnapshot>();
}

// Drops the reason for a failed load, for callers that need only the data.
std::optional<SidecarSnapshot> loadSidecarSnapshotIfPossible(const QString& photoPath)
{
    SidecarLoad load = loadSidecarState(photoPath);
    return std::move(load.snapshot);
}

// Two empty values can mean that no snapshot was available or that the sidecar has neither a
// usable rating nor a label.
std::pair<std::optional<std::int64_t>, std::optional<LabelColor>>
readSidecarRatingLabel(const QString& photoPath)
{
    const auto snapshot = loadSidecarSnapshotIfPossible(photoPath);
    if (!snapshot)
        return {};
    return {snapshot->rating, snapshot->label};
}

std::optional<double> sidecarMtimeMs(const QString& photoPath)
{
    return SidecarFile::mtimeMsOrNil(SidecarFile::sidecarURL(photoPath));
}

std::optional<std::int64_t> fileSizeOrNil(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

// An empty function brings back the real lookup through statfsTypeName.
void setFileSystemTypeNameProvider(std::function<std::optional<QString>(const QString&)> provider)
{
    const std::lock_guard guard(hookMutex());
    fileSystemTypeProvider() = std::move(provider);
}

// Decides whether time and size are enough to notice a change. Only "apfs" and "hfs", in any
// letter case, do without the hash; every other name requires it.
bool sidecarNeedsByteHashGuard(const QString& sidecarPath)
{
    std::function<std::optional<QString>(const QString&)> provider;
    {
        const std::lock_guard guard(hookMutex());
        provider = fileSystemTypeProvider();
    }
    const auto name = provider ? provider(sidecarPath) : statfsTypeName(sidecarPath);
    if (!name)
        return true; // in doubt, compare the bytes
    const QString lower = name->toLower();
    return lower != u"apfs" && lower != u"hfs";
}

// Hashes the file and names the path it was really opened at, as one consistent pair. The
// descriptor stays open throughout, so the path, the identity check and the bytes all refer to the
// same file; any failed step gives no answer.
std::optional<std::pair<QString, QByteArray>> currentSidecarByteHashSnapshot(const QString& sidecarPath)
{
    struct stat opened {};
    const FileDescriptor fd(openRegular(sidecarPath, opened));
    if (fd.get() < 0)
        return std::nullopt;
    // The path of what was opened, then the path once more: a swap in between is a change.
    char resolved[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd.get());
    // readlink adds no terminating zero, so the returned length is carried along and used when the
    // path is decoded.
    const ssize_t length = ::readlink(link.constData(), resolved, sizeof resolved - 1);
    if (length <= 0)
        return std::nullopt;
    struct stat again {};
    // Equal device and inode numbers show that the path still leads to the opened file. An editor
    // that saves by renaming a new file into place changes the inode and is caught here.
    if (::stat(QFile::encodeName(sidecarPath).constData(), &again) != 0 || !S_ISREG(again.st_mode) ||
        again.st_dev != opened.st_dev || again.st_ino != opened.st_ino)
        return std::nullopt;
    const auto bytes = readToEnd(fd.get());
    if (!bytes)
        return std::nullopt;
    const QByteArray digest = sha256(*bytes);
    if (digest.isEmpty())
        return std::nullopt;
    return std::pair{QFile::decodeName(QByteArray(resolved, length)), digest};
}

// Goes from cheap to costly: existence, then time and size, then the hash. Whatever cannot be
// established counts as changed, so doubt does not lead to an overwrite. Without a snapshot, any
// file now at the path is a change.
bool sidecarChangedSinceSnapshot(const std::optional<SidecarSnapshot>& snapshot, const QString& sidecarPath)
{
    if (!snapshot)
        return existsFollowingLinks(sidecarPath);
    // A hash without a resolved path leaves half of the final comparison impossible.
    if (snapshot->contentHash && !snapshot->resolvedPath)
        return true;
    const auto mtime = SidecarFile::mtimeMsOrNil(sidecarPath);
    const auto size = fileSizeOrNil(sidecarPath);
    // The existence test is needed besides the other two: a missing time or size equals another
    // missing one, so a vanished file could otherwise look unchanged.
    if (mtime != snapshot->mtimeMs || size != snapshot->size || !existsFollowingLinks(sidecarPath))
        return true;
    if (!snapshot->contentHash)
        return false;
    const auto current = currentSidecarByteHashSnapshot(sidecarPath);
    // The path is compared as well as the digest, so a link redirected to another file with
    // identical bytes still counts as a change.
    return !current || current->first != *snapshot->resolvedPath || current->second != *snapshot->contentHash;
}

// No time means forget the entry. The path string itself is the key, so lookups must use the same
// spelling.
void setLockedLastWrite(const QString& sidecarPath, std::optional<double> mtimeMs)
{
    const std::lock_guard guard(lock());
    if (mtimeMs)
        lastWriteMtimeMs().insert(sidecarPath, *mtimeMs);
    else
        lastWriteMtimeMs().remove(sidecarPath);
}

std::optional<double> lockedLastWrite(const QString& sidecarPath)
{
    const std::lock_guard guard(lock());
    const auto it = lastWriteMtimeMs().constFind(sidecarPath);
    if (it == lastWriteMtimeMs().constEnd())
        return std::nullopt;
    return *it;
}

void setBeforeChangeCheckHook(std::function<void(const QString&)> hook)
{
    const std::lock_guard guard(hookMutex());
    beforeChangeCheckHook() = std::move(hook);
}

namespace detail {
// Works on a copy taken under the mutex, so the hook runs unlocked and may replace itself. With
// none installed this does nothing.
void runBeforeChangeCheckHook(const QString& sidecarPath)
{
    std::function<void(const QString&)> hook;
    {
        const std::lock_guard guard(hookMutex());
        hook = beforeChangeCheckHook();
    }
    if (hook)
        hook(sidecarPath);
}
} // namespace detail

} // namespace tarvo::XmpExport
