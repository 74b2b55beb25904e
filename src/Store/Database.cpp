// The connection itself: opening, the schema-writer function, statements, binds and errors.
#include "Store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace tarvo {

// ---------------------------------------------------------------- Statement

Statement::~Statement()
{
    if (statement_)
        sqlite3_finalize(statement_);
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (statement_)
            sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

int Statement::step()
{
    return sqlite3_step(statement_);
}

void Statement::rearm()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// ---------------------------------------------------------------- opening

namespace {

void schemaWriterVersion(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int(context, Database::supportedSchemaVersion);
}

// Creates a missing catalogue owner-only without following a symbolic link in its name, so the
// file (and the WAL and shared-memory files SQLite derives from its mode) is never readable by
// others. An existing file is left as it is; the no-follow open refuses a link.
std::optional<QString> precreateCatalogue(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno == EEXIST)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

// SQLite's no-follow open refuses a symbolic link anywhere in the path; resolving the folder
// first allows links above the catalogue (a linked home folder) while the file's own name may
// still not be one.
std::expected<QByteArray, QString> noFollowOpenPath(const QString& path)
{
    const QFileInfo info(path);
    std::unique_ptr<char, decltype(&std::free)> folder(
        ::realpath(QFile::encodeName(info.absolutePath()).constData(), nullptr), &std::free);
    if (!folder)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray out(folder.get());
    if (!out.endsWith('/'))
        out += '/';
    return out + QFile::encodeName(info.fileName());
}

} // namespace

int Database::registerSchemaWriterFunction(sqlite3* connection)
{
    return sqlite3_create_function_v2(connection, "tarvo_schema_writer_version", 0,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      &schemaWriterVersion, nullptr, nullptr, nullptr);
}

std::expected<std::shared_ptr<Database>, DatabaseError> Database::open(const std::optional<QString>& path)
{
    return open(path, openPatience, {});
}

std::expected<std::shared_ptr<Database>, DatabaseError>
Database::open(const std::optional<QString>& path, std::chrono::milliseconds patience,
               std::function<void(bool waiting)> busyWaitObserver)
{
    std::shared_ptr<Database> db(new Database());
    const QString pathText = path ? *path : QStringLiteral(":memory:");
    const auto openError = [&](const QString& message) {
        return DatabaseError::openFailed(QStringLiteral("sqlite3_open(") + pathText + QStringLiteral("): ") +
                                         message);
    };

    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    QByteArray encoded(":memory:");
    if (path) {
        if (auto damage = damageInCatalogueFile(*path))
            return std::unexpected(openError(*damage + QStringLiteral("; it was left as it is")));
        if (auto failure = precreateCatalogue(*path))
            return std::unexpected(openError(*failure));
        auto resolved = noFollowOpenPath(*path);
        if (!resolved)
            return std::unexpected(openError(resolved.error()));
        encoded = *resolved;
        flags |= SQLITE_OPEN_NOFOLLOW;
    }
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(encoded.constData(), &connection, flags, nullptr) != SQLITE_OK) {
        const QString message =
            connection ? QString::fromUtf8(sqlite3_errmsg(connection)) : QStringLiteral("open failed");
        sqlite3_close(connection);
        return std::unexpected(openError(message));
    }
    // Until the catalogue is known sound and migrated, closing the connection must not fold the
    // write-ahead log into the file (nor delete the log, which only a fold allows).
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A catalogue that SQLite could open only for reading (on a read-only drive or mount) would
    // refuse every decision: it counts as not opened.
    if (sqlite3_db_readonly(connection, "main") == 1) {
        sqlite3_close(connection);
        return std::unexpected(openError(QStringLiteral("the catalogue can only be read here")));
    }
    db->handle_ = connection;
    db->storeURL_ = path;
    if (path)
        db->openFile_ = noteFileOpen(encoded);

    // From here a failure closes the connection once, through the destructor.
    if (registerSchemaWriterFunction(connection) != SQLITE_OK)
        return std::unexpected(db->dbError(QStringLiteral("register schema writer version function")));
    // The wait is told only while the open runs; whoever keeps the catalogue sets its own.
    db->setBusyWaitObserver(std::move(busyWaitObserver));
    const auto damage =
        db->checkAndMigrateWaitingOutBusy(path ? std::optional(encoded) : std::nullopt, patience);
    db->setBusyWaitObserver({});
    if (!damage)
        return std::unexpected(damage.error());
    if (*damage)
        return std::unexpected(openError(**damage + QStringLiteral("; it was left as it is")));
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return db;
}

std::expected<std::optional<QString>, DatabaseError>
Database::checkAndMigrateWaitingOutBusy(const std::optional<QByteArray>& noFollowPath,
                                        std::chrono::milliseconds patience)
{
    // Another program holds the file only for moments as it opens and closes it: the last of its
    // connections to close folds the log into the file, and the first after a crash rebuilds the
    // log's index. Once this connection has read the catalogue, its shared lock keeps both from
    // happening while it is open. Each step below is safe to run again: the quick check only
    // reads, the migration is one transaction rolled back on failure, and the alignment clears
    // only what it would clear anyway.
    constexpr std::chrono::milliseconds firstRetryDelay{10};
    constexpr std::chrono::milliseconds longestRetryDelay{500};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::optional<BusyWait> waiting;
    for (auto delay = firstRetryDelay;; delay = std::min(delay * 2, longestRetryDelay)) {
        auto checked = guarded([&]() -> std::optional<QString> {
            if (auto damage = quickCheckDamage(noFollowPath))
                return damage;
            migrate();
            alignStoredAnalysisBody();
            return std::nullopt;
        });
        if (checked || !checked.error().isBusy())
            return checked;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::unexpected(DatabaseError::statementFailed(
                QStringLiteral("another program still held the catalogue after %1 s of waiting for it: ")
                        .arg(static_cast<double>(patience.count()) / 1000.0) +
                    checked.error().what(),
                SQLITE_BUSY));
        if (!waiting)
            waiting.emplace(*this);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(delay, deadline - now));
    }
}

Database::~Database()
{
    if (handle_)
        sqlite3_close(handle_);
    if (openFile_)
        noteFileClosed(*openFile_);
}

// ---------------------------------------------------------------- statements

DatabaseError Database::dbError(const QString& context) const
{
    const QString message = handle_ ? QString::fromUtf8(sqlite3_errmsg(handle_)) : context;
    return DatabaseError::statementFailed(context + QStringLiteral(": ") + message,
                                          handle_ ? sqlite3_extended_errcode(handle_) : 0);
}

void Database::fail(const QString& context) const
{
    throw dbError(context);
}

void Database::execOrThrow(const QByteArray& sql)
{
    char* errorText = nullptr;
    if (sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, &errorText) != SQLITE_OK) {
        const QString context = errorText ? QString::fromUtf8(errorText) : QStringLiteral("exec failed");
        sqlite3_free(errorText);
        fail(context);
    }
}

Statement Database::prepareOrThrow(const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(QStringLiteral("prepare failed for: ") + QString::fromUtf8(sql));
    }
    return Statement(statement);
}

void Database::stepDone(Statement& statement, const char* context)
{
    if (statement.step() != SQLITE_DONE)
        fail(QString::fromUtf8(context));
}

void Database::rollbackQuietly()
{
    sqlite3_exec(handle_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

std::expected<Database::WriteTransaction, DatabaseError> Database::beginWrite()
{
    std::unique_lock lock(lock_);
    if (auto begun = exec("BEGIN IMMEDIATE TRANSACTION;"); !begun)
        return std::unexpected(begun.error());
    return WriteTransaction(*this, std::move(lock));
}

Database::WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : database_(other.database_), lock_(std::move(other.lock_)), open_(std::exchange(other.open_, false))
{
}

Database::WriteTransaction::~WriteTransaction()
{
    rollback();
}

std::expected<void, DatabaseError> Database::WriteTransaction::commit()
{
    if (!open_)
        return std::unexpected(
            DatabaseError::statementFailed(QStringLiteral("commit: the transaction has ended")));
    auto committed = database_->exec("COMMIT;");
    // A failed COMMIT can leave the transaction open (a busy catalogue); it ends here all the same.
    if (committed)
        open_ = false;
    else
        rollback();
    return committed;
}

void Database::WriteTransaction::rollback()
{
    if (std::exchange(open_, false) && sqlite3_get_autocommit(database_->handle_) == 0)
        database_->rollbackQuietly();
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(handle_);
}

std::expected<Database::LogFold, DatabaseError>
Database::checkpointWriteAheadLog(std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto wait = std::chrono::milliseconds(5);
    for (;;) {
        // The lock is taken for one try at a time, so the waits between tries hold up nobody.
        auto tried = guarded([&] {
            int logFrames = -1;
            int foldedFrames = -1;
            const int result = sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                         &logFrames, &foldedFrames);
            // Busy: a reader holds frames it may still need, or the log itself; whatever it does
            // not hold was folded all the same.
            if (result != SQLITE_OK && result != SQLITE_BUSY)
                fail(QStringLiteral("checkpoint write-ahead log"));
            return LogFold{result == SQLITE_OK || (logFrames >= 0 && logFrames == foldedFrames),
                           result == SQLITE_OK};
        });
        if (!tried || tried->logIsEmpty || std::chrono::steady_clock::now() + wait > deadline)
            return tried;
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, std::chrono::milliseconds(100));
    }
}

Database::BusyWait::BusyWait(Database& database) : database_(database)
{
    // Told under the lock, so that a begin and an end from two threads reach the observer in the
    // order they happened.
    const std::lock_guard guard(database_.busyWaitLock_);
    if (database_.busyWaits_++ == 0 && database_.busyWaitObserver_)
        database_.busyWaitObserver_(true);
}

Database::BusyWait::~BusyWait()
{
    const std::lock_guard guard(database_.busyWaitLock_);
    if (--database_.busyWaits_ == 0 && database_.busyWaitObserver_)
        database_.busyWaitObserver_(false);
}

void Database::setBusyWaitObserver(std::function<void(bool waiting)> observer)
{
    const std::lock_guard guard(busyWaitLock_);
    busyWaitObserver_ = std::move(observer);
}

std::expected<void, DatabaseError> Database::exec(const QByteArray& sql)
{
    return guarded([&] { execOrThrow(sql); });
}

std::expected<Statement, DatabaseError> Database::prepare(const QByteArray& sql)
{
    return guarded([&] { return prepareOrThrow(sql); });
}

void Database::bindText(sqlite3_stmt* statement, int index, const std::optional<QString>& value)
{
    if (!value) {
        sqlite3_bind_null(statement, index);
        return;
    }
    const QByteArray utf8 = value->toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Database::bindInt(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value)
{
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

void Database::bindDouble(sqlite3_stmt* statement, int index, double value)
{
    sqlite3_bind_double(statement, index, value);
}

void Database::bindBlob(sqlite3_stmt* statement, int index, const QByteArray& value)
{
    if (value.isEmpty())
        sqlite3_bind_zeroblob(statement, index, 0);
    else
        sqlite3_bind_blob(statement, index, value.constData(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
}

std::optional<QString> Database::columnText(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

std::optional<std::int64_t> Database::columnInt(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

std::optional<double> Database::columnDouble(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(statement, column);
}

} // namespace tarvo
