// Capturing the evidence of one path and of a batch, on real files in a temporary folder that the
// fake mount layer presents as a volume with a UUID, and on a real exFAT card put back.
#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityScanEvidence.h"
#include "IdentityTestSupport.h"
#include "LoopImage.h"
#include "Platform/MountLayer.h"
#include "Scan/Scanner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

using namespace tarvo;

namespace {

// Checks what one path capture records, how a change made while it runs is reported, how a batch
// and a scan handle failing paths, and which edits alter the revision locator. Each fixture test
// works in its own temporary folder, which the fake mount layer presents as an ext4 volume. Files
// are written and dated first, then captured through a newly built provider, and the result is
// compared with stat or with an earlier locator. A hash cache is shared between captures only
// where a test passes one in. The card test uses the system mount layer and a loop-mounted exFAT
// image instead, and skips itself where that cannot be mounted.
class IdentityCaptureTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The temporary folder may itself be reached through a symlink. The canonical form serves
        // both as the fake mount point and as the prefix of each test path, so the expected path
        // strings can be compared exactly.
        root = QDir(dir.path()).canonicalPath();
        layer = test::fakeLayerWith(
            {root, QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"), QStringLiteral("vol-uuid")});
    }

    QString path(const QString& name) const { return root + u'/' + name; }

    // The hook is called while a capture is running, which lets a test alter files halfway
    // through. The cache is passed as a plain pointer, so it has to outlive the provider; by
    // default there is none.
    IdentityLocatorProvider provider(std::function<void(const QString&)> hook = {},
                                     IdentityContentHashCache* cache = nullptr) const
    {
        return IdentityLocatorProvider({layer, cache, std::move(hook)});
    }

    // The revision locator of a fresh capture of `name`.
    IdentityLocatorRecord revisionOf(const QString& name, IdentityContentHashCache* cache = nullptr) const
    {
        auto capture = provider({}, cache).capture(path(name));
        EXPECT_TRUE(capture) << qPrintable(capture.error().what());
        // The identifier and the time are fixed, so two captures of an unchanged file can yield
        // records that compare equal as a whole. Callers rely on the revision locator being the
        // first of the two.
        const auto records = IdentityLocatorRecord::shadowRecords(QStringLiteral("a"), *capture, 1.0);
        EXPECT_EQ(records.size(), 2);
        return records.front();
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<test::FakeMountLayer> layer;
};

// Sets access and modification time alike and, with flags 0, follows a symlink to its target. The
// change time cannot be set this way: the kernel moves it to the present, which the cache test
// depends on.
bool setTimes(const QString& path, std::int64_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

TEST_F(IdentityCaptureTest, WhatACaptureRecordsForEachKindOfPath)
{
    ASSERT_TRUE(test::writePattern(path("a.nef"), 300'000, 'a'));
    ASSERT_TRUE(setTimes(path("a.nef"), 1'700'000'000, 5));
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    ASSERT_TRUE(QFile::link(path("a.nef"), path("link.nef")));
    // The target is never created, so lstat on the link succeeds while following it fails. That
    // gives an error of its own, distinct from the one for a missing path.
    ASSERT_TRUE(QFile::link(path("gone.nef"), path("dangling.nef")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("sock"));
    // Strictly less leaves room for the terminating zero, which the zero-initialised address
    // already holds. A long temporary folder name would fail here instead of overrunning the
    // array.
    ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    // Binding is what creates the socket entry in the folder; the descriptor stays open until the
    // cases are done.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        std::optional<QString> error; // the description, when the capture fails
        bool viaSymlink = false;
        // True for the cases that end at the 300'000-byte file, directly or through the link. It
        // also turns on the size, time and blob length checks below, which would not hold for the
        // folder.
        bool generation = false;
    };
    // The modes in the messages are octal and hold the file type bits alone: the pipe made with
    // 0600 still reads 10000. Errno 2 is ENOENT.
    const Case cases[] = {
        {"a.nef", std::nullopt, false, true},
        {"folder", std::nullopt, false, false},
        {"link.nef", std::nullopt, true, true},
        {"dangling.nef", QStringLiteral("dangling symlink: ") + path("dangling.nef")},
        {"pipe", QStringLiteral("not a regular file or directory (mode 10000): ") + path("pipe")},
        {"sock", QStringLiteral("not a regular file or directory (mode 140000): ") + path("sock")},
        {"missing", QStringLiteral("lstat failed (errno 2): ") + path("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto capture = provider().capture(path(c.name));
        if (c.error) {
            ASSERT_FALSE(capture);
            EXPECT_EQ(capture.error().what(), *c.error);
            continue;
        }
        ASSERT_TRUE(capture) << qPrintable(capture.error().what());
        EXPECT_EQ(capture->path, path(c.name));
        EXPECT_EQ(capture->viaSymlink, c.viaSymlink);
        // For the link this is the resolved file, while the path field keeps the entry that was
        // asked for.
        EXPECT_EQ(capture->statTargetPath, c.viaSymlink ? path("a.nef") : path(c.name));
        EXPECT_EQ(capture->generationBlob.has_value(), c.generation);
        EXPECT_EQ(capture->generationClassName.has_value(), c.generation);
        EXPECT_EQ(capture->documentIdentifier, std::nullopt);
        EXPECT_EQ(capture->volume.volumeUUID, QStringLiteral("vol-uuid"));
        EXPECT_EQ(capture->volume.mountPoint, root);
        struct stat st {};
        // Uses stat, not lstat, so that for the link the expected device and inode are those of
        // the file it points to.
        ASSERT_EQ(::stat(QFile::encodeName(path(c.name)).constData(), &st), 0);
        EXPECT_EQ(capture->dev, static_cast<std::uint64_t>(st.st_dev));
        EXPECT_EQ(capture->ino, static_cast<std::uint64_t>(st.st_ino));
        if (c.generation) {
            EXPECT_EQ(capture->size, 300'000);
            EXPECT_EQ(capture->mtimeMs, mtimeMsFrom(1'700'000'000, 5));
            // A 20-byte header and two hashes of 32 bytes each, 84 in all: a file of this size is
            // hashed in two windows.
            EXPECT_EQ(capture->generationBlob->size(), 20 + 64);
        }
    }
    ::close(sock);

    // A path whose text is not exact UTF-8 (an unpaired surrogate) is never examined half-encoded.
    const QString broken = root + u'/' + QChar(0xD800);
    // The error carries EILSEQ and the original text. Encoding the name would replace the
    // surrogate, and the lookup would then be for a different name.
    EXPECT_EQ(provider().capture(broken).error(), IdentityCaptureError::lstatFailed(broken, EILSEQ));
}

TEST_F(IdentityCaptureTest, AChangeDuringTheCaptureFailsIt)
{
    using C = IdentityObjectChange;
    // The change receives the fixture as an argument, so the table can be built once and each
    // entry applied to the files laid out afresh for its case.
    struct Case {
        const char* name;
        bool link;
        std::function<void(IdentityCaptureTest&)> change;
        C expected;
    };
    const auto target = [](IdentityCaptureTest& t) { return t.path("file.jpg"); };
    const Case cases[] = {
        {"replaced", false,
         [&](IdentityCaptureTest& t) {
             // The replacement is created while the old file still exists, so the two inode
             // numbers must differ; deleting first could let the number be reused. Size and time
             // change as well, yet the inode is the difference reported.
             test::writePattern(t.path("other.jpg"), 10, 'o');
             ::rename(QFile::encodeName(t.path("other.jpg")).constData(),
                      QFile::encodeName(target(t)).constData());
         },
         C::targetInode},
        {"appended", false,
         [&](IdentityCaptureTest& t) {
             // Grows the file from 1000 to 1004 bytes. The write also moves the modification time,
             // so this case holds the capture to naming size ahead of time. Leaving the function
             // closes the file and flushes the text.
             QFile file(target(t));
             file.open(QIODevice::Append);
             file.write("more");
         },
         C::targetSize},
        {"touched", false, [&](IdentityCaptureTest& t) { setTimes(target(t), 1'600'000'000, 7); },
         C::targetMtime},
        {"deleted", false, [&](IdentityCaptureTest& t) { QFile::remove(target(t)); }, C::pathUnavailable},
        {"link replaced", true,
         [&](IdentityCaptureTest& t) {
             // The new link leads to another file than the old one did, so both the link's inode
             // and its target differ. The link's own inode is what must be reported.
             QFile::link(t.path("file.jpg"), t.path("new.lnk"));
             ::rename(QFile::encodeName(t.path("new.lnk")).constData(),
                      QFile::encodeName(t.path("entry.jpg")).constData());
         },
         C::symlinkLinkInode},
        {"link retargeted", true,
         [&](IdentityCaptureTest& t) {
             // Leaves entry.jpg itself untouched and turns the folder link in the middle of its
             // route from a to b. The entry now resolves to b/file.jpg, which only a second
             // resolution of the whole path can show.
             QFile::remove(t.path("mid"));
             QFile::link(t.path("b"), t.path("mid"));
         },
         C::symlinkTargetPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since QFile::link does not replace an existing
        // entry. Removing mid deletes the link and not the folder behind it; names that do not
        // exist are simply passed over.
        for (const char* name : {"file.jpg", "entry.jpg", "mid", "a/file.jpg", "b/file.jpg"})
            QFile::remove(path(name));
        ASSERT_TRUE(test::writePattern(path("file.jpg"), 1000, 'f'));
        ASSERT_TRUE(setTimes(path("file.jpg"), 1'700'000'000, 123));
        QString entry = path("file.jpg");
        if (c.link) {
            ASSERT_TRUE(QDir().mkpath(path("a")) && test::writePattern(path("a/file.jpg"), 10, 'a'));
            ASSERT_TRUE(QDir().mkpath(path("b")) && test::writePattern(path("b/file.jpg"), 10, 'b'));
            ASSERT_TRUE(QFile::link(path("a"), path("mid")));
            // The link text is relative and passes through mid, so redirecting mid changes where
            // the entry leads without touching the entry.
            ASSERT_TRUE(QFile::link(QStringLiteral("mid/file.jpg"), path("entry.jpg")));
            entry = path("entry.jpg");
        }
        struct stat before {};
        ::stat(QFile::encodeName(path("file.jpg")).constData(), &before);
        const auto capture = provider([&](const QString&) { c.change(*this); }).capture(entry);
        ASSERT_FALSE(capture);
        EXPECT_EQ(capture.error().kind, IdentityCaptureError::Kind::objectChanged)
            << qPrintable(capture.error().what());
        // Several properties may differ at once, so this pins which one the capture names first,
        // not merely that it noticed a change.
        EXPECT_EQ(capture.error().change, c.expected) << qPrintable(capture.error().what());
        EXPECT_EQ(capture.error().path, entry);
        if (c.expected == C::targetInode) {
            struct stat after {};
            ::stat(QFile::encodeName(path("file.jpg")).constData(), &after);
            EXPECT_EQ(capture.error().before, QString::number(before.st_ino));
            EXPECT_EQ(capture.error().after, QString::number(after.st_ino));
        }
        if (c.expected == C::targetMtime) {
            // Nanoseconds are padded to nine digits: 123 becomes .000000123 and 7 becomes
            // .000000007. Without the padding the fractions would read as far larger values.
            EXPECT_EQ(capture.error().what(),
                      QStringLiteral("object changed during identity capture (targetMtime): ") + entry +
                          QStringLiteral(": 1700000000.000000123 -> 1600000000.000000007"));
        }
        if (c.expected == C::pathUnavailable) {
            EXPECT_EQ(capture.error().after, QStringLiteral("lstat errno 2"));
        }
    }
}

TEST_F(IdentityCaptureTest, ABatchFailsWithEveryFailureInOrder)
{
    ASSERT_TRUE(test::writePattern(path("1.jpg"), 10, '1'));
    ASSERT_TRUE(test::writePattern(path("3.jpg"), 10, '3'));
    auto p = provider();
    const auto batch = p.captureAll({path("1.jpg"), path("2.jpg"), path("3.jpg")});
    ASSERT_FALSE(batch);
    ASSERT_EQ(batch.error().failures.size(), 1);
    // The index counts from zero in the list that was passed in, so 1 is 2.jpg, the file that was
    // never written. The message names the path twice, once for the batch and once within the
    // single failure.
    EXPECT_EQ(batch.error().failures[0].index, 1);
    EXPECT_EQ(batch.error().what(), QStringLiteral("batch capture failed for 1 path(s): [1] ") +
                                        path("2.jpg") + QStringLiteral(": lstat failed (errno 2): ") +
                                        path("2.jpg"));
    // Asked for in reverse, the results must come back in the order of the request and not sorted
    // by name.
    const auto good = p.captureAll({path("3.jpg"), path("1.jpg")});
    ASSERT_TRUE(good);
    ASSERT_EQ(good->size(), 2);
    EXPECT_EQ((*good)[0].path, path("3.jpg"));
    // An empty request is a success with an empty list, not a failure.
    EXPECT_TRUE(p.captureAll({})->isEmpty());
}

TEST_F(IdentityCaptureTest, TheRevisionLocatorFollowsContentNotName)
{
    ASSERT_TRUE(test::writePattern(path("a.nef"), 3'000'000, 'x'));
    ASSERT_TRUE(setTimes(path("a.nef"), 1'700'000'000, 0));
    const IdentityLocatorRecord first = revisionOf(QStringLiteral("a.nef"));
    EXPECT_EQ(first.kind, QStringLiteral("ext4.generation.v1"));
    EXPECT_EQ(first.volumeKey, QStringLiteral("vol-uuid"));
    EXPECT_EQ(first.providerClass, QStringLiteral("linux.content-window.v1"));
    EXPECT_EQ(revisionOf(QStringLiteral("a.nef")), first); // unchanged: equal

    ASSERT_TRUE(QFile::rename(path("a.nef"), path("renamed.nef")));
    // Only the payload is compared. The same content, size and modification time must give the
    // same bytes under the new name.
    EXPECT_EQ(revisionOf(QStringLiteral("renamed.nef")).payload, first.payload);

    // New content inside the first window, size and time put back: different.
    {
        // ReadWrite keeps the existing content, where WriteOnly alone would truncate it. The inner
        // scope closes the file before the times are put back; a later flush would move the
        // modification time again.
        QFile file(path("renamed.nef"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("edit");
    }
    ASSERT_TRUE(setTimes(path("renamed.nef"), 1'700'000'000, 0));
    const IdentityLocatorRecord edited = revisionOf(QStringLiteral("renamed.nef"));
    EXPECT_NE(edited.payload, first.payload);
    // The dereferenced result is false, meaning that both blobs decoded and differ. A blob that
    // cannot be decoded gives an error instead.
    EXPECT_FALSE(
        *IdentityLocatorProvider::generationBlobsEqual(edited.payload, first.payload, *first.providerClass));

    // An edit between the windows that keeps size and time reads as unchanged, by design.
    {
        QFile file(path("renamed.nef"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(1'000'000);
        file.write("middle");
    }
    ASSERT_TRUE(setTimes(path("renamed.nef"), 1'700'000'000, 0));
    // Compared with the edited payload and not the first one, because the earlier edit at byte 100
    // is still in the file.
    EXPECT_EQ(revisionOf(QStringLiteral("renamed.nef")).payload, edited.payload);

    // Small and empty files: one hash of the whole file, or none.
    ASSERT_TRUE(test::writePattern(path("small.jpg"), 1000, 's'));
    ASSERT_TRUE(test::writePattern(path("empty.jpg"), 0, 'e'));
    // 52 bytes: the header and a single hash, where a large file has two. The empty file keeps the
    // header alone.
    EXPECT_EQ(revisionOf(QStringLiteral("small.jpg")).payload.size(), 20 + 32);
    EXPECT_EQ(revisionOf(QStringLiteral("empty.jpg")).payload.size(), 20);
}

TEST_F(IdentityCaptureTest, WindowHashesAreReusedOnlyWhileTheFileIsUntouched)
{
    // Each call to revisionOf builds a new provider, so this object is the only thing that carries
    // hashes from one capture to the next.
    IdentityContentHashCache cache;
    ASSERT_TRUE(test::writePattern(path("a.nef"), 200'000, 'c'));
    ASSERT_TRUE(setTimes(path("a.nef"), 1'700'000'000, 0));
    const IdentityLocatorRecord first = revisionOf(QStringLiteral("a.nef"), &cache);
    EXPECT_EQ(revisionOf(QStringLiteral("a.nef"), &cache), first);
    // An edit that puts size and modification time back still moves the change time, so the
    // cached hashes are not reused.
    {
        QFile file(path("a.nef"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites the first four bytes, so the size stays at 200'000.
        file.write("edit");
    }
    ASSERT_TRUE(setTimes(path("a.nef"), 1'700'000'000, 0));
    // A cache that looked only at inode, size and modification time would return the old hashes
    // here, and the payloads would be equal.
    EXPECT_NE(revisionOf(QStringLiteral("a.nef"), &cache).payload, first.payload);
}

// A card put back through the same reader: its exFAT driver numbers the files afresh, so a photo
// may now have the device and inode number that another photo of the same size and times had.
// It is read again, not given that photo's cached hashes.
TEST(IdentityCaptureOnACard, APhotoPutBackIsNotGivenTheHashesOfTheOneThatHadItsNumber)
{
    // Declared before the image, so it is destroyed after it: the folder holding the image and its
    // mount point outlasts the image object.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    test::LoopImage image(root, {}, test::LoopImage::Filesystem::exfat);
    if (image.unavailable())
        GTEST_SKIP() << "no loop-mounted exFAT here: " << qPrintable(*image.unavailable());
    const QString card = root + QStringLiteral("/card");
    if (auto refused = image.mount(card, false))
        GTEST_SKIP() << "the machine refuses the loop mount: " << qPrintable(*refused);
    const QStringList names{QStringLiteral("DSC_0001.NEF"), QStringLiteral("DSC_0002.NEF")};
    for (int i = 0; i < names.size(); ++i) {
        // Same size and, after the next line, same times, but a different pattern for each file.
        // Hashes handed to the wrong photo therefore show up as a wrong payload.
        ASSERT_TRUE(test::writePattern(card + u'/' + names[i], 8192, char('a' + i)));
        ASSERT_TRUE(setTimes(card + u'/' + names[i], 1'700'000'000, 0));
    }
    IdentityContentHashCache cache;
    // Builds a new provider on each call over the one shared cache. A failed capture is recorded
    // with EXPECT, since ASSERT cannot be used in a function that returns a value, and an empty
    // pair is returned in its place.
    const auto captured = [&](const QString& name) {
        IdentityLocatorProvider provider({MountLayer::system(), &cache, {}});
        auto capture = provider.capture(card + u'/' + name);
        EXPECT_TRUE(capture) << qPrintable(capture.error().what());
        return capture ? std::pair(capture->ino,
                                   IdentityLocatorRecord::shadowRecords(name, *capture, 1.0).front())
                       : std::pair(std::uint64_t{0}, IdentityLocatorRecord{});
    };
    QHash<QString, std::pair<std::uint64_t, IdentityLocatorRecord>> first;
    for (const QString& name : names)
        first.insert(name, captured(name));

    // The cache is kept across the remount on purpose: its entries still describe the inode
    // numbers of the first mount.
    ASSERT_EQ(image.unmount(), std::nullopt);
    ASSERT_EQ(image.mount(card, false), std::nullopt);
    // The files were created in order and are looked up here in reverse, so where numbers are
    // given on first sight, DSC_0002 can receive the one DSC_0001 had. This has to come before the
    // captures below, which go in the original order.
    for (auto name = names.crbegin(); name != names.crend(); ++name)
        ASSERT_TRUE(QFileInfo::exists(card + u'/' + *name)); // exfat-fuse numbers them as looked at
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto [inode, revision] = captured(name);
        EXPECT_EQ(revision.kind, first.value(name).second.kind);
        // The payload must match the photo's own earlier one even though its inode may have
        // changed. Hex text keeps a mismatch readable, and the inodes printed with it show whether
        // the numbers moved.
        EXPECT_EQ(revision.payload.toHex().toStdString(),
                  first.value(name).second.payload.toHex().toStdString())
            << "inode " << first.value(name).first << " then " << inode;
    }
}

TEST(IdentityGeneration, DecodingChecksTheClassAndTheLength)
{
    const QString name = QStringLiteral("linux.content-window.v1");
    // Describes a 5-byte file with a single hash, giving a blob of 52 bytes.
    const QByteArray header = IdentityContentWindow::encode({5, 1, 2, QByteArray(32, 'h')});
    EXPECT_EQ(IdentityLocatorProvider::decodeGenerationBlob(header, name)->size, 5);
    // The blob itself is valid; the unknown class name alone is enough to refuse it.
    EXPECT_EQ(
        IdentityLocatorProvider::decodeGenerationBlob(header, QStringLiteral("NSObject")).error().what(),
        QStringLiteral("generation secure-decode class is unavailable: NSObject"));
    // Thirty bytes hold the complete 20-byte header but only 10 of the hash's 32, so a readable
    // header is not enough to be accepted.
    const auto truncated = IdentityLocatorProvider::decodeGenerationBlob(header.left(30), name);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind, IdentityCaptureError::Kind::generationSecureDecode);
    EXPECT_TRUE(truncated.error().what().startsWith(
        QStringLiteral("generation secure decode failed (allowlist linux.content-window.v1): ")));
    EXPECT_TRUE(*IdentityLocatorProvider::generationBlobsEqual(header, header, name));
    // The result itself must hold no value: a blob cut to 3 bytes is an error, not a plain answer
    // of unequal.
    EXPECT_FALSE(IdentityLocatorProvider::generationBlobsEqual(header, header.left(3), name));
}

TEST_F(IdentityCaptureTest, AFileThatFailsCaptureLeavesTheScanAsAFailedExamination)
{
    // The assets are listed without a size, and 2.jpg is listed but never written, as if it had
    // vanished between the listing and the capture.
    Scanner::Snapshot snapshot;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        Asset asset;
        asset.url = path(name);
        asset.id = Scanner::assetId(asset.url);
        snapshot.assets.append(asset);
    }
    ASSERT_TRUE(test::writePattern(path("1.jpg"), 10, '1'));
    ASSERT_TRUE(test::writePattern(path("3.jpg"), 12, '3'));
    auto p = provider();
    const auto captured = IdentityScanEvidence::capture(snapshot, p, 42.0);
    ASSERT_EQ(captured.snapshot.assets.size(), 2);
    // 3.jpg moves up to position 1 once 2.jpg is taken out. The failure index checked below, also
    // 1, refers instead to the position in the snapshot passed in.
    EXPECT_EQ(captured.snapshot.assets[1].url, path("3.jpg"));
    EXPECT_EQ(captured.snapshot.assets[1].size, 12); // as the capture read it
    ASSERT_EQ(captured.snapshot.statFailures.size(), 1);
    EXPECT_EQ(captured.snapshot.statFailures[0].path, path("2.jpg"));
    // The errno of the failed lstat, ENOENT, is carried over into the scanner's own kind of
    // failure.
    EXPECT_EQ(captured.snapshot.statFailures[0].kind, (Scanner::StatFailureKind{Scanner::StatError{2}}));
    ASSERT_EQ(captured.failures.size(), 1);
    EXPECT_EQ(captured.failures[0].index, 1);
    ASSERT_TRUE(captured.entries.contains(path("1.jpg")));
    const IdentityScanEntry& entry = captured.entries.value(path("1.jpg"));
    EXPECT_EQ(entry.locators.size(), 2);
    // The locators bear the time handed to the capture and the identifier the scan had already
    // given the asset.
    EXPECT_EQ(entry.locators.back().updatedAt, 42.0);
    EXPECT_EQ(entry.locators.back().assetID, snapshot.assets[0].id);
    EXPECT_TRUE(entry.targetVolumeSessionKey.has_value());
}
