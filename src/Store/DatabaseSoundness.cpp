// Whether the catalogue file is sound before anything is written to it. SQLite, given a damaged
// file with a write-ahead log beside it, folds the log into the damage and deletes it, and given
// an empty file beside a log, drops the log and starts a fresh catalogue: either way the decisions
// in the log are gone. So the file's own bytes are judged first, then SQLite's quick check, and a
// file found wanting is left exactly as it is, with its companions, for the user to rescue.
#include "Store/Database.h"

#include <QFile>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace tarvo {

namespace {

constexpr std::array<char, 16> headerMagic{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                           'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr qsizetype headerSize = 100;
constexpr std::int64_t walHeaderSize = 32; // a log that holds no frame is no more than its header

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

// The size of a regular file at `path`, not following a symbolic link; nothing when there is
// none (or it is something else).
std::optional<std::int64_t> regularFileSize(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// A file by device and inode, as the catalogue's connections note theirs.
using Key = std::pair<std::uint64_t, std::uint64_t>;

struct OpenFiles {
    std::mutex lock;
    std::multiset<Key> keys;
};

// Never destroyed: a connection held by work that ends after main returns still closes through it.
OpenFiles& openFiles()
{
    static OpenFiles* const registry = new OpenFiles;
    return *registry;
}

std::optional<Key> fileKey(const QByteArray& encodedPath)
{
    struct stat info {};
    if (::stat(encodedPath.constData(), &info) != 0)
        return std::nullopt;
    return Key(info.st_dev, info.st_ino);
}

} // namespace

std::optional<Database::FileKey> Database::noteFileOpen(const QByteArray& encodedPath)
{
    const auto key = fileKey(encodedPath);
    if (key) {
        OpenFiles& registry = openFiles();
        std::lock_guard guard(registry.lock);
        registry.keys.insert(*key);
    }
    return key;
}

void Database::noteFileClosed(const FileKey& key)
{
    OpenFiles& registry = openFiles();
    std::lock_guard guard(registry.lock);
    if (const auto found = registry.keys.find(key); found != registry.keys.end())
        registry.keys.erase(found);
}

bool Database::isFileOpenInProcess(const QByteArray& encodedPath)
{
    const auto key = fileKey(encodedPath);
    if (!key)
        return false;
    OpenFiles& registry = openFiles();
    std::lock_guard guard(registry.lock);
    return registry.keys.contains(*key);
}

std::optional<QString> Database::damageInCatalogueFile(const QString& path)
{
    const std::int64_t walSize = regularFileSize(path + QStringLiteral("-wal")).value_or(0);
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT && walSize > 0)
            return QStringLiteral("the catalogue file is missing beside a write-ahead log of %1 bytes")
                .arg(walSize);
        return std::nullopt; // a new catalogue, or a failure the open itself reports
    }
    if (!S_ISREG(info.st_mode))
        return std::nullopt; // a folder in its place, a link: the open refuses those as before
    const std::int64_t size = info.st_size;
    if (size == 0)
        return walSize > 0
                   ? std::optional<QString>(
                         QStringLiteral("the catalogue file is empty beside a write-ahead log of %1 bytes")
                             .arg(walSize))
                   : std::nullopt;

    // Beside one of our own connections the descriptor's close would drop that connection's
    // locks; SQLite's quick check then judges the file alone.
    if (isFileOpenInProcess(encoded))
        return std::nullopt;
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt; // unreadable: the open reports it
    std::array<unsigned char, headerSize> header{};
    qsizetype got = 0;
    while (got < headerSize) {
        const ssize_t n = ::read(fd, header.data() + got, static_cast<size_t>(headerSize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got < headerSize)
        return QStringLiteral("the catalogue file is too short to be one (%1 bytes)").arg(size);
    if (std::memcmp(header.data(), headerMagic.data(), headerMagic.size()) != 0)
        return QStringLiteral("the catalogue file does not begin with an SQLite header");
    std::int64_t pageSize = (std::int64_t(header[16]) << 8) | header[17];
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return QStringLiteral("the catalogue file's header names an impossible page size (%1)").arg(pageSize);
    if (size % pageSize != 0)
        return QStringLiteral("the catalogue file holds %1 bytes, not a whole number of %2-byte pages")
            .arg(size)
            .arg(pageSize);
    // The page count in the header is trustworthy only while its change counter matches. A log
    // with frames may still hold the pages a checkpoint cut short had not yet written, so then
    // the quick check judges instead.
    const std::int64_t pages = bigEndian32(&header[28]);
    const bool countValid = pages != 0 && bigEndian32(&header[24]) == bigEndian32(&header[92]);
    if (countValid && size < pages * pageSize && walSize <= walHeaderSize)
        return QStringLiteral("the catalogue file is cut short: %1 of its %2 bytes")
            .arg(size)
            .arg(pages * pageSize);
    return std::nullopt;
}

namespace {

// SQLite's quick check on `connection`: nothing when the catalogue is sound, why it is not, or
// the code that kept the check from running (the file could not be read, it is locked). Throws
// the unsupported-schema error for a sound catalogue of a newer version.
std::variant<std::monostate, QString, int> quickCheck(sqlite3* connection)
{
    sqlite3_stmt* prepared = nullptr;
    int result = sqlite3_prepare_v2(connection, "PRAGMA quick_check;", -1, &prepared, nullptr);
    Statement check(prepared);
    if (result == SQLITE_OK)
        result = check.step();
    if (result == SQLITE_ROW) {
        const QString verdict = Database::columnText(check, 0).value_or(QString());
        if (verdict == u"ok") {
            // A newer version's catalogue is refused here too, before the catalogue's own
            // connection reads it and leaves its marks in the shared memory.
            sqlite3_stmt* versionRead = nullptr;
            if (sqlite3_prepare_v2(connection, "PRAGMA user_version;", -1, &versionRead, nullptr) ==
                SQLITE_OK) {
                Statement version(versionRead);
                if (version.step() == SQLITE_ROW &&
                    sqlite3_column_int(version, 0) > Database::supportedSchemaVersion)
                    throw DatabaseError(IdentityDatabaseError::unsupportedSchema(
                        sqlite3_column_int(version, 0), Database::supportedSchemaVersion));
            }
            return std::monostate{};
        }
        return QStringLiteral("the catalogue is damaged (quick check: ") + verdict + u')';
    }
    const int code = sqlite3_errcode(connection);
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return QStringLiteral("the catalogue is damaged (quick check: ") +
               QString::fromUtf8(sqlite3_errmsg(connection)) + u')';
    return code;
}

} // namespace

std::optional<QString> Database::quickCheckDamage(const std::optional<QByteArray>& noFollowPath)
{
    // First through a read-only connection of its own that leaves the shared-memory file alone
    // too, so that a damaged catalogue keeps every byte of its three files. Where that cannot
    // read the file (no shared-memory file yet beside a log), the catalogue's own connection
    // checks, which may at most write the shared memory.
    if (noFollowPath) {
        const QByteArray uri = "file:" + noFollowPath->toPercentEncoding("/") + "?mode=ro&readonly_shm=1";
        sqlite3* reader = nullptr;
        const int opened = sqlite3_open_v2(
            uri.constData(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
        std::variant<std::monostate, QString, int> verdict = opened;
        try {
            if (opened == SQLITE_OK)
                verdict = quickCheck(reader);
        } catch (...) {
            sqlite3_close(reader);
            throw;
        }
        sqlite3_close(reader);
        if (std::holds_alternative<std::monostate>(verdict))
            return std::nullopt;
        if (const auto* damage = std::get_if<QString>(&verdict))
            return *damage;
    }
    const auto verdict = quickCheck(handle_);
    if (const auto* damage = std::get_if<QString>(&verdict))
        return *damage;
    if (std::holds_alternative<int>(verdict))
        fail(QStringLiteral("quick check")); // locked (the open asks again), out of memory: no judgement
    return std::nullopt;
}

} // namespace tarvo
