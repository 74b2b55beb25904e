/*
 * Runs the folder scanner over temporary trees built on disk and compares what it returns with
 * literal expectations. A typical test creates files below the fixture's canonical root, calls
 * scanFolderSnapshot and checks the photos in the scanner's own order, the files that could not be
 * examined and the folders that could not be listed. Conditions a disk does not give on demand
 * come in through the scan's lister and stat reader parameters, usually as lambdas that alter one
 * answer and forward the rest to listFolder or readFileStat.
 */
#include "Scan/Scanner.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using namespace tarvo::Scanner;
using tarvo::test::writeFile;

// Googletest finds this through argument-dependent lookup, so it has to stay in the global
// namespace with QString; inside the unnamed namespace below it would not be found. It makes a
// failed comparison show readable text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Keeps the snapshot's order, so comparing the result also checks the sorting. The root must have
// no trailing slash: with root "/tmp/t" (6 characters) the cut is at 7, and "/tmp/t/sub/a.nef"
// becomes "sub/a.nef".
QStringList paths(const Snapshot& s, const QString& root)
{
    QStringList out;
    for (const Asset& a : s.assets)
        out << a.url.mid(root.size() + 1);
    return out;
}

// symlink() does not look at the target, so this can also make dangling links. It returns false
// when the link's name is already taken.
bool symlinkTo(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// A temporary folder whose path is already canonical, so expectations can name it directly.
class ScannerTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    // The content is one byte, which the expected size of 1 in the tree test relies on. Nested
    // names are passed without making their folders first, so writeFile has to create them. A
    // failed assertion here leaves only this helper, not the calling test.
    void touch(const QString& relative) { ASSERT_TRUE(writeFile(at(relative), "x")); }

    QTemporaryDir dir;
    QString root;
};

} // namespace

TEST(ScannerFormats, Tables)
{
    // The counts and the end elements pin the tables: 22 raw and 7 other formats must add up to
    // the 29 below, so adding a format means changing these numbers too.
    EXPECT_EQ(rawExtensionsOrdered().size(), 22);
    EXPECT_EQ(nonRawExtensionsOrdered().size(), 7);
    EXPECT_EQ(supportedExtensionsOrdered(), rawExtensionsOrdered() + nonRawExtensionsOrdered());
    EXPECT_EQ(rawExtensionsOrdered().front(), QStringLiteral(".arw"));
    EXPECT_EQ(rawExtensionsOrdered().back(), QStringLiteral(".mos"));
    EXPECT_EQ(nonRawExtensionsOrdered().back(), QStringLiteral(".png"));
    EXPECT_EQ(supportedExtensions().size(), 29);
    EXPECT_TRUE(rawExtensions().contains(QStringLiteral(".3fr")));
    EXPECT_FALSE(rawExtensions().contains(QStringLiteral(".jpg")));

    struct Case {
        const char* name;
        const char* ext;
    };
    // Only the text after the last dot counts, in lower case: "a.b.TIFF" gives ".tiff", while
    // "IMG_0001.jpg.xmp" gives nothing although ".jpg" occurs in it. A dot with nothing after it
    // and a name without a dot give an empty string too.
    for (const Case& c : {Case{"IMG_0001.CR3", ".cr3"}, Case{"img_0002.Jpg", ".jpg"},
                          Case{"a.b.TIFF", ".tiff"}, Case{"IMG_0001.jpg.xmp", ""}, Case{"IMG.", ""},
                          Case{"jpg", ""}, Case{"x.x3f", ""}, Case{"x.jp\xC3\xA9", ""}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(supportedExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext));
        // The overload for raw name bytes must agree with the one for QString, including on the
        // suffix with a two-byte character.
        EXPECT_EQ(supportedExtension(QByteArrayView(c.name)), QString::fromUtf8(c.ext));
    }
    // The whole name has to match, in whatever case; a longer or shorter name such as "Selects2"
    // or "select" is an ordinary folder.
    for (const char* name : {"selects", "Selects", "SELECTS", "rEjEcTs"})
        EXPECT_TRUE(isSkipDir(QByteArrayView(name))) << name;
    for (const char* name : {"selects.jpg", "select", "Selects2", ""})
        EXPECT_FALSE(isSkipDir(QByteArrayView(name))) << name;
}

TEST(ScannerIds, Sha1OfExactPathBytes)
{
    // The two spellings of the accented letter look alike but differ as UTF-8: C3 A9 for the
    // single character, 65 CC 81 for the letter with a combining accent.
    const QString paths[] = {QStringLiteral("/r/IMG_0001.CR3"), QStringLiteral("/r/img_0001.cr3"),
                             QString::fromUtf16(u"/r/Caf\u00E9.jpg"),
                             QString::fromUtf16(u"/r/Cafe\u0301.jpg"), QStringLiteral("/r/IMG_0001.CR3/")};
    QSet<QString> seen;
    for (const QString& p : paths) {
        const QString id = assetId(p);
        EXPECT_EQ(
            id, QString::fromLatin1(QCryptographicHash::hash(p.toUtf8(), QCryptographicHash::Sha1).toHex()));
        // A SHA-1 digest has 20 bytes, so its hexadecimal form has 40 digits.
        EXPECT_EQ(id.size(), 40);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(id).hasMatch());
        // A second call for the same path must not be affected by anything the first one left
        // behind.
        EXPECT_EQ(assetId(p), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 5); // case, normalisation and a trailing separator all make other ids
}

TEST_F(ScannerTree, WalksTheTreeAsAPhotographerExpects)
{
    // Besides plain photos the list holds names the walk must drop: other suffixes, hidden files
    // and folders, and the output folders at any depth and in any case. A folder called folder.jpg
    // is walked like any other.
    for (const char* f : {"IMG_0001.CR3", "img_0002.Jpg", "IMG_9.jpg", "IMG_10.jpg", "selects.jpg",
                          "notes.txt", "IMG_0003.jpg.xmp", "trailing.", ".hidden.jpg", ".cache/in-hidden.jpg",
                          "Selects/s.jpg", "sub/deep/SELECTS/t.jpg", "sub/rejects/u.jpg", "sub/deep/b.jpg",
                          "sub/a.nef", "folder.jpg/inside.jpg", "outside/o.jpg"})
        touch(QString::fromUtf8(f));
    ASSERT_TRUE(tarvo::test::setMtime(at("sub/deep/b.jpg"), 1'700'000'000, 500'000'000));
    // A link to a folder is neither followed nor reported as a failure. The photo in "outside" is
    // therefore found once, under its real path.
    ASSERT_TRUE(symlinkTo(at("outside"), at("linkdir")));
    ASSERT_TRUE(symlinkTo(at("outside"), at("linkdir.jpg"))); // a link to a folder, whatever its name
    ASSERT_TRUE(symlinkTo(at("sub/deep/b.jpg"), at("link.jpg")));
    ASSERT_TRUE(symlinkTo(at("nowhere.jpg"), at("dangling.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at("empty")));

    const auto snapshot = scanFolderSnapshot(root);
    ASSERT_TRUE(snapshot) << snapshot.error().what().toStdString();
    // Files that cannot be examined do not make a snapshot incomplete; two such failures are
    // expected below.
    EXPECT_TRUE(snapshot->complete);
    // The order is not plain byte order. Numbers compare by value, so IMG_9 precedes IMG_10, and
    // "folder.jpg" precedes "IMG_" although a small f is the greater byte; img_0002 still follows
    // all the IMG_ names.
    EXPECT_EQ(paths(*snapshot, root),
              (QStringList{"folder.jpg/inside.jpg", "IMG_0001.CR3", "IMG_9.jpg", "IMG_10.jpg", "img_0002.Jpg",
                           "link.jpg", "outside/o.jpg", "selects.jpg", "sub/a.nef", "sub/deep/b.jpg"}));
    // Both names have a photo suffix, so they are reported rather than dropped: the dangling link
    // because its target is missing, the pipe because it is not a regular file.
    EXPECT_EQ(snapshot->statFailures, (QList<StatFailure>{{at("dangling.jpg"), StatError{ENOENT}},
                                                          {at("fifo.jpg"), NotRegular{S_IFIFO}}}));
    EXPECT_TRUE(snapshot->unreadableFolders.isEmpty());

    Asset expected;
    expected.url = at("sub/deep/b.jpg");
    expected.id = assetId(expected.url);
    expected.filename = QStringLiteral("b.jpg");
    expected.ext = QStringLiteral(".jpg");
    expected.size = 1;
    // 1,700,000,000 seconds and 500,000,000 nanoseconds make 1,700,000,000,500 milliseconds, so
    // the fraction of a second must survive.
    expected.mtimeMs = 1'700'000'000'500.0;
    EXPECT_EQ(snapshot->assets.back(), expected); // every other field as a fresh photo has it

    // The fixed positions here follow the sorted list above: 5 is link.jpg, 1 is IMG_0001.CR3 and
    // 4 is img_0002.Jpg. A change to the tree can shift them.
    const Asset& link = snapshot->assets[5];
    EXPECT_EQ(link.url, at("link.jpg")); // the link's own path and id, the target's size and time
    EXPECT_EQ(link.id, assetId(at("link.jpg")));
    EXPECT_EQ(link.mtimeMs, expected.mtimeMs);
    EXPECT_EQ(snapshot->assets[1].ext, QStringLiteral(".cr3"));
    EXPECT_EQ(snapshot->assets[4].ext, QStringLiteral(".jpg"));
}

TEST_F(ScannerTree, SameFolderThroughLinksAndDotDotGivesSamePathsAndIds)
{
    touch("a/b/IMG_1.jpg");
    touch("a/b/c/IMG_2.jpg");
    // Inside a tree a link to a folder is skipped, but as the root of a scan it is resolved to the
    // folder it names.
    ASSERT_TRUE(symlinkTo(at("a/b"), at("via-link")));
    const auto direct = scanFolderSnapshot(at("a/b"));
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->assets.size(), 2);
    // "c/IMG_2.jpg" sorts before "IMG_1.jpg", which puts the photo of the upper folder last.
    EXPECT_EQ(direct->assets.back().url, at("a/b/IMG_1.jpg"));
    EXPECT_EQ(direct->assets.back().id, assetId(at("a/b/IMG_1.jpg")));
    for (const QString& other : {at("via-link"), at("a/b/../b"), at("a/./b/"), at("via-link/c/..")}) {
        SCOPED_TRACE(other.toStdString());
        // Comparing whole results covers paths, ids and order at once, so the same photo keeps its
        // id however the folder was reached.
        EXPECT_EQ(scanFolderSnapshot(other), direct);
    }
    // The part of the path that exists is resolved and the missing rest is appended unchanged.
    EXPECT_EQ(canonicalPath(at("via-link/missing/x.jpg")), at("a/b/missing/x.jpg"));

    // A root that is itself named like an output folder is still scanned.
    touch("Selects/IMG_3.jpg");
    const auto selects = scanFolderSnapshot(at("Selects"));
    ASSERT_TRUE(selects);
    EXPECT_EQ(selects->assets.size(), 1);
}

TEST_F(ScannerTree, RootErrors)
{
    touch("file.jpg");
    // A missing root and a root that is a file give the same code, and the message names the
    // canonical path, not the spelling that was passed in.
    for (const QString& bad : {at("missing"), at("file.jpg"), at("missing/../file.jpg")}) {
        const auto result = scanFolderSnapshot(bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ScanError::Code::notADirectory);
        EXPECT_EQ(result.error().what(), u"Not a directory: " + canonicalPath(bad));
    }
    // This scans the folder that contains the temporary one. The test does not control its
    // contents, so only success is checked.
    const auto empty = scanFolderSnapshot(root + QStringLiteral("/.."));
    ASSERT_TRUE(empty);

    QTemporaryDir blank;
    // A folder without photos is a success equal to a default Snapshot, not an error.
    EXPECT_EQ(scanFolderSnapshot(blank.path()), Snapshot{});
}

TEST_F(ScannerTree, UnlistableFolders)
{
    touch("IMG_1.jpg");
    touch("lost+found/IMG_2.jpg");
    touch("ok/IMG_3.jpg");
    const QByteArray locked = QFile::encodeName(at("lost+found"));
    // Refusing one path in the lister works for any user, whereas taking away the folder's
    // permissions would not stop a test run as root. Paths arrive as encoded bytes, hence the
    // comparison with a QByteArray.
    const FolderLister denying = [&](const QByteArray& path) -> FolderListing {
        if (path == locked)
            return std::unexpected(EACCES);
        return listFolder(path);
    };
    const auto snapshot = scanFolderSnapshot(root, {}, readFileStat, denying);
    ASSERT_TRUE(snapshot);
    // Unlike a file that cannot be examined, a folder that cannot be listed may hide photos, so it
    // clears the flag while its siblings are still scanned.
    EXPECT_FALSE(snapshot->complete);
    EXPECT_EQ(snapshot->unreadableFolders, (QList<FolderFailure>{{at("lost+found"), EACCES}}));
    EXPECT_EQ(paths(*snapshot, root), (QStringList{"IMG_1.jpg", "ok/IMG_3.jpg"}));

    // The root itself being unlistable fails the scan.
    const FolderLister denyAll = [](const QByteArray&) -> FolderListing { return std::unexpected(EACCES); };
    const auto failed = scanFolderSnapshot(root, {}, readFileStat, denyAll);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ScanError::Code::unreadableFolder);
    EXPECT_EQ(failed.error().what(), u"Could not read folder \"" + root + u"\": Permission denied");
}

TEST_F(ScannerTree, EntriesWhoseTypeCannotBeRead)
{
    touch("IMG_1.jpg");
    struct Case {
        EntryType type;
        int inspectErrno;
        QString message;
    };
    const QString entry = at("odd");
    // With errno 0 the type is merely unknown; a nonzero errno means the inspection itself failed
    // and appears in the message. The name "odd" has no photo suffix, yet either case fails the
    // whole scan.
    for (const Case& c :
         {Case{EntryType::unknown, 0, u"Incomplete type metadata for entry \"" + entry + u"\""},
          Case{EntryType::other, EIO, u"Could not inspect entry \"" + entry + u"\": Input/output error"}}) {
        const FolderLister lister = [&](const QByteArray& path) -> FolderListing {
            auto listing = listFolder(path);
            listing->push_back({"odd", c.type, c.inspectErrno});
            return listing;
        };
        const auto result = scanFolderSnapshot(root, {}, readFileStat, lister);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ScanError::Code::uninspectableEntry);
        EXPECT_EQ(result.error().what(), c.message);
    }
    // A hidden entry is skipped before its type is looked at.
    const FolderLister hidden = [&](const QByteArray& path) -> FolderListing {
        auto listing = listFolder(path);
        // Both faults of the table above are combined here, and the scan must still succeed
        // because of the leading dot.
        listing->push_back({".odd", EntryType::unknown, EIO});
        return listing;
    };
    EXPECT_TRUE(scanFolderSnapshot(root, {}, readFileStat, hidden));
}

TEST_F(ScannerTree, ListingWithoutEntryTypesAsksTheEntryItself)
{
    touch("IMG_1.jpg");
    ASSERT_TRUE(QDir().mkpath(at("folder")));
    ASSERT_TRUE(symlinkTo(at("folder"), at("link")));
    // describeEntry takes an open folder and a name relative to it. The guard below closes the
    // descriptor even when an assertion ends the test early.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct Case {
        const char* name;
        std::optional<EntryType> type; // nothing: vanished, left out
    };
    // DT_UNKNOWN forces a lookup of the entry itself. The link must come back as a symlink and not
    // as the folder it points to.
    for (const Case& c : {Case{"IMG_1.jpg", EntryType::other}, Case{"folder", EntryType::folder},
                          Case{"link", EntryType::symlink}, Case{"vanished.jpg", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::optional<FolderEntry> entry = describeEntry(fd, c.name, DT_UNKNOWN);
        ASSERT_EQ(entry.has_value(), c.type.has_value());
        if (entry) {
            EXPECT_EQ(entry->type, *c.type);
            EXPECT_EQ(entry->inspectErrno, 0);
        }
    }
    // Nothing of this name exists, so the answer can only come from DT_DIR, without a lookup.
    EXPECT_EQ(describeEntry(fd, "anything", DT_DIR)->type, EntryType::folder); // a listed type is trusted
}

TEST_F(ScannerTree, FailingExaminationIsListedNotFatal)
{
    touch("IMG_1.jpg");
    touch("IMG_2.jpg");
    const QString denied = at("IMG_2.jpg");
    const FileStatReader examiner = [&](const QString& path) -> FileStatResult {
        if (path == denied)
            return std::unexpected(StatError{EACCES});
        return readFileStat(path);
    };
    const auto snapshot = scanFolderSnapshot(root, {}, examiner);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(paths(*snapshot, root), QStringList{"IMG_1.jpg"});
    EXPECT_EQ(snapshot->statFailures, (QList<StatFailure>{{denied, StatError{EACCES}}}));
    EXPECT_TRUE(snapshot->complete);
}

TEST_F(ScannerTree, NamesThatAreNotUtf8AreNeverHashed)
{
    touch("IMG_1.jpg");
    const QByteArray base = QFile::encodeName(root);
    // The bytes FF and FE never occur in UTF-8. The suffix is still recognised in capitals, so the
    // file counts as a photo whose name is invalid.
    const QByteArray badFile = base + "/bad\xFF.JPG";
    const QByteArray badFolder = base + "/dir\xFE";
    const QByteArray inBadFolder = badFolder + "/inside.jpg";
    // The C calls take the raw bytes; a QString could not carry this name unchanged.
    FILE* f = std::fopen(badFile.constData(), "w");
    if (!f)
        GTEST_SKIP() << "file system refuses names that are not UTF-8";
    std::fclose(f);
    ASSERT_EQ(::mkdir(badFolder.constData(), 0700), 0);
    f = std::fopen(inBadFolder.constData(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    // The temporary folder cannot remove names it cannot spell, so remove them here.
    const auto cleanup = qScopeGuard([&] {
        ::unlink(inBadFolder.constData());
        ::rmdir(badFolder.constData());
        ::unlink(badFile.constData());
    });

    const auto snapshot = scanFolderSnapshot(root);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(paths(*snapshot, root), QStringList{"IMG_1.jpg"});
    ASSERT_EQ(snapshot->statFailures.size(), 1);
    EXPECT_EQ(snapshot->statFailures.front().kind, StatFailureKind{InvalidName{}});
    // The reported path holds replacement characters for the bad bytes, so it can be shown but
    // does not open the file.
    EXPECT_EQ(snapshot->statFailures.front().path, QString::fromUtf8(badFile));
    ASSERT_EQ(snapshot->unreadableFolders.size(), 1);
    // The folder is reported without being entered: inside.jpg appears in neither list.
    EXPECT_EQ(snapshot->unreadableFolders.front().errnum, EILSEQ);
    EXPECT_FALSE(snapshot->complete);
}

TEST_F(ScannerTree, CancellationIsNoticedOnlyAtItsPoints)
{
    struct Case {
        int folders;
        int expectListed; // folders listed before the cancellation was noticed
    };
    // The request comes during the fifth listing. With 10 folders the walk finishes first and the
    // cancellation is noticed after it; with 40 it is noticed once 15 have been listed.
    for (const Case& c : {Case{10, 10}, Case{40, 15}}) {
        SCOPED_TRACE(c.folders);
        QTemporaryDir tree;
        for (int i = 1; i < c.folders; ++i) // the root is the first folder
            ASSERT_TRUE(writeFile(tree.path() + QStringLiteral("/f%1/IMG.jpg").arg(i), "x"));
        std::stop_source source;
        int listed = 0;
        const FolderLister lister = [&](const QByteArray& path) {
            if (++listed == 5)
                source.request_stop();
            return listFolder(path);
        };
        const auto result = scanFolderSnapshot(tree.path(), source.get_token(), readFileStat, lister);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().isCancellation());
        EXPECT_EQ(listed, c.expectListed);
    }
    // Cancelled before the start: a small tree is still walked, then the scan stops.
    std::stop_source early;
    early.request_stop();
    touch("IMG_1.jpg");
    // The other tests call scanFolderSnapshot; this checks that scanFolder reports a cancellation
    // too.
    const auto result = scanFolder(root, early.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancellation());
}

TEST(ScannerCameraSamples, FindsEverySupportedSampleAndNoOther)
{
    const QString folder = tarvo::test::cameraSample(QString());
    const auto snapshot = scanFolderSnapshot(folder);
    ASSERT_TRUE(snapshot);
    QSet<QString> scanned;
    for (const Asset& a : snapshot->assets)
        scanned.insert(a.filename);
    QSet<QString> expected;
    int x3f = 0;
    // The expected set is built without the scanner and from the top level only, so the samples
    // have to lie directly in this folder.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const QString ext = u'.' + QFileInfo(name).suffix().toLower();
        if (supportedExtensions().contains(ext))
            expected.insert(name);
        if (ext == u".x3f") {
            ++x3f;
            EXPECT_FALSE(scanned.contains(name)) << name.toStdString();
        }
    }
    // Without at least one such file the check that they are left out would pass without testing
    // anything; the minimum of 20 guards the comparison in the same way.
    EXPECT_GT(x3f, 0);
    EXPECT_GE(expected.size(), 20);
    EXPECT_EQ(scanned, expected);
    EXPECT_TRUE(snapshot->statFailures.isEmpty());
}
