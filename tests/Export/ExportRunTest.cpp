// The export run over a fixture shoot: which photos get a sidecar, which sidecars lose our values,
// what lands in Selects and Rejects, what is reported and saved.

#include "Export/ExportRun.h"

#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"
#include "Store/Database.h"

#include "../Store/CatalogueTestSupport.h"
#include "ExportRunTestSupport.h"
#include "ExportTestSupport.h"
#include "ExportVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::sha256;

class ExportRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shoot = dir.filePath("Shoot");
        log = dir.filePath("state/export-errors.log");
        catalogue = dir.filePath("cull.sqlite");
        auto opened = Database::open(catalogue);
        ASSERT_TRUE(opened) << opened.error().what().toStdString();
        database = *opened;
    }

    // A photo file in the shoot and its record.
    Asset add(const QString& relative, std::int64_t rating, Pick pick = Pick::none,
              std::optional<LabelColor> label = std::nullopt)
    {
        const QString path = shoot + u'/' + relative;
        EXPECT_TRUE(test::writePhoto(path, 10000 + assets.size(), static_cast<int>(assets.size())));
        assets << photo(path, rating, pick, label);
        return assets.last();
    }
    QString at(const QString& relative) const { return shoot + u'/' + relative; }

    ExportSummary run(bool copyBuckets, bool ratingsMergeFailed = false, std::stop_token stop = {},
                      const ExportTasks::OnProgress& extra = {})
    {
        progress.clear();
        return ExportRun::performExport(
            assets, shoot, true, copyBuckets, database, ratingsMergeFailed, log,
            [&](std::int64_t done, std::int64_t total) {
                progress << std::pair{done, total};
                if (extra)
                    extra(done, total);
            },
            stop);
    }

    std::optional<std::int64_t> sidecarRating(const QString& relative)
    {
        const QJsonObject xmp = test::exiftoolXmp(at(relative));
        if (!xmp.contains("XMP-xmp:Rating"))
            return std::nullopt;
        return xmp.value("XMP-xmp:Rating").toInteger();
    }

    QTemporaryDir dir;
    QString shoot, log, catalogue;
    std::shared_ptr<Database> database;
    QList<Asset> assets;
    QList<std::pair<std::int64_t, std::int64_t>> progress;
};

// The shoot, and with it the Selects and Rejects folders, on each kind of drive.
class ExportRunOnVolume : public ExportRunTest, public ::testing::WithParamInterface<test::Volume> {
protected:
    void SetUp() override
    {
        ExportRunTest::SetUp();
        volume = test::volumeFolderOrSkip(GetParam());
        if (IsSkipped())
            return;
        shoot = volume->path() + "/Shoot";
    }
    void TearDown() override { volume.reset(); }

    std::unique_ptr<test::VolumeFolder> volume;
};

INSTANTIATE_TEST_SUITE_P(Drives, ExportRunOnVolume, test::everyVolume(), test::volumeName);

TEST_F(ExportRunTest, SidecarsForDecidedPhotosBucketsAndRerun)
{
    if (!test::exiftoolPath())
        GTEST_SKIP() << "exiftool is not installed";
    add("A.CR2", 3);
    add("B.NEF", 3, Pick::reject);
    add("C.JPG", -1);
    add("D.CR2", 0);
    add("E.CR2", 0, Pick::pick);
    add("F.CR2", 0, Pick::none, LabelColor::green);

    ExportSummary summary = run(true);
    EXPECT_EQ(summary.sidecarsWritten, 5);
    EXPECT_EQ(summary.sidecarsMerged, 0);
    EXPECT_EQ(summary.bucketsCopied, 3);
    EXPECT_TRUE(summary.errors.isEmpty()) << summary.errors.join('\n').toStdString();
    EXPECT_TRUE(summary.warnings.isEmpty()) << summary.warnings.join('\n').toStdString();
    EXPECT_EQ(sidecarRating("A.xmp"), 3);
    EXPECT_EQ(sidecarRating("C.JPG.xmp"), -1);
    EXPECT_FALSE(QFile::exists(at("D.xmp")));
    EXPECT_EQ(test::folderNames(at("Selects")), (QStringList{"A.CR2", "A.xmp", "E.CR2", "E.xmp"}));
    EXPECT_EQ(test::folderNames(at("Rejects")), (QStringList{"B.NEF", "B.xmp"}));
    for (const char* name : {"Selects/A.CR2", "Selects/E.CR2", "Rejects/B.NEF", "Selects/A.xmp"})
        EXPECT_EQ(sha256(at(name)), sha256(at(QString(name).section('/', 1)))) << name;
    // Progress: one tick per write and per copy, against a fixed total.
    ASSERT_EQ(progress.size(), 8);
    EXPECT_EQ(progress.last(), (std::pair<std::int64_t, std::int64_t>{8, 8}));
    EXPECT_FALSE(QFile::exists(log)); // a clean run leaves no trace

    // A taken-back rating is removed from the sidecar we wrote; the copies already in the
    // buckets are skipped while every sidecar is written again.
    assets[0].rating = 0;
    summary = run(true);
    EXPECT_EQ(summary.sidecarsWritten, 4);
    EXPECT_EQ(summary.sidecarsCleared, 1);
    EXPECT_EQ(summary.bucketsCopied, 0);
    EXPECT_EQ(summary.bucketsSkipped, 2);
    EXPECT_EQ(sidecarRating("A.xmp"), std::nullopt);
    EXPECT_EQ(summary.errors, QStringList{});
}

TEST_F(ExportRunTest, WithoutBucketsNoFoldersAndTotalCountsSidecarWorkOnly)
{
    add("A.CR2", 2);
    add("B.CR2", 0, Pick::reject);
    const ExportSummary summary = run(false);
    EXPECT_EQ(summary.sidecarsWritten, 2);
    EXPECT_FALSE(QFile::exists(at("Selects")));
    EXPECT_FALSE(QFile::exists(at("Rejects")));
    EXPECT_EQ(progress.last().second, 2);
}

TEST_P(ExportRunOnVolume, CollisionsAreRefusedAndListedFirst)
{
    add("G.CR2", 1);
    ASSERT_TRUE(test::writeFile(at("G.xmp"), "not a ratings file")); // its write fails
    add("IMG_0001.CR2", 2);
    add("IMG_0001.NEF", 4);
    add("card1/IMG_5.CR2", 2);
    add("card2/IMG_5.CR2", 4);
    add("card3/IMG_5.CR2", 0, Pick::reject);

    const ExportSummary summary = run(true);
    ASSERT_GE(summary.errors.size(), 5);
    EXPECT_EQ(
        summary.errors[0],
        "IMG_0001.CR2: would share its ratings file (IMG_0001.xmp) with another photo of the same name — "
        "skipped, so neither photo's rating ends up in the wrong file. Rename or separate these files, "
        "then export again.");
    EXPECT_TRUE(summary.errors[1].startsWith("IMG_0001.NEF: would share its ratings file (IMG_0001.xmp)"));
    EXPECT_TRUE(summary.errors[2].startsWith("G.CR2: ")) << summary.errors[2].toStdString();
    EXPECT_FALSE(QFile::exists(at("IMG_0001.xmp")));
    EXPECT_EQ(test::readBytes(at("G.xmp")), "not a ratings file");
    // Written: the three IMG_5 frames, each in its own folder.
    EXPECT_EQ(summary.sidecarsWritten, 3);
    EXPECT_EQ(progress.last().second, 4 + 6); // collisions are left out of the total

    const QString flat =
        "IMG_5.CR2: another selected frame has the same name — only one can land in the flat "
        "Selects bucket, so neither was copied (a keeper would be silently dropped). Separate the "
        "cards into subfolders, or rename, then re-export.";
    EXPECT_EQ(summary.errors.count(flat), 2);
    // The rejected frame of the same name goes to Rejects; G and both IMG_0001 frames to Selects.
    EXPECT_EQ(test::folderNames(at("Rejects")), (QStringList{"IMG_5.CR2", "IMG_5.xmp"}));
    EXPECT_EQ(test::folderNames(at("Selects")),
              (QStringList{"G.CR2", "G.xmp", "IMG_0001.CR2", "IMG_0001.NEF"}));
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_TRUE(QString::fromUtf8(test::readBytes(log)).contains("  XMP export\n   " + shoot + "\n"));
}

TEST_P(ExportRunOnVolume, AStrangersFileInABucketIsAFailureNotASkip)
{
    add("A.CR2", 2);
    // Selects already holds another A.CR2, of another size, with a sidecar of its own.
    ASSERT_TRUE(test::writePhoto(at("Selects/A.CR2"), 3333, 42));
    ASSERT_TRUE(test::writeFile(at("Selects/A.xmp"), "theirs"));
    const QByteArray theirs = sha256(at("Selects/A.CR2"));
    const ExportSummary summary = run(true);
    EXPECT_EQ(summary.bucketsSkipped, 0);
    EXPECT_EQ(summary.bucketsCopied, 0);
    EXPECT_EQ(summary.errors, QStringList{"A.CR2: couldn't copy to " + at("Selects/A.CR2") +
                                          ": a different file with this name is already there (left "
                                          "untouched). Copy into another folder, or rename, then retry."});
    EXPECT_EQ(sha256(at("Selects/A.CR2")), theirs);
    EXPECT_EQ(test::readBytes(at("Selects/A.xmp")), "theirs");
}

TEST_P(ExportRunOnVolume, EmptyBucketTheRunMadeIsRemovedOneThatExistedStays)
{
    Asset gone = add("gone.CR2", 2);
    QFile::remove(gone.url); // its copy fails after Selects was made
    ASSERT_TRUE(QDir().mkpath(at("Rejects")));
    const ExportSummary summary = run(true);
    ASSERT_EQ(summary.errors.size(), 1) << summary.errors.join('\n').toStdString();
    EXPECT_TRUE(summary.errors[0].startsWith("gone.CR2: couldn't read ")) << summary.errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(at("Selects")));
    EXPECT_TRUE(QFileInfo(at("Rejects")).isDir());
}

TEST_F(ExportRunTest, ClearsOnlyOurOwnSidecarsOfThisPhoto)
{
    add("A.CR2", 3);
    add("B.CR2", 2);
    ASSERT_EQ(run(false).sidecarsWritten, 2);
    assets[0].rating = 0;
    assets[1].rating = 0;
    // B's record names another photo now.
    ASSERT_TRUE(database->upsertXmpProvenance({{at("B.xmp"), "someone else", 2, std::nullopt, 0}}));

    // Unmerged catalogue decisions: nothing is cleared.
    ExportSummary summary = run(false, true);
    EXPECT_EQ(summary, ExportSummary{});
    EXPECT_TRUE(QFile::exists(at("A.xmp")));

    summary = run(false);
    EXPECT_EQ(summary.sidecarsCleared, 1);
    EXPECT_TRUE(summary.warnings.isEmpty()) << summary.warnings.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(at("A.xmp"))); // it held only our values
    EXPECT_TRUE(QFile::exists(at("B.xmp")));

    // Without a catalogue: written, nothing cleared, nothing to warn about.
    database.reset();
    assets[0].rating = 5;
    summary = run(false);
    EXPECT_EQ(summary.sidecarsWritten, 1);
    EXPECT_EQ(summary.sidecarsCleared, 0);
    EXPECT_TRUE(summary.warnings.isEmpty());
}

TEST_F(ExportRunTest, ProvenanceFailuresBecomeWarnings)
{
    add("A.CR2", 3);
    test::RawConnection raw(catalogue);
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON xmp_provenance BEGIN "
                       "SELECT RAISE(ABORT, 'disk is full'); END;"),
              std::nullopt);
    ExportSummary summary = run(false);
    EXPECT_EQ(summary.sidecarsWritten, 1);
    ASSERT_EQ(summary.warnings.size(), 1);
    EXPECT_TRUE(
        summary.warnings[0].startsWith("Quaro Select couldn't save a record of what it just wrote ("));
    EXPECT_TRUE(summary.warnings[0].contains("disk is full"));
    EXPECT_TRUE(QFile::exists(at("A.xmp")));

    // A record that cannot even be read: one warning of its own, first, and nothing is cleared.
    ASSERT_EQ(raw.exec("DROP TABLE xmp_provenance;"), std::nullopt);
    (void)database->loadXmpProvenance({"x"}); // the catalogue connection notices the table is gone
    assets[0].rating = 0;
    add("B.CR2", 1);
    summary = run(false);
    EXPECT_EQ(summary.sidecarsWritten, 1);
    EXPECT_EQ(summary.sidecarsCleared, 0);
    ASSERT_EQ(summary.warnings.size(), 2) << summary.warnings.join('\n').toStdString();
    EXPECT_TRUE(summary.warnings[0].startsWith("Quaro Select couldn't read its record of earlier exports ("));
    EXPECT_TRUE(summary.warnings[1].startsWith("Quaro Select couldn't save a record"));
    EXPECT_TRUE(
        QString::fromUtf8(test::readBytes(log)).contains("   warnings:\n   ! Quaro Select couldn't read"));
}

TEST_F(ExportRunTest, StoppingDuringTheWritesKeepsWhatWasDone)
{
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("P%1.CR2").arg(i, 2, 10, QChar('0')), 2);
    add("X.CR2", 1);
    add("X.NEF", 1); // a collision, so the log gets an entry
    std::stop_source stop;
    const ExportSummary summary =
        run(true, false, stop.get_token(), [&](std::int64_t, std::int64_t) { stop.request_stop(); });
    EXPECT_GE(summary.sidecarsWritten, 1);
    EXPECT_LT(summary.sidecarsWritten, 40);
    EXPECT_EQ(summary.sidecarsWritten, progress.size());
    EXPECT_EQ(summary.bucketsCopied, 0);
    EXPECT_FALSE(QFile::exists(at("Selects")));
    EXPECT_LT(progress.last().first, progress.last().second);
    QStringList sidecars;
    for (const Asset& asset : assets)
        sidecars << SidecarFile::sidecarURL(asset.url);
    EXPECT_EQ(database->loadXmpProvenance(sidecars)->size(), summary.sidecarsWritten);
    EXPECT_TRUE(QFile::exists(log));
}

TEST_F(ExportRunTest, ASidecarThatRedefinesXmpIsRefusedAndChangesNoOtherSidecar)
{
    if (!test::exiftoolPath())
        GTEST_SKIP() << "exiftool is not installed";
    // Another program's sidecar that binds the prefix "xmp" to a namespace of its own, read first
    // (as the open's reading of ratings may have), then exported beside four editor sidecars.
    const QByteArray odd = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                           "rdf:about=\"\" xmlns:xmp=\"http://example.com/not-xmp/\" xmp:CreatorTool=\"Odd\" "
                           "xmp:Rating=\"1\"/></rdf:RDF></x:xmpmeta>";
    add("A_odd.dng", 4);
    ASSERT_TRUE(test::writeFile(at("A_odd.xmp"), odd));
    EXPECT_FALSE(XmpExport::parseSidecarXMP(odd).has_value());
    QHash<QString, QJsonObject> before;
    for (const char* name : {"B", "C", "D", "E"}) {
        add(QString::fromLatin1(name) + ".dng", 4);
        const QString sidecar = at(QString::fromLatin1(name) + ".xmp");
        ASSERT_TRUE(QFile::copy(test::fixture("xmp/editor-develop.xmp"), sidecar));
        QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        before.insert(sidecar, test::exiftoolXmp(sidecar));
    }

    const ExportSummary summary = run(false);
    EXPECT_EQ(summary.sidecarsWritten, 4);
    EXPECT_EQ(summary.sidecarsMerged, 4);
    EXPECT_EQ(
        summary.errors,
        QStringList{"A_odd.dng: the ratings file A_odd.xmp gives the standard prefix \u201cxmp\u201d another "
                    "meaning \u2014 left it untouched rather than write your rating where other apps won't "
                    "find it"});
    EXPECT_EQ(test::readBytes(at("A_odd.xmp")), odd);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QJsonObject after = test::exiftoolXmp(it.key());
        EXPECT_EQ(after.value("XMP-xmp:Rating").toInteger(), 4);
        QJsonObject expected = it.value();
        for (QJsonObject* reading : {&expected, &after}) {
            reading->remove("XMP-xmp:Rating");
            reading->remove("XMP-x:XMPToolkit");
        }
        EXPECT_EQ(after.keys(), expected.keys());
        for (const QString& key : expected.keys())
            EXPECT_EQ(after.value(key), expected.value(key)) << key.toStdString();
    }
}

TEST_F(ExportRunTest, LeftoversOfAKilledRunAreRemovedFromEveryFolderItWritesIntoAndNothingElse)
{
    add("A.CR2", 3);
    add("day2/B.CR2", 0, Pick::reject);
    // What a run killed midway leaves: hidden temporaries of this program's patterns, those of
    // earlier versions included, beside the sidecars and in the buckets.
    const QStringList stale{".A.xmp.tarvo-3k9z1q", ".tarvo-0000000000abc.tmp", "day2/.B.xmp.tarvo-7",
                            "Selects/.A.CR2.partial-1x2y3z", "Rejects/.B.xmp.partial-q0"};
    for (const QString& name : stale)
        ASSERT_TRUE(test::writeFile(at(name), "half a file"));
    // Names of other patterns, a link and a folder of the pattern stay, and so does what the link
    // points to.
    const QStringList kept{"A.xmp.tarvo-3k9z1q", ".A.xmp.tarvo-BACKUP", ".notes.tmp", ".tarvo-settings.tmp",
                           "day2/.B.xmp.tarvo-"};
    for (const QString& name : kept)
        ASSERT_TRUE(test::writeFile(at(name), "someone's"));
    const QString elsewhere = dir.filePath("elsewhere.xmp");
    ASSERT_TRUE(test::writeFile(elsewhere, "not ours"));
    ASSERT_TRUE(QFile::link(elsewhere, at(".C.xmp.tarvo-abc")));
    ASSERT_TRUE(QDir().mkpath(at(".tarvo-0000000000def.tmp")));

    const ExportSummary summary = run(true);
    EXPECT_TRUE(summary.errors.isEmpty()) << summary.errors.join('\n').toStdString();
    for (const QString& name : stale)
        EXPECT_FALSE(QFile::exists(at(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(test::readBytes(at(name)), "someone's") << name.toStdString();
    EXPECT_TRUE(QFileInfo(at(".C.xmp.tarvo-abc")).isSymLink());
    EXPECT_EQ(test::readBytes(elsewhere), "not ours");
    EXPECT_TRUE(QFileInfo(at(".tarvo-0000000000def.tmp")).isDir());
    EXPECT_EQ(test::folderNames(at("Selects")), (QStringList{"A.CR2", "A.xmp"}));
    EXPECT_EQ(test::folderNames(at("Rejects")), (QStringList{"B.CR2", "B.xmp"}));
}

TEST_F(ExportRunTest, LongNamesGetTheirSidecarsAndANameTooLongForOneIsSaidToBe)
{
    if (!test::exiftoolPath())
        GTEST_SKIP() << "exiftool is not installed";
    // 240 bytes (its sidecar 244), 253 (257, more than a name may have), and umlauts (two bytes
    // each) just inside and just past the limit.
    const QString fits = QString(236, u'a') + ".jpg";
    const QString over = QString(249, u'b') + ".jpg";
    const QString umlautsFit = QString(123, u'\u00e4') + ".jpg";  // 250 bytes, sidecar 254
    const QString umlautsOver = QString(125, u'\u00f6') + ".jpg"; // 254 bytes, sidecar 258
    for (const QString& name : {fits, over, umlautsFit, umlautsOver})
        add(name, 3);
    ASSERT_EQ(fits.toUtf8().size(), 240);
    ASSERT_EQ(over.toUtf8().size(), 253);

    const ExportSummary summary = run(true);
    EXPECT_EQ(summary.sidecarsWritten, 2);
    const QString tooLong = ": the file's name is too long for a ratings file here";
    QStringList errors = summary.errors; // in the order the photos' writes finished
    errors.sort();
    EXPECT_EQ(errors, (QStringList{over + tooLong, umlautsOver + tooLong}));
    EXPECT_EQ(sidecarRating(fits + ".xmp"), 3);
    EXPECT_EQ(sidecarRating(umlautsFit + ".xmp"), 3);
    // The copies in Selects: every photo, with the sidecars there are.
    EXPECT_EQ(test::folderNames(at("Selects")).size(), 6);
    EXPECT_EQ(sha256(at("Selects/" + fits + ".xmp")), sha256(at(fits + ".xmp")));
    EXPECT_EQ(sha256(at("Selects/" + over)), sha256(at(over)));
    // Nothing of ours is left behind.
    for (const QString& name : test::folderNames(shoot))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

TEST_F(ExportRunTest, EmptyShoot)
{
    EXPECT_EQ(run(true), ExportSummary{});
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_FALSE(QFile::exists(log));
}

} // namespace
} // namespace tarvo
