// Where the folder chooser starts: beside the folder opened last, else in the pictures folder the
// user's folders name, else at home; never in the folder the program was started from.

#include "Views/FolderChooserStart.h"
#include "Views/Window/WindowTestSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

class FolderChooserStartTest : public ::testing::Test {
protected:
    void TearDown() override { QFile::remove(userDirs()); }

    static QString userDirs()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/user-dirs.dirs");
    }
    // The user's folders name `relative` (below home) as the pictures folder.
    static void namePictures(const QString& relative)
    {
        QDir().mkpath(QFileInfo(userDirs()).path());
        QFile file(userDirs());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("XDG_PICTURES_DIR=\"$HOME/" + relative.toUtf8() + "\"\n");
    }

    QTemporaryDir cards;
    InteractionMonitor monitor;
};

TEST_F(FolderChooserStartTest, BesideTheLastFolderElsePicturesElseHome)
{
    const QString home = QDir::homePath();
    const QString shoot = test::makeFolder(cards, QStringLiteral("Card A/2024-06-01 Wedding"));
    const QString gone = cards.filePath(QStringLiteral("Card B/2024-06-02 Party")); // unplugged
    namePictures(QStringLiteral("Fotos"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Fotos")));

    EXPECT_EQ(FolderChooserStart::folder(shoot), QFileInfo(shoot).path());
    EXPECT_EQ(FolderChooserStart::folder(gone), home + QStringLiteral("/Fotos"));
    EXPECT_EQ(FolderChooserStart::folder(std::nullopt), home + QStringLiteral("/Fotos"));

    namePictures(QStringLiteral("Bilder")); // named, but not made
    EXPECT_EQ(FolderChooserStart::folder(gone), home);
    QFile::remove(userDirs()); // no user's folders at all: ~/Pictures when it exists
    EXPECT_EQ(FolderChooserStart::folder(std::nullopt), home);
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Pictures")));
    EXPECT_EQ(FolderChooserStart::folder(std::nullopt), home + QStringLiteral("/Pictures"));
}

TEST_F(FolderChooserStartTest, TheLastFolderIsTheOpenOneElseTheNewestRecent)
{
    auto database = test::openCatalogue();
    ASSERT_TRUE(database);
    auto state = test::makeAppState(database, monitor);
    EXPECT_EQ(FolderChooserStart::lastOpenedFolder(*state), std::nullopt);

    const QString older = test::makeFolder(cards, QStringLiteral("2024/Older"));
    const QString newer = test::makeFolder(cards, QStringLiteral("2025/Newer"));
    ASSERT_TRUE(test::recordRecent(*database, older, 3, 1'700'000'000));
    ASSERT_TRUE(test::recordRecent(*database, newer, 3, 1'700'000'100));
    state->recents().loadRecentFolders();
    EXPECT_EQ(FolderChooserStart::lastOpenedFolder(*state), newer);
    EXPECT_EQ(FolderChooserStart::folder(*state), QFileInfo(newer).path());

    state->showPhotos(test::photosIn(older, 1), older);
    EXPECT_EQ(FolderChooserStart::lastOpenedFolder(*state), older);
}

} // namespace
} // namespace tarvo
