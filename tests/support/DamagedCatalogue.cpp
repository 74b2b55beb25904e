/*
 * Builds a catalogue with the application's own Database, copies its files while it is still open,
 * and supplies functions that damage the main file of such a copy. The helpers for checking the
 * outcome read the ratings through a separate connection or the raw bytes of the files, so a test
 * can tell whether the catalogue was recovered or left untouched.
 */
#include "support/DamagedCatalogue.h"

#include "Store/Database.h"
#include "support/CatalogueReads.h"
#include "support/Photos.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace tarvo::test {

namespace {

// The empty suffix stands for the main file, so loops over this list handle it first, then the
// log, then the shared memory.
const QStringList companions{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

bool resize(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.resize(size);
}

} // namespace

bool writeCatalogueWithLog(const QString& path, const QByteArray& extraSql)
{
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("cull.sqlite"));
    auto opened = Database::open(source);
    if (!opened)
        return false;
    // The database stays open until the function returns. Closing the last connection would move
    // the log into the main file and delete both companions before they were copied.
    Database& db = **opened;
    QList<Asset> photos;
    for (int i = 0; i < 10; ++i)
        photos.append(photo(QStringLiteral("/shoot"), QStringLiteral("DSC_%1.NEF").arg(i)));
    if (!db.upsert(photos))
        return false;
    // Photos 0 to 9 get the ratings 1, 2, 3, 4, 5, 1, 2, 3, 4, 5. None gets 0, so decisionsIn()
    // counts all ten when nothing is lost.
    for (int i = 0; i < photos.size(); ++i)
        if (!db.setCulling(photos.at(i).id, i % 5 + 1, std::nullopt, Pick::none, true))
            return false;
    if (!extraSql.isEmpty() && !db.exec(extraSql))
        return false;
    // A read after the writes, as the running application makes them, so that the copied index
    // of the log is current.
    if (!db.recentFolders(1))
        return false;
    for (const QString& suffix : companions) {
        // QFile::copy() does not overwrite, so a file left from an earlier call has to go first.
        QFile::remove(path + suffix);
        if (!QFile::copy(source + suffix, path + suffix))
            return false;
    }
    return true;
}

int decisionsIn(const QString& path)
{
    return static_cast<int>(
        catalogueNumber(path, "SELECT COUNT(*) FROM assets WHERE rating > 0;").value_or(-1));
}

const QList<CatalogueDamage>& catalogueDamages()
{
    static const QList<CatalogueDamage> damages{
        {"cut to half its size", [](const QString& path) { return resize(path, QFile(path).size() / 2); }},
        {"overwritten with random bytes",
         [](const QString& path) {
             QFile file(path);
             // The size is taken before the file is opened, because Truncate empties it.
             const qint64 size = file.size();
             QByteArray noise(size, Qt::Uninitialized);
             // The fixed seed gives the same bytes on every run, so a failure can be repeated.
             QRandomGenerator generator(60);
             for (char& byte : noise)
                 byte = static_cast<char>(generator.bounded(256));
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(noise) == size;
         }},
        {"emptied beside its log", [](const QString& path) { return resize(path, 0); }},
        // Whole pages of the right size and a sound header: only SQLite's quick check finds it.
        {"every page but the first overwritten",
         [](const QString& path) {
             QFile file(path);
             // The first 4096 bytes, the page with the header, are kept: of a 40960 byte file,
             // 36864 bytes are overwritten. A file of one page or less leaves nothing to damage
             // and reports false.
             const qint64 rest = file.size() - 4096;
             return rest > 0 && file.open(QIODevice::ReadWrite) && file.seek(4096) &&
                    file.write(QByteArray(rest, '\x5a')) == rest;
         },
         "quick check"},
    };
    return damages;
}

QList<QByteArray> catalogueFileBytes(const QString& path)
{
    QList<QByteArray> bytes;
    for (const QString& suffix : companions) {
        QFile file(path + suffix);
        bytes.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing"));
    }
    return bytes;
}

} // namespace tarvo::test
