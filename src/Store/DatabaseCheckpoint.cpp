// The copy of a catalogue left beside it before the version-6 migration first changes it:
// made with the online backup into an exclusively created temporary file, stamped with the
// identity and content fingerprint of its source, validated, then published by a hard link so
// that a checkpoint is either complete and verified or absent.
#include "Store/Database.h"

#include "Platform/CryptoLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

namespace {

// Used both as an SQL identifier in the metadata statements and as a bound value in the
// fingerprint query, so creating, reading and skipping the table agree on one name.
constexpr char metadataTable[] = "__tarvo_pre_v6_checkpoint_metadata";

// The single exit for failures here: it throws, so code after a failed check can rely on the
// checked condition, and the guards on the stack release statements, connections and the temporary
// name.
[[noreturn]] void checkpointFail(const QString& message)
{
    throw DatabaseError(IdentityDatabaseError::checkpointFailed(message));
}

QString errnoSuffix(int error)
{
    return QStringLiteral(" (errno %1)").arg(error);
}

// Read this straight after the failing call, because a later SQLite call on the same connection
// can replace the message.
QString sqliteMessage(sqlite3* connection)
{
    return QString::fromUtf8(sqlite3_errmsg(connection));
}

struct CheckpointSourceIdentity {
    QString path;
    // Device and inode name a file while it exists, but an inode number can be reused after
    // deletion. The birth time helps tell a replacement from the original.
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t birthSeconds = 0;
    std::int64_t birthNanoseconds = 0;
    std::int64_t fileSize = 0; // recorded, never compared
    std::int32_t userVersion = 0;
    std::int32_t schemaVersion = 0;
    // Covers the schema and the rows, so a change of content is noticed even when path, inode and
    // both version numbers stay the same.
    QString contentFingerprint;

    // Compares two readings of the live source. validateCheckpoint spells out its own comparison
    // against the stored row, so a new identity field has to be added in both places, and in the
    // metadata table's CREATE, INSERT and SELECT.
    bool sameSource(const CheckpointSourceIdentity& other) const
    {
        return path == other.path && device == other.device && inode == other.inode &&
               birthSeconds == other.birthSeconds && birthNanoseconds == other.birthNanoseconds &&
               userVersion == other.userVersion && schemaVersion == other.schemaVersion &&
               contentFingerprint == other.contentFingerprint;
    }
};

// A connection the checkpoint opens for itself, closed on every path.
struct Connection {
    sqlite3* handle = nullptr;
    Connection() = default;
    // Two copies would close the same handle twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }
    // Returns SQLite's result so that a caller can refuse to go on when closing fails, which a
    // destructor could not report. The handle is cleared, so the destructor's later call does
    // nothing and yields SQLITE_OK. Statements on the connection must be finalized first, or
    // sqlite3_close reports SQLITE_BUSY.
    int close()
    {
        const int result = handle ? sqlite3_close(handle) : SQLITE_OK;
        handle = nullptr;
        return result;
    }
};

// The resolved parent folder with the file's own name appended unresolved: links above the
// file resolve, and SQLite's no-follow open refuses a link in the file's own name.
QByteArray sqliteNoFollowPath(const QString& path)
{
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter. The
    // parent folder must exist, but the file itself need not. For example, if /link points to
    // /data, then /link/cat.db becomes /data/cat.db.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(parent).constData(), nullptr), &std::free);
    if (!resolved) {
        // Saved first because building the message could overwrite errno.
        const int error = errno;
        checkpointFail(QStringLiteral("cannot resolve checkpoint parent ") + parent + errnoSuffix(error));
    }
    QByteArray out(resolved.get());
    // The root folder already ends in a slash, so the separator is added only where it is missing.
    if (!out.endsWith('/'))
        out += '/';
    return out + QFile::encodeName(info.fileName());
}

// ---------------------------------------------------------------- fingerprint

class Sha256 {
public:
    // A context that cannot be allocated or started throws here, so a constructed object is ready
    // to take input.
    Sha256() : context_(newContext(), &EVP_MD_CTX_free)
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            checkpointFail(QStringLiteral("cannot start content fingerprint"));
    }
    void bytes(const void* data, std::size_t count) { EVP_DigestUpdate(context_.get(), data, count); }
    // Feeds eight bytes, least significant first, so the digest does not depend on the machine's
    // byte order. For example, 258 is hashed as 02 01 followed by six zero bytes, and -1 as eight
    // ff bytes.
    void integer(std::int64_t value)
    {
        unsigned char le[8];
        auto bits = static_cast<std::uint64_t>(value);
        for (unsigned char& byte : le) {
            byte = static_cast<unsigned char>(bits & 0xff);
            bits >>= 8;
        }
        bytes(le, sizeof le);
    }
    // The length goes in before the bytes so that neighbouring values cannot run together:
    // "ab","c" and "a","bc" would otherwise feed the same stream.
    void text(const QByteArray& utf8)
    {
        integer(utf8.size());
        bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    // Finalizes the digest, so call it once and add no input afterwards. The result is 64
    // lowercase hexadecimal digits.
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
    }

private:
    static EVP_MD_CTX* newContext()
    {
        // Runs before the context is created, since the constructor obtains its context through
        // this function.
        CryptoLibrary::prepare();
        return EVP_MD_CTX_new();
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

struct StatementGuard {
    sqlite3_stmt* statement = nullptr;
    // Finalizing a null statement is a harmless no-op, so the guard also covers a prepare that
    // failed.
    ~StatementGuard() { sqlite3_finalize(statement); }
};

QByteArray columnBytes(sqlite3_stmt* statement, int column)
{
    // The text call must come before the byte count, because it may convert the value to UTF-8 and
    // the count then describes the converted form. A NULL column yields an empty array.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QByteArray(text, sqlite3_column_bytes(statement, column)) : QByteArray();
}

// Hashes the logical content in two passes: first each schema entry, then the rows of each table
// found. Page layout, free pages and the metadata table stay out of it, so a stamped copy can have
// the same fingerprint as its source. Any change to the order or encoding below makes existing
// checkpoints fail validation.
QString fingerprint(sqlite3* connection)
{
    if (!connection)
        checkpointFail(QStringLiteral("cannot fingerprint a closed catalog"));
    Sha256 hash;
    std::vector<QByteArray> tables;
    {
        StatementGuard schema;
        if (sqlite3_prepare_v2(connection,
                               "SELECT type, name, tbl_name, COALESCE(sql, '')\n"
                               "FROM sqlite_master\n"
                               "WHERE name NOT LIKE 'sqlite_%' AND name <> ?1 AND tbl_name <> ?1\n"
                               "ORDER BY type, name;",
                               -1, &schema.statement, nullptr) != SQLITE_OK)
            checkpointFail(QStringLiteral("prepare source schema fingerprint"));
        // The one parameter fills both places in the query, leaving out the metadata table itself
        // and anything attached to it through tbl_name.
        sqlite3_bind_text(schema.statement, 1, metadataTable, -1, SQLITE_TRANSIENT);
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(schema.statement)) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column)
                hash.text(columnBytes(schema.statement, column));
            // Only tables contribute rows; indexes, views and triggers are covered by their SQL
            // text alone.
            if (columnBytes(schema.statement, 0) == "table")
                tables.push_back(columnBytes(schema.statement, 1));
        }
        // The loop also ends on an error, and accepting that would give a fingerprint of only part
        // of the schema.
        if (result != SQLITE_DONE)
            checkpointFail(QStringLiteral("read source schema fingerprint"));
    }
    // Byte order fixes the sequence in which tables are hashed, independently of any collation.
    std::sort(tables.begin(), tables.end());
    for (const QByteArray& table : tables) {
        const QString name = QString::fromUtf8(table);
        hash.text(table);
        // Doubling the quotes keeps any table name a single identifier: a"b is written as "a""b".
        // Table names cannot be bound as parameters.
        QByteArray quoted = table;
        quoted.replace("\"", "\"\"");
        StatementGuard rows;
        // Without an explicit order SQLite may return rows in any sequence, and equal tables could
        // then hash differently.
        const QByteArray sql = "SELECT * FROM \"" + quoted + "\" ORDER BY rowid;";
        if (sqlite3_prepare_v2(connection, sql.constData(), -1, &rows.statement, nullptr) != SQLITE_OK)
            checkpointFail(QStringLiteral("prepare row fingerprint for ") + name);
        const int columns = sqlite3_column_count(rows.statement);
        hash.integer(columns);
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(rows.statement)) == SQLITE_ROW) {
            // Marks the start of a row. Type codes and lengths are never negative, so the marker
            // cannot be mistaken for either. A one-column table holding the integer 7 gives column
            // count 1, marker -1, type 1, value 7.
            hash.integer(-1);
            for (int column = 0; column < columns; ++column) {
                // Read the type before fetching the value, since a fetch may convert it. Hashing
                // the type keeps the integer 1, the text '1' and the real 1.0 apart.
                const int type = sqlite3_column_type(rows.statement, column);
                hash.integer(type);
                switch (type) {
                case SQLITE_INTEGER:
                    hash.integer(sqlite3_column_int64(rows.statement, column));
                    break;
                case SQLITE_FLOAT: {
                    const double value = sqlite3_column_double(rows.statement, column);
                    // Hashes the exact bit pattern, avoiding the rounding that a conversion to
                    // text could bring. For example, 1.0 goes in as 0x3FF0000000000000.
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &value, sizeof bits);
                    hash.integer(static_cast<std::int64_t>(bits));
                    break;
                }
                case SQLITE_TEXT:
                case SQLITE_BLOB: {
                    const void* data =
                        type == SQLITE_TEXT
                            ? static_cast<const void*>(sqlite3_column_text(rows.statement, column))
                            : sqlite3_column_blob(rows.statement, column);
                    const int count = sqlite3_column_bytes(rows.statement, column);
                    // A zero-length blob legitimately comes back as a null pointer. Null with a
                    // nonzero count means the bytes could not be fetched.
                    if (count != 0 && !data)
                        checkpointFail(QStringLiteral("cannot read row fingerprint bytes for ") + name);
                    // The length is hashed even when it is zero, which keeps the boundary to the
                    // next column clear.
                    hash.integer(count);
                    if (count > 0)
                        hash.bytes(data, static_cast<std::size_t>(count));
                    break;
                }
                // NULL is represented by its type code alone, so it stays distinct from empty
                // text, which adds a length of zero.
                default:
                    break;
                }
            }
        }
        if (result != SQLITE_DONE)
            checkpointFail(QStringLiteral("read row fingerprint for ") + name);
    }
    return hash.hex();
}

// ---------------------------------------------------------------- identity and validation

// Reads one integer pragma; nullopt when it cannot be read.
std::optional<std::int32_t> pragmaInt(sqlite3* connection, const char* sql)
{
    StatementGuard statement;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement.statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    if (sqlite3_step(statement.statement) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int(statement.statement, 0);
}

// Queries the connection it is given for schema version and content but takes file facts from the
// path, so both must refer to the same catalogue. The fingerprint reads every row of the user
// tables, which makes each call as costly as a full scan.
CheckpointSourceIdentity sourceIdentity(const std::optional<QString>& storeURL, sqlite3* connection,
                                        std::int32_t userVersion)
{
    if (!storeURL)
        checkpointFail(QStringLiteral("in-memory catalog has no source identity"));
    CheckpointSourceIdentity identity;
    // Cleaning is purely textual: /data/./cat.db becomes /data/cat.db, but links are not resolved.
    // The same file reached through another link therefore counts as a different path.
    identity.path = QDir::cleanPath(QFileInfo(*storeURL).absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(identity.path);
    struct stat st {};
    if (::stat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        checkpointFail(QStringLiteral("source catalog is not a regular file: ") + identity.path);
    identity.device = static_cast<std::int64_t>(st.st_dev);
    identity.inode = static_cast<std::int64_t>(st.st_ino);
    identity.fileSize = static_cast<std::int64_t>(st.st_size);
    // Only a true birth time identifies the file across attempts; the change time moves with
    // every write and would make a checkpoint left by a failed attempt block later migrations.
    struct statx stx {};
    // Where the filesystem reports no birth time, both fields stay zero and compare equal on later
    // attempts, leaving the other fields to identify the file.
    if (::statx(AT_FDCWD, encoded.constData(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
        identity.birthSeconds = stx.stx_btime.tv_sec;
        identity.birthNanoseconds = stx.stx_btime.tv_nsec;
    }
    identity.userVersion = userVersion;
    const auto schemaVersion = pragmaInt(connection, "PRAGMA schema_version;");
    if (!schemaVersion)
        checkpointFail(QStringLiteral("cannot read source schema_version"));
    identity.schemaVersion = *schemaVersion;
    identity.contentFingerprint = fingerprint(connection);
    return identity;
}

// The result is not returned, so callers must check both the handle and sqlite3_errcode. A failed
// open can still leave a handle that holds the error and needs closing, which Connection does.
void openNoFollow(Connection& connection, const QByteArray& path, int flags)
{
    sqlite3_open_v2(path.constData(), &connection.handle, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
}

// Returns normally only if the file at path is an intact copy of the expected source. It serves
// for a checkpoint found in place, for the temporary file before publishing and for one published
// by another process. The version and metadata checks come first, so an obvious mismatch is
// refused before the full scan.
void validateCheckpoint(const QString& path, const CheckpointSourceIdentity& expected)
{
    Connection checkpoint;
    openNoFollow(checkpoint, sqliteNoFollowPath(path), SQLITE_OPEN_READONLY);
    if (!checkpoint.handle || sqlite3_errcode(checkpoint.handle) != SQLITE_OK)
        checkpointFail(QStringLiteral("cannot open existing checkpoint read-only"));
    const auto version = pragmaInt(checkpoint.handle, "PRAGMA user_version;");
    if (!version)
        checkpointFail(QStringLiteral("cannot read checkpoint user_version"));
    // The copy must predate the supported schema as well as match its source, so an already
    // migrated catalogue cannot pass as a checkpoint.
    if (*version >= Database::supportedSchemaVersion || *version != expected.userVersion)
        checkpointFail(QStringLiteral("checkpoint user_version v%1 does not match source v%2")
                           .arg(*version)
                           .arg(expected.userVersion));

    CheckpointSourceIdentity stored;
    {
        StatementGuard read;
        const QByteArray sql =
            QByteArray(
                "SELECT source_path, source_device, source_inode, source_birth_sec, source_birth_nsec,\n"
                "       source_file_size, source_user_version, source_schema_version,\n"
                "       source_content_fingerprint\nFROM ") +
            metadataTable + " WHERE singleton = 1;";
        // The order matters: stepping needs a prepared statement, and the column checks need a
        // row. A database without the metadata table already fails at prepare.
        if (sqlite3_prepare_v2(checkpoint.handle, sql.constData(), -1, &read.statement, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(read.statement) != SQLITE_ROW ||
            sqlite3_column_type(read.statement, 0) == SQLITE_NULL ||
            sqlite3_column_type(read.statement, 8) == SQLITE_NULL)
            checkpointFail(QStringLiteral("checkpoint has no valid source-identity metadata"));
        stored.path = QString::fromUtf8(columnBytes(read.statement, 0));
        stored.device = sqlite3_column_int64(read.statement, 1);
        stored.inode = sqlite3_column_int64(read.statement, 2);
        stored.birthSeconds = sqlite3_column_int64(read.statement, 3);
        stored.birthNanoseconds = sqlite3_column_int64(read.statement, 4);
        stored.fileSize = sqlite3_column_int64(read.statement, 5);
        stored.userVersion = sqlite3_column_int(read.statement, 6);
        // This is the source's number as recorded. The copy's own schema_version is not compared,
        // because creating the metadata table changes it.
        stored.schemaVersion = sqlite3_column_int(read.statement, 7);
        stored.contentFingerprint = QString::fromUtf8(columnBytes(read.statement, 8));
    }
    if (stored.path != expected.path || stored.device != expected.device || stored.inode != expected.inode ||
        stored.birthSeconds != expected.birthSeconds ||
        stored.birthNanoseconds != expected.birthNanoseconds ||
        stored.schemaVersion != expected.schemaVersion || stored.userVersion != *version ||
        stored.contentFingerprint != expected.contentFingerprint)
        checkpointFail(QStringLiteral("existing checkpoint belongs to a different source catalog"));
    // The stored fingerprint only says what the copy should contain. Recomputing it from the
    // actual rows catches a file whose metadata matches but whose content does not.
    if (fingerprint(checkpoint.handle) != expected.contentFingerprint)
        checkpointFail(QStringLiteral("checkpoint content does not match its source catalog"));
    {
        // Covers structure that the row scan may not visit, such as index pages. A sound database
        // yields a single row reading "ok"; otherwise the first row describes a problem.
        StatementGuard check;
        if (sqlite3_prepare_v2(checkpoint.handle, "PRAGMA quick_check;", -1, &check.statement, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(check.statement) != SQLITE_ROW || columnBytes(check.statement, 0) != "ok")
            checkpointFail(QStringLiteral("checkpoint quick_check failed"));
    }
}

void writeSourceIdentity(const CheckpointSourceIdentity& identity, sqlite3* copy)
{
    // The backup also brings over a metadata table if the source has one, for instance after a
    // checkpoint was put back as the catalogue. Dropping it first lets CREATE succeed and removes
    // the old identity. The CHECK on the primary key limits the table to one row.
    const QByteArray script = QByteArray("DROP TABLE IF EXISTS ") + metadataTable + ";\nCREATE TABLE " +
                              metadataTable +
                              " (\n"
                              "  singleton          INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
                              "  source_path        TEXT NOT NULL,\n"
                              "  source_device      INTEGER NOT NULL,\n"
                              "  source_inode       INTEGER NOT NULL,\n"
                              "  source_birth_sec   INTEGER NOT NULL,\n"
                              "  source_birth_nsec  INTEGER NOT NULL,\n"
                              "  source_file_size   INTEGER NOT NULL,\n"
                              "  source_user_version INTEGER NOT NULL,\n"
                              "  source_schema_version INTEGER NOT NULL,\n"
                              "  source_content_fingerprint TEXT NOT NULL\n"
                              ");";
    if (sqlite3_exec(copy, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        checkpointFail(QStringLiteral("write source-identity schema: ") + sqliteMessage(copy));
    StatementGuard insert;
    // The singleton value is a literal, so ?1 belongs to the second column, source_path. Keep this
    // order in step with the bindings below.
    const QByteArray sql =
        QByteArray("INSERT INTO ") + metadataTable +
        " (\n"
        "  singleton, source_path, source_device, source_inode, source_birth_sec,\n"
        "  source_birth_nsec, source_file_size, source_user_version, source_schema_version,\n"
        "  source_content_fingerprint\n"
        ") VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";
    if (sqlite3_prepare_v2(copy, sql.constData(), -1, &insert.statement, nullptr) != SQLITE_OK)
        checkpointFail(QStringLiteral("prepare source-identity metadata"));
    Database::bindText(insert.statement, 1, identity.path);
    Database::bindInt(insert.statement, 2, identity.device);
    Database::bindInt(insert.statement, 3, identity.inode);
    Database::bindInt(insert.statement, 4, identity.birthSeconds);
    Database::bindInt(insert.statement, 5, identity.birthNanoseconds);
    Database::bindInt(insert.statement, 6, identity.fileSize);
    Database::bindInt(insert.statement, 7, identity.userVersion);
    Database::bindInt(insert.statement, 8, identity.schemaVersion);
    Database::bindText(insert.statement, 9, identity.contentFingerprint);
    if (sqlite3_step(insert.statement) != SQLITE_DONE)
        checkpointFail(QStringLiteral("write source-identity metadata: ") + sqliteMessage(copy));
}

// Copies all pages in one step, retrying a busy or locked source with short waits.
void backupAll(sqlite3* source, sqlite3* destination)
{
    // Errors from starting the backup are recorded on the destination connection, so the message
    // is taken from there.
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup)
        checkpointFail(QStringLiteral("sqlite backup init: ") + sqliteMessage(destination));
    int step = SQLITE_OK;
    for (int attempt = 1;; ++attempt) {
        // A page count of -1 asks for all remaining pages. Busy and locked are the only results
        // retried; success and other errors leave the loop at once.
        step = sqlite3_backup_step(backup, -1);
        if (step != SQLITE_BUSY && step != SQLITE_LOCKED)
            break;
        const int waitMs = 1 << (attempt - 1); // 1, 2, 4, 8, then 16 before giving up
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        if (attempt == 5)
            break;
    }
    // Must run after a failed step too, because it releases the backup object. It can return
    // SQLITE_OK when the step merely stayed busy, so both results are checked.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK)
        checkpointFail(QStringLiteral("sqlite backup step=%1 finish=%2: ").arg(step).arg(finish) +
                       sqliteMessage(destination));
}

} // namespace

// Appending to the full path keeps the checkpoint in the catalogue's folder: /data/cat.db gives
// /data/cat.db.pre-v6.
QString Database::preV6CheckpointURL(const QString& cataloguePath)
{
    return cataloguePath + QStringLiteral(".pre-v6");
}

// Turns the exception used internally into a returned error. A null connection takes the same
// route and comes back as an error too.
std::expected<QString, DatabaseError> Database::checkpointContentFingerprint(sqlite3* connection)
{
    try {
        return fingerprint(connection);
    } catch (const DatabaseError& error) {
        return std::unexpected(error);
    }
}

// Looks for one table and stops. Views alone do not count, nor do SQLite's internal tables.
bool Database::hasUserTables()
{
    Statement statement = prepareOrThrow(
        "SELECT 1 FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' LIMIT 1;");
    const int result = statement.step();
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    fail(QStringLiteral("inspect pre-v6 tables"));
}

// Call this before the migration's first change, with the catalogue's current user_version.
// In-memory and table-free catalogues are skipped. An existing checkpoint is validated and kept,
// never overwritten, so one that no longer matches the source stops the call with an error. A
// fresh checkpoint costs at least three full fingerprint scans: the source before and after
// copying, and the copy itself.
void Database::createPreV6CheckpointIfNeeded(std::int32_t currentVersion)
{
    if (!storeURL_ || !hasUserTables())
        return;
    const CheckpointSourceIdentity identity = sourceIdentity(storeURL_, handle_, currentVersion);
    const QString checkpointPath = preV6CheckpointURL(*storeURL_);
    const QByteArray checkpointEncoded = QFile::encodeName(checkpointPath);

    struct stat existing {};
    // lstat looks at the name itself, so a symbolic link, even a dangling one, counts as existing
    // and is refused as not being a regular file.
    if (::lstat(checkpointEncoded.constData(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            checkpointFail(QStringLiteral("existing checkpoint is not a regular file: ") + checkpointPath);
        validateCheckpoint(checkpointPath, identity);
        return;
    }
    if (const int error = errno; error != ENOENT)
        checkpointFail(QStringLiteral("cannot inspect ") + checkpointPath + errnoSuffix(error));

    // The temporary file shares the checkpoint's folder because a hard link cannot cross
    // filesystems. The UUID keeps simultaneous attempts from using the same name.
    const QString temporaryPath = checkpointPath + QStringLiteral(".pending-") +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray temporaryEncoded = QFile::encodeName(temporaryPath);
    // O_EXCL guarantees that this call created the file, and mode 0600 limits it to the owner. The
    // descriptor is closed before SQLite opens the file, as closing it later would drop the
    // process's POSIX locks on that file. SQLite treats the empty file as a new database.
    const int fd =
        ::open(temporaryEncoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        checkpointFail(QStringLiteral("exclusive create failed for ") + temporaryPath + errnoSuffix(error));
    }
    ::close(fd);

    // The temporary name goes away on every path; a published checkpoint keeps its own link.
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } removeTemporary{temporaryEncoded};

    // Declared after the unlink guard, so both connections are closed before the temporary name is
    // removed.
    Connection destination;
    Connection source;
    const int opened =
        sqlite3_open_v2(sqliteNoFollowPath(temporaryPath).constData(), &destination.handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (opened != SQLITE_OK || !destination.handle)
        checkpointFail(
            QStringLiteral("cannot open checkpoint destination (code %1): ").arg(opened) +
            (destination.handle ? sqliteMessage(destination.handle) : QStringLiteral("no SQLite handle")));
    registerSchemaWriterFunction(destination.handle);
    // The copy is read through a separate connection and so holds committed content. Uncommitted
    // changes on handle_ would enter the expected fingerprint but not the copy, and validation
    // would fail.
    openNoFollow(source, sqliteNoFollowPath(*storeURL_), SQLITE_OPEN_READONLY);
    if (!source.handle || sqlite3_errcode(source.handle) != SQLITE_OK)
        checkpointFail(QStringLiteral("cannot open locked checkpoint source"));
    registerSchemaWriterFunction(source.handle);

    backupAll(source.handle, destination.handle);
    source.close();
    // The copied header carries the source's journal mode. Leaving WAL mode puts everything in the
    // one file that the hard link publishes, with no companion files needed. This has to follow
    // the backup, which overwrites the header.
    if (sqlite3_exec(destination.handle, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        checkpointFail(QStringLiteral("normalize checkpoint journal mode: ") +
                       sqliteMessage(destination.handle));
    writeSourceIdentity(identity, destination.handle);
    // The copy must be closed successfully before it is reopened for validation and published.
    if (destination.close() != SQLITE_OK)
        checkpointFail(QStringLiteral("cannot close checkpoint destination"));

    // Measures the source again to catch a change during the copy. If another connection commits a
    // row after the first reading, the fingerprints differ and nothing is published.
    const CheckpointSourceIdentity after = sourceIdentity(storeURL_, handle_, readUserVersion());
    if (!after.sameSource(identity))
        checkpointFail(QStringLiteral("source catalog identity changed while checkpoint was created"));
    // Reopens the finished file read-only, so the final name is given only to something that has
    // passed the same checks as an existing checkpoint.
    validateCheckpoint(temporaryPath, identity);

    // Unlike rename, link fails with EEXIST instead of replacing an existing file. On success both
    // names refer to the same file, so removing the temporary one leaves the checkpoint in place.
    if (::link(temporaryEncoded.constData(), checkpointEncoded.constData()) != 0) {
        const int error = errno;
        if (error != EEXIST)
            checkpointFail(QStringLiteral("publish checkpoint failed for ") + checkpointPath +
                           errnoSuffix(error));
        // Another process published first: accept its checkpoint when it is valid.
        struct stat published {};
        if (::lstat(checkpointEncoded.constData(), &published) != 0 || !S_ISREG(published.st_mode))
            checkpointFail(QStringLiteral("concurrently published checkpoint is not a regular file"));
        // The other process's copy must match the identity measured here; a mismatch throws, just
        // as for a checkpoint found at the start.
        validateCheckpoint(checkpointPath, identity);
    }
}

} // namespace tarvo
