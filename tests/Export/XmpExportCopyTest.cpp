// Copying one photo with its sidecar: nothing at the destination is ever replaced, a sidecar is
// added beside an earlier copy only when that copy is byte-identical, and a copy appears under
// its final name only once it is complete.

#include "Export/XmpExportCopy.h"

#include "ExportRunTestSupport.h"
#include "ExportTestSupport.h"
#include "ExportVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvo {
namespace {

using Result = RawAndSidecarCopyResult;
using test::photo;
using test::sha256;
using test::writePhoto;

class XmpExportCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shoot = dir.filePath(QStringLiteral("Shoot"));
        dest = dir.filePath(QStringLiteral("Out/Deep"));
    }

    QString inShoot(const QString& name) const { return shoot + u'/' + name; }
    QString inDest(const QString& name) const { return dest + u'/' + name; }

    QTemporaryDir dir;
    QString shoot, dest;
};

// The copies land on each kind of drive; the shoot stays on this machine's own.
class XmpExportCopyOnVolume : public XmpExportCopy, public ::testing::WithParamInterface<test::Volume> {
protected:
    void SetUp() override
    {
        XmpExportCopy::SetUp();
        volume = test::volumeFolderOrSkip(GetParam());
        if (IsSkipped())
            return;
        dest = volume->path() + QStringLiteral("/Out/Deep");
    }
    void TearDown() override { volume.reset(); }

    // The volume's own publication calls with `change` applied.
    void setCalls(const std::function<void(XmpExport::PublishCalls&)>& change) const
    {
        XmpExport::PublishCalls calls = test::publishCallsOf(GetParam());
        change(calls);
        XmpExport::setPublishCallsForTesting(std::move(calls));
    }

    std::unique_ptr<test::VolumeFolder> volume;
};

INSTANTIATE_TEST_SUITE_P(Drives, XmpExportCopyOnVolume, test::everyVolume(), test::volumeName);

TEST_F(XmpExportCopy, ChoosersFollowTheBucketAndFolderRules)
{
    const QString path = inShoot(QStringLiteral("A.CR2"));
    ASSERT_TRUE(writePhoto(path));
    struct Case {
        const char* what;
        std::int64_t rating;
        Pick pick;
        std::optional<QString> bucket; // nothing: not copied into a bucket
        bool folder;                   // copied into a folder without rejects
        bool folderWithRejects;
    };
    const Case cases[] = {
        {"undecided", 0, Pick::none, std::nullopt, false, false},
        {"rated and rejected", 3, Pick::reject, QStringLiteral("Rejects"), true, true},
        {"picked, unrated", 0, Pick::pick, QStringLiteral("Selects"), true, true},
        {"rated", 2, Pick::none, QStringLiteral("Selects"), true, true},
        {"rejected", 0, Pick::reject, QStringLiteral("Rejects"), false, true},
        {"rated -1", -1, Pick::none, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(shoot).removeRecursively();
        ASSERT_TRUE(writePhoto(path));
        const Asset asset = photo(path, c.rating, c.pick);
        const auto bucket = XmpExport::copyToBucket(asset, shoot);
        ASSERT_EQ(bucket.has_value(), c.bucket.has_value());
        if (bucket) {
            EXPECT_EQ(*bucket, Result::copied(inShoot(*c.bucket + "/A.CR2"), SidecarCopyResult::absent()));
        }
        QDir(dest).removeRecursively();
        EXPECT_EQ(XmpExport::copyToDirectory(asset, dest, false).has_value(), c.folder);
        QDir(dest).removeRecursively();
        EXPECT_EQ(XmpExport::copyToDirectory(asset, dest, true).has_value(), c.folderWithRejects);
    }
}

TEST_P(XmpExportCopyOnVolume, FirstCopyRerunAndHeal)
{
    const QString raw = inShoot(QStringLiteral("IMG_0001.CR2"));
    const QString sidecar = inShoot(QStringLiteral("IMG_0001.xmp"));
    ASSERT_TRUE(writePhoto(raw, 3 * 1024 * 1024 + 17));
    ASSERT_TRUE(test::writeFile(sidecar, test::foreignSidecar(3)));
    ASSERT_TRUE(test::setMtime(raw, 1700000000, 123456789));
    const Asset asset = photo(raw, 3);

    // First copy: the folder is made, both files land byte-identical, the photo keeps its time.
    EXPECT_EQ(XmpExport::copyRawAndSidecar(asset, dest, true),
              Result::copied(inDest("IMG_0001.CR2"), SidecarCopyResult::copied()));
    EXPECT_EQ(sha256(inDest("IMG_0001.CR2")), sha256(raw));
    EXPECT_EQ(sha256(inDest("IMG_0001.xmp")), sha256(sidecar));
    // exFAT keeps modification times to two seconds.
    const qint64 timeStep = GetParam() == test::Volume::exfatFuse ? 2000 : 0;
    EXPECT_LE(
        std::abs(QFileInfo(inDest("IMG_0001.CR2")).lastModified().msecsTo(QFileInfo(raw).lastModified())),
        timeStep);
    EXPECT_EQ(test::folderNames(dest), (QStringList{"IMG_0001.CR2", "IMG_0001.xmp"}));

    // Again: nothing to do, nothing changes.
    const QDateTime copiedAt = QFileInfo(inDest("IMG_0001.xmp")).lastModified();
    EXPECT_EQ(XmpExport::copyRawAndSidecar(asset, dest, false), Result::skippedAlreadyPresent());
    EXPECT_EQ(QFileInfo(inDest("IMG_0001.xmp")).lastModified(), copiedAt);

    // The sidecar went missing at the destination: it is added beside the identical copy.
    ASSERT_TRUE(QFile::remove(inDest("IMG_0001.xmp")));
    EXPECT_EQ(XmpExport::copyRawAndSidecar(asset, dest, false),
              Result::sidecarHealed(inDest("IMG_0001.CR2"), inDest("IMG_0001.xmp")));
    EXPECT_EQ(sha256(inDest("IMG_0001.xmp")), sha256(sidecar));
}

TEST_P(XmpExportCopyOnVolume, DifferentFileOfTheSameNameIsNeverTouched)
{
    const QString raw = inShoot(QStringLiteral("A.CR2"));
    ASSERT_TRUE(writePhoto(raw, 5000, 1));
    const Asset asset = photo(raw, 1);
    enum class Sidecar { none, onBothSides, missingAtDestination };
    struct Case {
        const char* what;
        qint64 destinationSize; // always other bytes than the source's
        Sidecar sidecar;
        Result::Kind expected;
    };
    // With nothing to add, a file of the same size passes for the earlier copy (its bytes are not
    // read); one of another size is another photo that took the name, which is a failure. Adding a
    // sidecar needs the bytes to match, whatever the size.
    const Case cases[] = {
        {"same size, no sidecar", 5000, Sidecar::none, Result::Kind::skippedAlreadyPresent},
        {"other size, no sidecar", 4000, Sidecar::none, Result::Kind::rawFailed},
        {"same size, sidecar on both sides", 5000, Sidecar::onBothSides, Result::Kind::skippedAlreadyPresent},
        {"other size, sidecar on both sides", 6000, Sidecar::onBothSides, Result::Kind::rawFailed},
        {"same size, sidecar to add", 5000, Sidecar::missingAtDestination,
         Result::Kind::sidecarHealAmbiguous},
        {"other size, sidecar to add", 4000, Sidecar::missingAtDestination,
         Result::Kind::sidecarHealAmbiguous},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dest).removeRecursively();
        QFile::remove(inShoot("A.xmp"));
        ASSERT_TRUE(writePhoto(inDest("A.CR2"), c.destinationSize, 2));
        if (c.sidecar != Sidecar::none) {
            ASSERT_TRUE(test::writeFile(inShoot("A.xmp"), test::foreignSidecar(1)));
        }
        if (c.sidecar == Sidecar::onBothSides) {
            ASSERT_TRUE(test::writeFile(inDest("A.xmp"), "theirs"));
        }
        const QByteArray theirs = sha256(inDest("A.CR2"));

        const Result result = XmpExport::copyRawAndSidecar(asset, dest, false);
        EXPECT_EQ(result.kind, c.expected);
        if (c.expected == Result::Kind::sidecarHealAmbiguous) {
            EXPECT_EQ(result, Result::sidecarHealAmbiguous(raw, inDest("A.CR2")));
        }
        if (c.expected == Result::Kind::rawFailed) {
            EXPECT_EQ(result.description,
                      "couldn't copy to " + inDest("A.CR2") +
                          ": a different file with this name is already there (left untouched). Copy "
                          "into another folder, or rename, then retry.");
        }
        EXPECT_EQ(sha256(inDest("A.CR2")), theirs);
        if (c.sidecar == Sidecar::onBothSides) {
            EXPECT_EQ(test::readBytes(inDest("A.xmp")), "theirs");
        } else {
            EXPECT_FALSE(QFile::exists(inDest("A.xmp")));
        }
        EXPECT_EQ(test::folderNames(dest).size(), c.sidecar == Sidecar::onBothSides ? 2 : 1);
    }

    // A fresh copy beside a stranger's file of the sidecar's name leaves that file alone.
    ASSERT_TRUE(QFile::remove(inDest("A.CR2")));
    ASSERT_TRUE(test::writeFile(inShoot("A.xmp"), test::foreignSidecar(1)));
    ASSERT_TRUE(test::writeFile(inDest("A.xmp"), "theirs"));
    EXPECT_EQ(XmpExport::copyRawAndSidecar(asset, dest, false),
              Result::copied(inDest("A.CR2"), SidecarCopyResult::destinationAlreadyPresent()));
    EXPECT_EQ(test::readBytes(inDest("A.xmp")), "theirs");
}

TEST_F(XmpExportCopy, SameRawContents)
{
    ASSERT_TRUE(writePhoto(inShoot("a"), 2 * 1024 * 1024 + 5, 1));
    ASSERT_TRUE(QFile::copy(inShoot("a"), inShoot("b")));
    EXPECT_TRUE(XmpExport::sameRawContents(inShoot("a"), inShoot("b")));
    // Equal size, last byte differs.
    QFile file(inShoot("b"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(file.size() - 1));
    const char last = file.read(1)[0];
    ASSERT_TRUE(file.seek(file.size() - 1));
    file.write(QByteArray(1, static_cast<char>(last ^ 1)));
    file.close();
    EXPECT_FALSE(XmpExport::sameRawContents(inShoot("a"), inShoot("b")));
    ASSERT_TRUE(test::writeFile(inShoot("e1"), {}));
    ASSERT_TRUE(test::writeFile(inShoot("e2"), {}));
    EXPECT_TRUE(XmpExport::sameRawContents(inShoot("e1"), inShoot("e2")));
    EXPECT_FALSE(XmpExport::sameRawContents(inShoot("a"), inShoot("missing")));
}

TEST_F(XmpExportCopy, CopyParallelismFromTheEnvironment)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"3", 3},  {"8", 4},  {"0", 1},
                 {"-2", 1}, {"+2", 2}, {" 2", 1},
                 {"2x", 1}, {"", 1},   {"99999999999999999999", 1},
                 {"4", 4}};
    for (const auto& c : cases) {
        qputenv("TARVO_EXPORT_COPY_PARALLEL", c.value);
        EXPECT_EQ(XmpExport::copyParallelism(), c.expected) << '"' << c.value << '"';
    }
    qunsetenv("TARVO_EXPORT_COPY_PARALLEL");
    EXPECT_EQ(XmpExport::copyParallelism(), 1);
}

TEST_P(XmpExportCopyOnVolume, UncreatableFolderFailsEveryPhoto)
{
    const QString blocker = volume->path() + QStringLiteral("/blocker");
    ASSERT_TRUE(test::writeFile(blocker, "a file where a folder should be"));
    for (const char* name : {"A.CR2", "B.NEF"}) {
        ASSERT_TRUE(writePhoto(inShoot(name)));
        const Result result = XmpExport::copyRawAndSidecar(photo(inShoot(name), 1), blocker + "/out", true);
        EXPECT_EQ(result.kind, Result::Kind::rawFailed);
        EXPECT_TRUE(result.description.contains("blocker")) << result.description.toStdString();
    }
}

// The copy is complete under a hidden name before it is published under the final one, a file
// that takes the final name meanwhile is never replaced, and a failed publication leaves nothing
// behind: neither the hidden copy nor, where the drive needs one, the reservation of the name.
TEST_P(XmpExportCopyOnVolume, PublishesOnlyCompleteCopiesAndNeverReplaces)
{
    using Call = std::function<int(const char*, const char*)>;
    // Where the volume's own calls put the copy under its final name: a rename that cannot
    // replace, or the rename over the reservation where the drive has no such rename.
    const bool reserves = GetParam() != test::Volume::native;
    const auto finalStep = [reserves](XmpExport::PublishCalls& calls) -> Call& {
        return reserves ? calls.rename : calls.renameNoReplace;
    };
    const QString raw = inShoot(QStringLiteral("A.CR2"));
    ASSERT_TRUE(writePhoto(raw, 1024 * 1024 + 3));
    ASSERT_TRUE(QDir().mkpath(dest));

    bool sawComplete = false;
    setCalls([&](XmpExport::PublishCalls& calls) {
        finalStep(calls) = [&, real = finalStep(calls)](const char* temporary, const char* destination) {
            const QFileInfo there(QFile::decodeName(destination));
            sawComplete = (!there.exists() || (reserves && there.size() == 0)) &&
                          QFileInfo(QFile::decodeName(temporary)).fileName().startsWith(u'.') &&
                          sha256(QFile::decodeName(temporary)) == sha256(raw);
            return real(temporary, destination);
        };
    });
    EXPECT_EQ(XmpExport::copyFileNoReplace(raw, inDest("A.CR2")), std::nullopt);
    EXPECT_TRUE(sawComplete);
    EXPECT_EQ(sha256(inDest("A.CR2")), sha256(raw));

    // A file that appears at the final name before it is taken is kept, and the copy dropped.
    const auto strangerAt = [](const char* destination) {
        test::writeFile(QFile::decodeName(destination), "appeared meanwhile");
    };
    setCalls([&](XmpExport::PublishCalls& calls) {
        if (reserves)
            calls.reserve = [real = calls.reserve, strangerAt](const char* destination) {
                strangerAt(destination);
                return real(destination);
            };
        else
            calls.renameNoReplace = [real = calls.renameNoReplace, strangerAt](const char* temporary,
                                                                               const char* destination) {
                strangerAt(destination);
                return real(temporary, destination);
            };
    });
    EXPECT_TRUE(XmpExport::copyFileNoReplace(raw, inDest("B.CR2")).has_value());
    EXPECT_EQ(test::readBytes(inDest("B.CR2")), "appeared meanwhile");

    // The last step fails, as on a drive pulled out.
    setCalls([&](XmpExport::PublishCalls& calls) {
        finalStep(calls) = [](const char*, const char*) {
            errno = EIO;
            return -1;
        };
    });
    const auto failed = XmpExport::copyFileNoReplace(raw, inDest("C.CR2"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->startsWith("couldn't copy to " + inDest("C.CR2") + " (")) << failed->toStdString();
    EXPECT_EQ(test::folderNames(dest), (QStringList{"A.CR2", "B.CR2"}));

    // An interrupted earlier copy (a leftover hidden file) does not count as present.
    setCalls([](XmpExport::PublishCalls&) {});
    ASSERT_TRUE(test::writeFile(inDest(".D.CR2.partial-x"), "half"));
    ASSERT_TRUE(writePhoto(inShoot("D.CR2"), 4000, 9));
    EXPECT_EQ(XmpExport::copyRawAndSidecar(photo(inShoot("D.CR2"), 1), dest, false).kind,
              Result::Kind::copied);
    EXPECT_EQ(sha256(inDest("D.CR2")), sha256(inShoot("D.CR2")));
}

TEST_P(XmpExportCopyOnVolume, FailedSidecarCopyKeepsThePhotoCopy)
{
    const QString raw = inShoot(QStringLiteral("A.NEF"));
    ASSERT_TRUE(writePhoto(raw));
    // A sidecar that cannot be read as a file (here: a folder of that name).
    ASSERT_TRUE(QDir().mkpath(inShoot("A.xmp")));
    const Result result = XmpExport::copyRawAndSidecar(photo(raw, 2), dest, true);
    EXPECT_EQ(result.kind, Result::Kind::copied);
    EXPECT_EQ(result.sidecar.kind, SidecarCopyResult::Kind::failed);
    EXPECT_EQ(test::folderNames(dest), QStringList{"A.NEF"});
}

} // namespace
} // namespace tarvo
