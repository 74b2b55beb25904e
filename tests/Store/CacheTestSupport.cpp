/*
 * Builds the catalogues, files and folders the cache tests run on, and turns a failed setup step
 * into a test failure. The manifest readers report an error and then return empty values, so the
 * calling test carries on. CacheFixture hands its catalogue to CacheSizeAccounting, which is
 * shared by the whole process, and TearDown takes it back so that the next test starts without it.
 */
#include "CacheTestSupport.h"

#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QUuid>

namespace tarvo::test {

std::shared_ptr<Database> memoryCatalogue()
{
    auto opened = Database::open(std::nullopt);
    if (!opened) {
        // ADD_FAILURE does not stop the test, so callers must check for the null pointer returned
        // below.
        ADD_FAILURE() << qPrintable(opened.error().what());
    }
    return opened ? *opened : nullptr;
}

void writeAssetFile(const QString& root, const QString& id, const QString& name, qint64 bytes,
                    std::optional<qint64> mtimeSeconds)
{
    const QString path = root + u'/' + id + u'/' + name;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(writeFile(path, QByteArray(bytes, 'x'))) << qPrintable(path);
    if (mtimeSeconds) {
        ASSERT_TRUE(setMtime(path, *mtimeSeconds));
    }
}

void execOn(Database& database, const QByteArray& sql)
{
    const auto result = database.exec(sql);
    ASSERT_TRUE(result.has_value()) << qPrintable(result.error().what());
}

Database::CacheManifestStats manifestOf(Database& database)
{
    const auto stats = database.cacheManifestStats();
    EXPECT_TRUE(stats.has_value());
    return stats.value_or(Database::CacheManifestStats{});
}

QList<Database::CacheManifestEntry> manifestRowsOf(Database& database)
{
    const auto rows = database.loadCacheManifestEntries();
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(QList<Database::CacheManifestEntry>{});
}

QString freshStoreRoot()
{
    // The static initialiser runs once per process, so later calls only empty the folder and never
    // configure the root again.
    static const QString root = [] {
        DerivativeStore::configureCacheRoot(CacheStatePaths::stateDerivativesRoot());
        return DerivativeStore::cacheRoot();
    }();
    if (CacheFileSystem::existsNoFollow(root)) {
        EXPECT_TRUE(CacheFileSystem::removeTree(root));
    }
    EXPECT_TRUE(QDir().mkpath(root));
    return root;
}

QString writeTemporaryDerivative(const QString& assetID, const QByteArray& bytes)
{
    // A new UUID in each name lets one asset have several temporary files at once.
    const QString path = DerivativeStore::directory(assetID) + QStringLiteral("/.tmp-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

void CacheFixture::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir().mkpath(root()));
    db = memoryCatalogue();
    ASSERT_TRUE(db);
    CacheSizeAccounting::setDatabase(db);
    CacheSizeAccounting::adoptEpoch(0);
}

void CacheFixture::TearDown()
{
    // The rebuild must be idle before the shared catalogue is withdrawn and before dir_ deletes
    // the folder.
    waitForRebuild();
    CacheSizeAccounting::setDatabase(nullptr);
    CacheSizeAccounting::adoptEpoch(0);
}

void CacheFixture::waitForRebuild() const
{
    // waitIdle takes seconds, so 30'000 ms becomes 30.0.
    EXPECT_TRUE(CacheManifestRebuildFlight::waitIdle(root(), backgroundDeadlineMs / 1000.0));
}

} // namespace tarvo::test
