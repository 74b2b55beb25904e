// The shadow back-fill's runs over a real catalogue of real files on a trusted temporary volume.
#include "Identity/IdentityShadowBackfill.h"
#include "IdentityTestSupport.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <cerrno>
#include <limits>

using namespace tarvo;

namespace {

// Each test gets its own temporary tree and database. The stored mode is shadow, the mode run()
// also passes unless told otherwise; a failed check in SetUp keeps the test body from running.
class IdentityShadowBackfillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = *Database::open(std::nullopt);
        ASSERT_TRUE(db->setIdentityMode(IdentityMode::shadow));
        folder = tree.root + QStringLiteral("/photos");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The number is padded to four digits, so photo(7) is IMG_0007.jpg inside the test's folder.
    // Tests use this path again to derive a photo's catalogue ID.
    QString photo(int i) const
    {
        return folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    }

    // `count` photos catalogued as a scan finds them.
    void catalogue(int count)
    {
        // All files have 64 bytes and differ by their seed only, which repeats after 256 photos.
        // In the larger catalogues it is the path that keeps photos apart, not the content.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(test::writePattern(photo(i), 64, static_cast<char>(i)));
        const auto snapshot = Scanner::scanFolderSnapshot(folder);
        ASSERT_TRUE(snapshot);
        ASSERT_EQ(snapshot->assets.size(), count);
        ASSERT_TRUE(db->upsert(snapshot->assets));
    }

    // Reads the first column of the first row. A column without a value gives -1, which no count
    // can be.
    std::int64_t scalar(const QByteArray& sql)
    {
        auto statement = db->prepare(sql);
        EXPECT_EQ(statement->step(), SQLITE_ROW);
        return Database::columnInt(*statement, 0).value_or(-1);
    }

    // The result holds totals only, so run() works out the batch sizes from the order in which its
    // two callbacks were called.
    struct Run {
        IdentityShadowBackfillResult result;
        QList<int> batches; // candidates captured per batch
    };
    // One run with the standard capture, limits 64 and 512. `continueFor` calls of
    // `shouldContinue` answer true, the later ones false.
    Run run(int continueFor = std::numeric_limits<int>::max(), IdentityMode mode = IdentityMode::shadow)
    {
        // The run asks once before each batch and before and after each capture, so three
        // questions between two captures mean a new batch.
        QString events;
        const IdentityShadowBackfill::Capture standard =
            IdentityShadowBackfill::providerCapture(tree.options);
        const auto capture = [&](const IdentityBackfillCandidate& candidate) {
            // Noted before the real capture starts, so a candidate whose capture fails still
            // counts in its batch.
            events += u'x';
            return standard(candidate);
        };
        int asked = 0;
        const auto shouldContinue = [&] {
            events += u'c';
            // The counter goes up before the comparison: with continueFor = 2, calls one and two
            // answer true and call three is the first refusal.
            return ++asked <= continueFor;
        };
        const auto result = IdentityShadowBackfill::run(*db, mode, 64, 512, shouldContinue, capture, {});
        // The message is built only when the check fails, so error() is not reached on a result
        // that holds a value. After a failure the tests go on with an empty result.
        EXPECT_TRUE(result) << qPrintable(result.error().what());
        Run answer{result.value_or(IdentityShadowBackfillResult{}), {}};
        int questions = 0;
        // Batches of two and one give c c x c c x c c c x c. The second x follows two questions
        // and joins the first batch; the third follows three and opens a new one.
        for (const QChar event : events) {
            if (event == u'c') {
                ++questions;
                continue;
            }
            // Only two questions come before the very first capture, so the empty list has to open
            // the first batch. A run without captures leaves the list empty.
            if (answer.batches.isEmpty() || questions >= 3)
                answer.batches.append(0);
            ++answer.batches.back();
            questions = 0;
        }
        return answer;
    }

    // Declared before db and so destroyed after it: the fixture lets go of the database before the
    // temporary folder is deleted.
    test::TrustedVolumeTree tree;
    QString folder;
    std::shared_ptr<Database> db;
};

} // namespace

TEST_F(IdentityShadowBackfillTest, ARunTakesBatchesUntilThePassIsExhausted)
{
    catalogue(130);
    // Read before the run, so the later check for pass + 1 does not depend on the number a new
    // database starts with.
    const std::int64_t pass = scalar("SELECT pass FROM identity_backfill_state;");
    const Run first = run();
    EXPECT_EQ(first.batches, (QList<int>{64, 64, 2}));
    EXPECT_EQ(first.result.processed, 130);
    EXPECT_EQ(first.result.failed, 0);
    EXPECT_TRUE(first.result.exhausted);
    EXPECT_FALSE(first.result.cancelled);
    // This counts locator rows, and a photo may have more than one. The distinct count on the next
    // line is the one that must equal the 130 photos.
    EXPECT_EQ(first.result.locatorWrites, scalar("SELECT COUNT(*) FROM asset_locators;"));
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT asset_id) FROM asset_locators;"), 130);
    EXPECT_EQ(scalar("SELECT pass FROM identity_backfill_state;"), pass + 1);
    EXPECT_EQ(scalar("SELECT exhausted FROM identity_backfill_state;"), 1);

    // An exhausted pass hands out nothing more.
    const Run again = run();
    EXPECT_EQ(again.result, (IdentityShadowBackfillResult{0, 0, 0, true, false}));
}

TEST_F(IdentityShadowBackfillTest, ALargeCatalogueTakesOneRunPer512Photos)
{
    catalogue(600);
    const Run first = run();
    // With parentheses this is eight elements of value 64, not a list of 8 and 64. Eight full
    // batches use up the run's limit of 512.
    EXPECT_EQ(first.batches, QList<int>(8, 64));
    EXPECT_EQ(first.result.processed, 512);
    EXPECT_FALSE(first.result.exhausted);
    // Progress is kept in the database between runs, so this one starts after the first 512 and
    // takes the remaining 88 as 64 + 24.
    const Run second = run();
    EXPECT_EQ(second.batches, (QList<int>{64, 24}));
    EXPECT_EQ(second.result.processed, 88);
    EXPECT_TRUE(second.result.exhausted);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT asset_id) FROM asset_locators;"), 600);
}

TEST_F(IdentityShadowBackfillTest, ACancelledOrInactiveRunStoresNothing)
{
    catalogue(3);
    // Asked before the batch, before the first capture, then refused after it.
    Run cancelled = run(2);
    EXPECT_EQ(cancelled.batches, QList<int>{1});
    // One photo was captured, yet processed is 0: a refusal inside a batch drops what the batch
    // has gathered so far.
    EXPECT_EQ(cancelled.result, (IdentityShadowBackfillResult{0, 0, 0, false, true}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM asset_locators;"), 0);
    // The single state row still has no cursor, so the cancelled batch did not move the pass past
    // its photos.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM identity_backfill_state WHERE cursor_asset_id IS NULL;"), 1);
    EXPECT_TRUE(db->identityRelinkJournal()->isEmpty());

    // The database itself stays in shadow mode; the argument alone turns the run off. It then
    // captures nothing and reports neither exhausted nor cancelled.
    const Run off = run(std::numeric_limits<int>::max(), IdentityMode::off);
    EXPECT_TRUE(off.batches.isEmpty());
    EXPECT_EQ(off.result, (IdentityShadowBackfillResult{0, 0, 0, false, false}));
}

TEST_F(IdentityShadowBackfillTest, FilesThatCannotBeCapturedAsCataloguedAreJournalledAndPassedOver)
{
    catalogue(5);
    const auto idOf = [&](int i) { return IdentityCatalogID::pathIdentifier(photo(i)); };
    // Moves the catalogued time back and leaves the file alone. A double near 1.7e12 ms has steps
    // of about 0.00024 ms, fine enough to keep 0.999 and 1.0 apart.
    const auto shiftRowTime = [&](int i, double ms) {
        auto statement = db->prepare("UPDATE assets SET mtimeMs = mtimeMs - ?2 WHERE id = ?1;");
        Database::bindText(*statement, 1, idOf(i));
        Database::bindDouble(*statement, 2, ms);
        ASSERT_EQ(statement->step(), SQLITE_DONE);
    };
    ASSERT_TRUE(QFile::remove(photo(1)));               // gone
    // The extra byte makes the sizes differ, so the mismatch does not depend on how soon after the
    // scan the file is written again.
    ASSERT_TRUE(test::writePattern(photo(2), 65, 'e')); // edited outside the program
    shiftRowTime(3, 0.999);                             // the file is 0.999 ms newer: the same revision
    shiftRowTime(4, 1.0);                               // 1 ms newer: another revision

    const Run result = run();
    // Processed includes the failures: photos 0 and 3 get locators, and 1, 2 and 4 fail. The pass
    // still ends, so a failed photo does not hold it up.
    EXPECT_EQ(result.result.processed, 5);
    EXPECT_EQ(result.result.failed, 3);
    EXPECT_TRUE(result.result.exhausted);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT asset_id) FROM asset_locators;"), 2);
    // asset -> the error its failure row records
    QHash<QString, QString> failures;
    const QList<IdentityRelinkJournalRecord> journal = *db->identityRelinkJournal();
    for (const IdentityRelinkJournalRecord& row : journal) {
        if (row.kind != QStringLiteral("shadow_capture_failure"))
            continue;
        EXPECT_EQ(row.mode, IdentityMode::shadow);
        EXPECT_FALSE(row.applied);
        const QJsonObject payload = QJsonDocument::fromJson(row.payloadJSON.toUtf8()).object();
        failures.insert(payload.value("asset_id").toString(), payload.value("error").toString());
    }
    const auto mismatch = [&](int i) {
        return IdentityDatabaseError::capturedRevisionMismatch(idOf(i)).what();
    };
    // The map is keyed by asset, so the order of the journal rows does not matter. The missing
    // file fails in the capture itself; the other two are captured but do not match their rows.
    EXPECT_EQ(failures,
              (QHash<QString, QString>{{idOf(1), IdentityCaptureError::lstatFailed(photo(1), ENOENT).what()},
                                       {idOf(2), mismatch(2)},
                                       {idOf(4), mismatch(4)}}));
}
