// Copying the selects flat into a folder of the user's choice, with its receipt.

#include "Export/CopySelects.h"

#include "Export/CopyReceipt.h"

#include "ExportRunTestSupport.h"
#include "ExportTestSupport.h"
#include "ExportVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::sha256;

// Pins down the check on paths alone. The destination is cleaned of ".." first and then compared
// folder by folder: Shoot/a/../Selects becomes Shoot/Selects and is allowed, Shoot/a/../b becomes
// Shoot/b and is inside, and Shoot-copies merely starts with the same letters. A folder named
// Selects or rejects below the root counts as outside, at a deeper level and in capitals too,
// although the root itself is compared case-sensitively.
TEST(CopySelects, DestinationInsideShoot)
{
    const QString root = QStringLiteral("/media/card/Shoot");
    const struct {
        const char* destination;
        bool inside;
    } cases[] = {
        {"/media/card/Shoot", true},
        {"/media/card/Shoot/", true},
        {"/media/card/Shoot/keepers", true},
        {"/media/card/Shoot/Selects", false},
        {"/media/card/Shoot/day1/SELECTS/deeper", false},
        {"/media/card/Shoot/rejects", false},
        {"/media/card/Shoot/a/../Selects", false},
        {"/media/card/Shoot/a/../b", true},
        {"/media/card/Shoot-copies", false},
        {"/media/card", false},
        {"/media/card/shoot/x", false}, // compared case-sensitively
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopySelects::destinationInsideShoot(c.destination, root), c.inside) << c.destination;
    // With no shoot root there is nothing a destination could lie inside.
    EXPECT_FALSE(CopySelects::destinationInsideShoot("/media/card/Shoot", std::nullopt));
}

// The destination on each kind of drive; the shoot on this machine's own.
class CopySelectsRun : public ::testing::TestWithParam<test::Volume> {
protected:
    // Lays out the paths without making the folders, so a test can still put something else in
    // their place, such as a plain file at drive or a shoot on the other volume.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        volume = test::volumeFolderOrSkip(GetParam());
        // A skip raised inside the helper ends only the helper, so SetUp has to return by itself
        // before it uses volume.
        if (IsSkipped())
            return;
        shoot = dir.filePath("Shoot");
        drive = volume->path() + "/Drive";
        dest = drive + "/Keepers";
        log = dir.filePath("state/export-errors.log");
    }
    // Lets go of the volume before the fixture's members, dir among them, are destroyed.
    void TearDown() override { volume.reset(); }
    // Writes a photo into the shoot and adds it to the assets that run passes on. Tests that
    // change shoot must do so before the first call, as the path is built from it here.
    Asset add(const QString& relative, std::int64_t rating, Pick pick = Pick::none)
    {
        const QString path = shoot + u'/' + relative;
        // Both numbers grow with the list, 20000 and 3 for the first photo, 20001 and 4 for the
        // second, so a copy that mixed up two photos would show in the hashes.
        EXPECT_TRUE(test::writePhoto(path, 20000 + assets.size(), static_cast<int>(assets.size()) + 3));
        assets << photo(path, rating, pick);
        return assets.last();
    }
    // Copies all assets added so far. An empty root stands for the shoot folder; a test passes
    // another one to reach the same folder by a different path. Progress is cleared first, so it
    // holds the calls of the latest run alone.
    CopySummary run(bool includeRejects, const QString& destination, const QString& root = {})
    {
        progress.clear();
        return CopySelects::performCopySelects(assets, destination, includeRejects,
                                               root.isEmpty() ? shoot : root, log,
                                               [&](std::int64_t done, std::int64_t total) {
                                                   progress << std::pair{done, total};
                                               });
    }
    // Reads from dest, so it says nothing about a run that was given another destination.
    QString receipt() const { return QString::fromUtf8(test::readBytes(dest + "/Copy-Selects-Receipt.md")); }
    // Every entry of the shoot, links not followed, with the bytes of each file.
    QMap<QString, QByteArray> shootContents() const
    {
        QMap<QString, QByteArray> contents;
        for (QDirIterator it(shoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            // Folders and other entries that are not files get empty bytes but still have a key,
            // so a folder newly made in the shoot shows up as a difference too.
            contents[path] = it.fileInfo().isFile() ? sha256(path) : QByteArray();
        }
        return contents;
    }
    // The run was refused with its one error, and nothing in the shoot changed.
    void expectRefused(const CopySummary& summary, const QString& destination,
                       const QMap<QString, QByteArray>& before) const
    {
        // Called in loops, so a failure has to name the destination it belongs to.
        SCOPED_TRACE(destination.toStdString());
        EXPECT_EQ(summary.copied + summary.healed + summary.skipped, 0);
        // Asserted, because errors[0] below needs an element to read.
        ASSERT_EQ(summary.errors.size(), 1);
        EXPECT_TRUE(
            summary.errors[0].startsWith("Nothing was copied: the folder you chose is the shoot folder"))
            << summary.errors[0].toStdString();
        EXPECT_TRUE(summary.warnings.isEmpty());
        EXPECT_EQ(shootContents(), before) << "something was written into the shoot";
    }

    QTemporaryDir dir;
    std::unique_ptr<test::VolumeFolder> volume;
    QString shoot, drive, dest, log;
    QList<Asset> assets;
    QList<std::pair<std::int64_t, std::int64_t>> progress;
};

// Runs every TEST_P below once for each volume, with the volume's name as part of the test's name.
INSTANTIATE_TEST_SUITE_P(Drives, CopySelectsRun, test::everyVolume(), test::volumeName);

// Follows one destination through two runs. Four of the six photos are selected at first: IMG_0001
// and IMG_0002 by their rating, img_0001 and IMG_0005 by their pick. The first and second differ
// only in letter case, which counts as the same name, so neither is copied and both are reported;
// that leaves 2 copied and 2 failed.
TEST_P(CopySelectsRun, SelectionCollisionsRerunAndHeal)
{
    add("card1/IMG_0001.CR3", 2);
    add("card2/img_0001.cr3", 0, Pick::pick);
    add("card1/IMG_0002.CR3", 3, Pick::reject); // rated: copied even without rejects
    add("card1/IMG_0003.CR3", 0, Pick::reject);
    add("card1/IMG_0004.CR3", -1);
    add("card2/IMG_0005.CR3", 0, Pick::pick);
    // The only sidecar in the shoot. It has to travel with its photo, and its loss later makes
    // that photo the one to heal.
    ASSERT_TRUE(test::writeFile(shoot + "/card2/IMG_0005.xmp", test::foreignSidecar(0)));

    CopySummary summary = run(false, dest);
    EXPECT_EQ(summary.copied, 2);
    EXPECT_EQ(summary.errors.size(), 2);
    EXPECT_TRUE(
        summary.errors[0].startsWith("IMG_0001.CR3: another selected frame has the same name — only one "
                                     "can land in a flat folder"));
    EXPECT_TRUE(summary.errors[1].startsWith("img_0001.cr3: another selected frame"));
    EXPECT_TRUE(summary.warnings.isEmpty());
    EXPECT_EQ(test::folderNames(dest),
              (QStringList{"Copy-Selects-Receipt.md", "IMG_0002.CR3", "IMG_0005.CR3", "IMG_0005.xmp"}));
    EXPECT_EQ(sha256(dest + "/IMG_0005.CR3"), sha256(shoot + "/card2/IMG_0005.CR3"));
    EXPECT_EQ(sha256(dest + "/IMG_0002.CR3"), sha256(shoot + "/card1/IMG_0002.CR3"));
    // Failed photos count towards progress as well: two copies and two collisions make four calls.
    EXPECT_EQ(progress.size(), 4);
    EXPECT_EQ(progress.last(), (std::pair<std::int64_t, std::int64_t>{4, 4}));
    const QString text = receipt();
    // The roots in the receipt are the folders that hold the photos, not the shoot folder above
    // them.
    EXPECT_TRUE(text.contains("- Source roots: " + shoot + "/card1, " + shoot + "/card2\n"));
    EXPECT_TRUE(
        text.contains("- FAILED  IMG_0001.CR3: " + shoot +
                      "/card1/IMG_0001.CR3 (duplicate filename within this selection — not copied)\n"));
    EXPECT_TRUE(text.contains("Total: 4 — 2 copied, 0 healed, 0 skipped, 2 failed\n"));
    // The log lists the failures of the run under the destination.
    EXPECT_TRUE(
        QString::fromUtf8(test::readBytes(log)).contains("  Copy Selects\n   " + dest + "\n   \u2717 "));

    // Again, after an earlier copy lost its sidecar: complete copies are skipped, that one healed.
    ASSERT_TRUE(QFile::remove(dest + "/IMG_0005.xmp"));
    // The destination now holds IMG_0002 complete and IMG_0005 without its sidecar. With rejects
    // included, IMG_0003 is new, which gives one skipped, one healed and one copied.
    summary = run(true, dest);
    EXPECT_EQ(summary.copied, 1); // the rejected IMG_0003 now
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(summary.healed, 1);
    EXPECT_TRUE(receipt().contains("- HEALED  IMG_0005.CR3: " + shoot + "/card2/IMG_0005.CR3 -> " + dest +
                                   "/IMG_0005.CR3 (ratings file copied to " + dest + "/IMG_0005.xmp)\n"));
    EXPECT_TRUE(receipt().contains("- SKIPPED IMG_0002.CR3: " + shoot +
                                   "/card1/IMG_0002.CR3 (already present at destination)\n"));
    // A rating of -1 keeps a photo out even when rejects are included; only the reject flag of
    // IMG_0003 was let in.
    EXPECT_FALSE(QFile::exists(dest + "/IMG_0004.CR3"));
}

TEST_P(CopySelectsRun, ADestinationInsideTheShootIsRefusedBeforeAnythingIsWritten)
{
    add("top.CR3", 1);
    add("sub/inner.CR3", 1);
    // Taken before any run and compared after each refusal, so even an empty keepers folder made
    // too early would be noticed.
    const auto before = shootContents();
    // The shoot folder itself, a folder inside it (made or not yet), and one reached through "..".
    for (const QString& destination :
         QStringList{shoot, shoot + "/sub", shoot + "/keepers", shoot + "/sub/../keepers"})
        expectRefused(run(false, destination), destination, before);
    // A refused run is logged too, and the log lies beside the shoot rather than in it.
    EXPECT_TRUE(QString::fromUtf8(test::readBytes(log)).contains("   \u2717 Nothing was copied: "));
    // The shoot's Selects folder is no part of its scan: copies go there.
    const CopySummary intoSelects = run(false, shoot + "/Selects");
    EXPECT_EQ(intoSelects.copied, 2);
    EXPECT_TRUE(intoSelects.errors.isEmpty());
}

// Tries to reach the shoot through symbolic links, where the path as text gives nothing away.
// Refusing these needs the real folder behind destination and root, and for a folder not made yet,
// the real folder of its nearest existing parent.
TEST_P(CopySelectsRun, NoLinkLeadsRoundTheRefusal)
{
    add("top.CR3", 1);
    add("sub/inner.CR3", 2);
    const QString toShoot = dir.filePath("to-shoot");
    const QString toInner = dir.filePath("to-inner");
    const QString toDrive = dir.filePath("to-drive");
    ASSERT_TRUE(QFile::link(shoot, toShoot) && QFile::link(shoot + "/sub", toInner));
    ASSERT_TRUE(QDir().mkpath(dest) && QFile::link(dest, toDrive));
    // The shoot as it was opened through a link above it: its own folder is the same one.
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("above")));
    const QString shootThroughAbove = dir.filePath("above/Shoot");
    const auto before = shootContents();

    // In the last two cases only one side goes through the link, the root first and then the
    // destination, so resolving just one of them would let a case through.
    const struct {
        QString destination;
        QString root;
    } refused[] = {
        {toShoot, shoot},
        {toInner, shoot},
        {toShoot + "/keepers", shoot}, // not made yet, below a link to the shoot
        {shoot + "/keepers", shootThroughAbove},
        {shootThroughAbove + "/keepers", shoot},
    };
    for (const auto& c : refused)
        expectRefused(run(false, c.destination, c.root), c.destination, before);

    // A link that leads out of the shoot leads where it points.
    const CopySummary outside = run(false, toDrive);
    EXPECT_EQ(outside.copied, 2);
    EXPECT_TRUE(outside.errors.isEmpty()) << outside.errors.join('\n').toStdString();
    EXPECT_EQ(test::folderNames(dest), (QStringList{"Copy-Selects-Receipt.md", "inner.CR3", "top.CR3"}));
    EXPECT_EQ(sha256(dest + "/inner.CR3"), sha256(shoot + "/sub/inner.CR3"));
    EXPECT_EQ(shootContents(), before);
}

TEST_P(CopySelectsRun, TheShootSpelledInOtherLettersOnADriveThatIgnoresCaseIsRefused)
{
    // How letters are compared depends on the drive, so here the shoot lies on the volume under
    // test; this must come before add, which builds its path from shoot.
    shoot = drive + "/Shoot";
    add("a.CR3", 1);
    // Asks the drive itself: the photo can be found under the other spelling only where case is
    // ignored.
    if (!QFileInfo(drive + "/SHOOT/a.CR3").isFile())
        GTEST_SKIP() << "this drive tells letter cases apart";
    const auto before = shootContents();
    // The first destination does not exist yet while the second is the shoot folder itself, so
    // both the resolving of a parent and the direct comparison are covered.
    expectRefused(run(false, drive + "/SHOOT/keepers"), drive + "/SHOOT/keepers", before);
    expectRefused(run(false, drive + "/shoot"), drive + "/shoot", before);
}

TEST_P(CopySelectsRun, AnotherShootsFrameUnderTheSameNameIsAFailureNotASkip)
{
    // Camera counters roll over: last week's IMG_0001.CR3 already lies in the keepers folder.
    add("IMG_0001.CR3", 2);
    // Written with another size and seed than add uses, so the name matches while the bytes do
    // not. A check by name alone would call this photo already present.
    ASSERT_TRUE(test::writePhoto(dest + "/IMG_0001.CR3", 7777, 99));
    const QByteArray lastWeeks = sha256(dest + "/IMG_0001.CR3");

    const CopySummary summary = run(false, dest);
    EXPECT_EQ(summary.copied + summary.healed + summary.skipped, 0);
    const QString message = "IMG_0001.CR3: couldn't copy to " + dest +
                            "/IMG_0001.CR3: a different file with this name is already there (left "
                            "untouched). Copy into another folder, or rename, then retry.";
    // The summary and the receipt carry the same sentence; the receipt puts it in brackets after
    // the source path.
    EXPECT_EQ(summary.errors, QStringList{message});
    EXPECT_EQ(sha256(dest + "/IMG_0001.CR3"), lastWeeks);
    const QString text = receipt();
    EXPECT_TRUE(text.contains("- FAILED  IMG_0001.CR3: " + shoot + "/IMG_0001.CR3 (" + message + ")\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Total: 1 — 0 copied, 0 healed, 0 skipped, 1 failed\n"));
}

// Neither photo is selected: one has no rating and no pick, the other is rated -1, which including
// rejects does not change. The run still makes the destination folder to hold its receipt.
TEST_P(CopySelectsRun, NothingSelectedStillLeavesAReceipt)
{
    add("a.CR3", 0);
    add("b.CR3", -1);
    const CopySummary summary = run(true, dest);
    // Equal to a default summary, so there are no counts, no errors and no warnings.
    EXPECT_EQ(summary, CopySummary{});
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(receipt().contains("- Source: (unknown)\n\n## Files\n\n(no files matched this run)\n"));
    // A run without failures does not even create the log.
    EXPECT_FALSE(QFile::exists(log));
}

TEST_P(CopySelectsRun, UnwritableDestinationFailsEachPhotoAndTheReceipt)
{
    add("a.CR3", 1);
    add("b.CR3", 2);
    // dest is drive + "/Keepers", so a plain file at drive keeps the destination folder from being
    // made.
    ASSERT_TRUE(test::writeFile(drive, "a file, not a folder"));
    const CopySummary summary = run(false, dest);
    EXPECT_EQ(summary.copied, 0);
    ASSERT_EQ(summary.errors.size(), 2);
    EXPECT_TRUE(summary.errors[0].startsWith("a.CR3: ")) << summary.errors[0].toStdString();
    // The photos fail one by one as errors, while the receipt that cannot be written is a warning
    // in the summary.
    ASSERT_EQ(summary.warnings.size(), 1);
    EXPECT_TRUE(summary.warnings.last().startsWith("Copy receipt could not be written to " + dest + ": "));
    const QString logText = QString::fromUtf8(test::readBytes(log));
    // In the log the receipt's failure is marked like an error instead of standing in a separate
    // list of warnings.
    EXPECT_TRUE(logText.contains("   \u2717 Copy receipt could not be written"));
    EXPECT_FALSE(logText.contains("warnings:"));
}

TEST_P(CopySelectsRun, ParallelCopiesGiveTheSameResult)
{
    // The ratings run through 1 to 5 and are never 0, so all twelve photos are selected.
    for (int i = 0; i < 12; ++i)
        add(QStringLiteral("P%1.CR3").arg(i), 1 + i % 5);
    // Set only around the run and removed before the checks, since the environment is shared by
    // the whole process and would carry over into later tests.
    qputenv("TARVO_EXPORT_COPY_PARALLEL", "4");
    const CopySummary summary = run(false, dest);
    qunsetenv("TARVO_EXPORT_COPY_PARALLEL");
    EXPECT_EQ(summary.copied, 12);
    // However the copies overlap, the last progress call has to be the complete one.
    EXPECT_EQ(progress.last(), (std::pair<std::int64_t, std::int64_t>{12, 12}));
    for (const Asset& asset : std::as_const(assets))
        EXPECT_EQ(sha256(dest + u'/' + asset.filename), sha256(asset.url)) << asset.filename.toStdString();
}

TEST_P(CopySelectsRun, LeftoversOfAKilledCopyAreRemovedAndNothingElse)
{
    add("IMG_0001.CR3", 2);
    // What a copy killed midway leaves in the destination, under this program's patterns (those of
    // earlier versions included), beside names of other patterns.
    const QStringList stale{".tarvo-00000000000zz.tmp", ".IMG_0009.CR3.partial-4f2k",
                            ".IMG_0009.xmp.tarvo-8"};
    // Near misses of the names above: the first lacks the leading dot, the second has 5 characters
    // where the stale one has 13, and the third shares only its ending.
    const QStringList kept{"IMG_0009.CR3.partial-4f2k", ".tarvo-short.tmp", "notes.tmp"};
    // Each file holds its own name as content, so the check after the run also notices a kept file
    // that was overwritten.
    for (const QString& name : stale + kept)
        ASSERT_TRUE(test::writeFile(dest + u'/' + name, name.toUtf8()));
    // A link of the pattern, where the drive allows links, stays and so does what it points to.
    const QString elsewhere = dir.filePath("elsewhere.CR3");
    ASSERT_TRUE(test::writeFile(elsewhere, "not ours"));
    // Some drives cannot hold links, so the result is remembered instead of asserted, and the
    // check on the link depends on it.
    const bool linked = QFile::link(elsewhere, dest + "/.tarvo-0000000000111.tmp");

    const CopySummary summary = run(false, dest);
    EXPECT_EQ(summary.copied, 1);
    EXPECT_TRUE(summary.errors.isEmpty()) << summary.errors.join('\n').toStdString();
    for (const QString& name : stale)
        EXPECT_FALSE(QFile::exists(dest + u'/' + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(test::readBytes(dest + u'/' + name), name.toUtf8()) << name.toStdString();
    if (linked) {
        // Asks about the link itself; exists would follow it and answer for the target.
        EXPECT_TRUE(QFileInfo(dest + "/.tarvo-0000000000111.tmp").isSymLink());
    }
    EXPECT_EQ(test::readBytes(elsewhere), "not ours");
}

// Names close to the 255 bytes a folder commonly allows. A copy that first wrote to a temporary
// name made by lengthening the photo's own would fail here.
TEST_P(CopySelectsRun, LongNamesAreCopiedWithTheirSidecars)
{
    // 240 bytes with a sidecar of 244, and 253 bytes, whose sidecar could not exist.
    const QString fits = QString(236, u'a') + ".CR3";
    const QString longest = QString(249, u'b') + ".CR3";
    // The letter takes two bytes in UTF-8, so 125 × 2 + 4 gives 254 bytes from only 129
    // characters. Counting characters would misjudge how close this is to the limit.
    const QString umlauts = QString(125, u'\u00e4') + ".CR3"; // 254 bytes
    add(fits, 2);
    add(longest, 3);
    add(umlauts, 4);
    // Only the first photo has a sidecar; the other two must be copied without an error about one.
    ASSERT_TRUE(test::writeFile(shoot + u'/' + QString(236, u'a') + ".xmp", test::foreignSidecar(2)));

    const CopySummary summary = run(false, dest);
    EXPECT_EQ(summary.copied, 3);
    EXPECT_TRUE(summary.errors.isEmpty()) << summary.errors.join('\n').toStdString();
    for (const Asset& asset : std::as_const(assets))
        EXPECT_EQ(sha256(dest + u'/' + asset.filename), sha256(asset.url)) << asset.filename.toStdString();
    EXPECT_EQ(sha256(dest + u'/' + QString(236, u'a') + ".xmp"),
              sha256(shoot + u'/' + QString(236, u'a') + ".xmp"));
    // A name with a leading dot would be a temporary file that the run left behind.
    for (const QString& name : test::folderNames(dest))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

// A name an exFAT card holds (255 characters) can be longer than this machine's folders allow
// (255 bytes): the copy says so rather than that it could not read or write.
TEST(CopySelects, ANameTooLongForTheDestinationIsSaidToBe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The source must lie on a volume that counts characters, as the name could not be created in
    // the machine's own folders.
    const std::unique_ptr<test::VolumeFolder> card = test::volumeFolderOrSkip(test::Volume::exfatFuse);
    // The helper's skip does not end this test, and card may not be used after it.
    if (::testing::Test::IsSkipped())
        return;
    const QString shoot = card->path() + "/Shoot";
    // 126 × 2 + 4 is one byte over the 255 allowed at the destination, while 130 characters are
    // well within what the card holds.
    const QString name = QString(126, u'\u00e4') + ".jpg"; // 130 characters, 256 bytes
    ASSERT_TRUE(test::writePhoto(shoot + u'/' + name, 20000, 3));
    const QString dest = dir.filePath("Keepers");

    const CopySummary summary = CopySelects::performCopySelects(
        {photo(shoot + u'/' + name, 3)}, dest, false, shoot, dir.filePath("state/export-errors.log"),
        [](std::int64_t, std::int64_t) {});
    EXPECT_EQ(summary.copied, 0);
    EXPECT_EQ(summary.errors, QStringList{name + ": couldn't copy to " + dest + u'/' + name +
                                          ": the file's name is too long for this folder"});
    // The failed photo leaves no partial file, and the receipt is still written.
    EXPECT_EQ(test::folderNames(dest), QStringList{"Copy-Selects-Receipt.md"});
}

} // namespace
} // namespace tarvo
