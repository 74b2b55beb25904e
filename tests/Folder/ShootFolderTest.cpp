// The intake rules over a small tree made at run time: folders, photos, links, a missing item and
// a web address, for external opens and for drops.

#include "Folder/ShootFolder.h"
#include "Folder/DropImport.h"
#include "Folder/ExternalFolderOpen.h"
#include "Folder/OpenErrorCopy.h"
#include "Platform/CanonicalPath.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Every test gets the same small tree. "shoot" mixes photos, a text file and misleading names,
// "other" holds no photo of its own, and links lead to the folder and to a photo.
class IntakeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Results come back with links resolved, and the temporary folder may itself lie behind
        // one. Expected paths are therefore built on the canonical root.
        root = canonicalPath(dir.path());
        ASSERT_TRUE(test::writeFile(path("shoot/a.jpg"), "jpeg"));
        ASSERT_TRUE(test::writeFile(path("shoot/B.JPEG"), "jpeg"));
        ASSERT_TRUE(test::writeFile(path("shoot/notes.txt"), "text"));
        ASSERT_TRUE(test::writeFile(path("shoot/text-named.JPG"), "not really a photo"));
        ASSERT_TRUE(test::writeFile(path("shoot/noextension"), "jpeg"));
        ASSERT_TRUE(test::writeFile(path("other/readme.md"), "text"));
        ASSERT_TRUE(QFile::link(path("shoot"), path("link-to-shoot")));
        ASSERT_TRUE(QFile::link(path("shoot/a.jpg"), path("link-to-photo")));
        // The link lies in "other" while its target lies in "shoot", so a test can tell which of
        // the two folders was chosen.
        ASSERT_TRUE(QFile::link(path("shoot/a.jpg"), path("other/linked.jpg")));
    }

    QString path(const QString& relative) const { return root + u'/' + relative; }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }
    // The name is the last part of the address that was passed in, so a link is reported under its
    // own name and not its target's.
    QString notice(const QString& name) const
    {
        return QStringLiteral("Tarvo opens shoot folders only \u2014 \u201C") + name +
               QStringLiteral("\u201D is a file or package.");
    }

    QTemporaryDir dir;
    QString root;
};

// A trailing slash, a ".." and a link all lead to the same plain path, so one folder can't appear
// under several spellings.
TEST_F(IntakeTree, ShootFolderRuleResolvesFoldersAndRefusesEverythingElse)
{
    const QString shoot = path("shoot");
    EXPECT_EQ(ShootFolder::resolved(url("shoot")), shoot);
    EXPECT_EQ(ShootFolder::resolved(QUrl::fromLocalFile(shoot + u'/')), shoot);
    EXPECT_EQ(ShootFolder::resolved(url("shoot/../shoot")), shoot);
    EXPECT_EQ(ShootFolder::resolved(url("link-to-shoot")), shoot); // opens as the link's target
    // A link is judged by its target: the one to a folder opens, the one to a photo is refused.
    EXPECT_EQ(ShootFolder::resolved(url("link-to-photo")), std::nullopt);
    EXPECT_EQ(ShootFolder::resolved(url("shoot/a.jpg")), std::nullopt);
    EXPECT_EQ(ShootFolder::resolved(url("gone")), std::nullopt);
    // The address ends in a slash and looks like a folder, but it is not a local file.
    EXPECT_EQ(ShootFolder::resolved(QUrl(QStringLiteral("https://example.com/shoot/"))), std::nullopt);
    EXPECT_EQ(ShootFolder::resolved(QUrl()), std::nullopt);
}

TEST_F(IntakeTree, ExternalOpenPicksTheFirstShootFolderOrRefusesTheFirstItem)
{
    using ExternalFolderOpen::Decision;
    const QUrl web(QStringLiteral("https://example.com/gallery/page.html"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        Decision expected;
    };
    // A decision holds the folder to open, the notice, the refused address and whether to offer a
    // retry. The first folder wins wherever it stands, and files before it cause no notice.
    // Without a folder, the first item is the one refused. Only the missing local item offers a
    // retry, and an empty list gives an empty decision.
    const QList<Case> cases{
        {"a folder opens", {url("shoot")}, {path("shoot"), {}, {}, false}},
        {"a file before a folder: the folder",
         {url("shoot/a.jpg"), url("other")},
         {path("other"), {}, {}, false}},
        {"two folders: the first", {url("other"), url("shoot")}, {path("other"), {}, {}, false}},
        {"only files: the first file's name",
         {url("shoot/a.jpg"), url("shoot/notes.txt")},
         {{}, notice(QStringLiteral("a.jpg")), url("shoot/a.jpg"), false}},
        {"a link to a file is refused under the link's name",
         {url("link-to-photo")},
         {{}, notice(QStringLiteral("link-to-photo")), url("link-to-photo"), false}},
        {"a missing item offers a retry",
         {url("gone")},
         {{}, notice(QStringLiteral("gone")), url("gone"), true}},
        {"a web address: no retry", {web}, {{}, notice(QStringLiteral("page.html")), web, false}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExternalFolderOpen::decide(c.urls), c.expected) << c.name;
}

// Unlike an external open, a drop accepts a photo in place of its folder, and a drop that opens
// nothing carries no notice.
TEST_F(IntakeTree, DropOpensAFolderOrThePhotosParentFolder)
{
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::optional<QString> expected;
    };
    // The first usable item decides, so a photo ahead of a folder wins with its parent. A linked
    // photo is resolved first: other/linked.jpg opens "shoot", not "other". The extension alone
    // makes a photo, whatever the content, but the file must exist.
    const QList<Case> cases{
        {"a photo opens its folder", {url("shoot/a.jpg")}, path("shoot")},
        {"upper-case .JPEG counts", {url("shoot/B.JPEG")}, path("shoot")},
        {"the test is by extension only", {url("shoot/text-named.JPG")}, path("shoot")},
        {"a link to a photo opens the target's folder", {url("other/linked.jpg")}, path("shoot")},
        {"a text file opens nothing", {url("shoot/notes.txt")}, std::nullopt},
        {"no extension opens nothing", {url("shoot/noextension")}, std::nullopt},
        {"a missing photo opens nothing", {url("shoot/gone.jpg")}, std::nullopt},
        {"a non-photo then a folder: the folder", {url("shoot/notes.txt"), url("other")}, path("other")},
        {"a photo then a folder: the photo's folder", {url("shoot/a.jpg"), url("other")}, path("shoot")},
        {"a web address opens nothing", {QUrl(QStringLiteral("https://example.com/a.jpg"))}, std::nullopt},
        {"an empty drop", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DropImport::decide(c.urls), DropImport::Decision{c.expected}) << c.name;
    // The size is pinned, so adding or removing an extension means changing this number too.
    EXPECT_EQ(DropImport::imagePathExtensions().size(), 29);
    // Entries are in lower case with their dot, while B.JPEG above is still accepted, so the
    // letter case of a file name does not matter.
    EXPECT_TRUE(DropImport::imagePathExtensions().contains(QStringLiteral(".rw2")));
}

// One is spelled out as a word; other counts are printed as digits with the plural.
TEST(OpenErrorCopyTest, MovedPhotosIsSingularOnlyForOne)
{
    EXPECT_EQ(
        OpenErrorCopy::movedPhotos(1),
        QStringLiteral("Quaro Select found one moved photo. Review the relink offer before applying it."));
    // Zero takes the plural, and a negative count is printed as it is, giving "found -3 moved
    // photos".
    for (const std::int64_t count : {0, 2, -3})
        EXPECT_EQ(OpenErrorCopy::movedPhotos(count),
                  QStringLiteral("Quaro Select found ") + QString::number(count) +
                      QStringLiteral(" moved photos. Review the relink offer "
                                     "before applying it."));
    // The folder name is set between curly quotes, so the expected text spells out the typographic
    // characters as escapes.
    EXPECT_EQ(OpenErrorCopy::savedRatingsUnavailable(QStringLiteral("Wedding")),
              QStringLiteral(
                  "Couldn\u2019t load your saved ratings for \u201CWedding\u201D \u2014 they\u2019re safe in "
                  "Quaro Select's library, just hidden. Free up disk space (or check the volume), then "
                  "reopen the folder."));
}

} // namespace
} // namespace tarvo
