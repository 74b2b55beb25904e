// The open screen: the header and its button, the recent folders with their empty state and
// unavailable rows, and the error card with its recovery actions.

#include "Views/OpenView.h"
#include "Folder/OpenErrorCopy.h"
#include "Localization/L10n.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Views/ExternalOpenHint.h"
#include "Views/OpenFolderPanel.h"
#include "Views/OpenViewErrorCard.h"
#include "Views/OpenViewRecentRow.h"
#include "Views/PrimaryButton.h"
#include "Views/RootView.h"
#include "Views/ViewTestSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/HungMount.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tarvo {
namespace {

QStringList labelTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

class OpenViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ExternalOpenHintController::shared().dismiss();
    }
    void TearDown() override { ExternalOpenHintController::shared().dismiss(); }

    // Records folders oldest first, so the last one is the newest.
    std::shared_ptr<Database>
    catalogueWith(const QList<std::pair<QString, std::optional<std::int64_t>>>& folders)
    {
        std::shared_ptr<Database> database = test::openCatalogue();
        EXPECT_TRUE(database);
        double lastOpened = 1'700'000'000;
        for (const auto& [name, count] : folders)
            EXPECT_TRUE(test::recordRecent(*database, test::makeFolder(root, name), count, lastOpened += 60));
        return database;
    }
    std::unique_ptr<OpenView> show(AppState& state)
    {
        auto view = std::make_unique<OpenView>(state);
        view->resize(1280, 860);
        view->show();
        return view;
    }
    static void settle(OpenView& view)
    {
        ASSERT_TRUE(test::waitUntil([&] { return !view.isCheckingAvailability(); }, 30'000));
    }

    QTemporaryDir root;
    InteractionMonitor monitor;
};

TEST_F(OpenViewTest, WithoutRecentsItShowsTheHeaderTheButtonAndTheEmptyState)
{
    auto state = test::makeAppState(nullptr, monitor);
    auto view = show(*state);
    const QStringList texts = labelTexts(*view);
    for (const char* text :
         {"Quaro Select", "Open a folder of RAW files to start culling", "RECENT", "No recent folders",
          "Choose a folder to start culling \u2014 it will appear here."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(view->chooseButton()->text(), QStringLiteral("Choose Folder\u2026"));
    EXPECT_TRUE(view->chooseButton()->isEnabled());
    EXPECT_TRUE(view->showsEmptyRecentState());
    EXPECT_TRUE(view->recentRows().isEmpty());
    EXPECT_FALSE(view->errorCard());
    test::grabWidget(*view, QStringLiteral("open-screen-empty"));
}

TEST_F(OpenViewTest, TenRecentFoldersNewestFirstWithTheirCounts)
{
    QList<std::pair<QString, std::optional<std::int64_t>>> folders;
    for (int index = 0; index < 12; ++index)
        folders.append({QStringLiteral("shoot-%1").arg(index),
                        index == 11 ? std::nullopt : std::optional<std::int64_t>(index)});
    auto state = test::makeAppState(catalogueWith(folders), monitor);
    auto view = show(*state);
    settle(*view);
    const QList<RecentRow*> rows = view->recentRows();
    ASSERT_EQ(rows.size(), 10);
    EXPECT_FALSE(view->showsEmptyRecentState());
    EXPECT_EQ(rows.first()->nameText(), QStringLiteral("shoot-11"));
    EXPECT_EQ(rows.first()->countText(), QString()) << "no recorded count, no number";
    EXPECT_EQ(rows.at(1)->nameText(), QStringLiteral("shoot-10"));
    EXPECT_EQ(rows.at(1)->countText(), QStringLiteral("10"));
    EXPECT_EQ(rows.at(1)->detailText(), QDir(root.path()).canonicalPath()) << "the folder it lies in";
    EXPECT_EQ(rows.last()->nameText(), QStringLiteral("shoot-2"));
    EXPECT_EQ(rows.at(1)->openButton()->accessibleName(), QStringLiteral("Open \u201cshoot-10\u201d"));

    rows.at(1)->openButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return state->folder().has_value(); }, 30'000));
    EXPECT_EQ(state->folder(), QDir(root.filePath(QStringLiteral("shoot-10"))).canonicalPath());
}

TEST_F(OpenViewTest, AClickOpensARecentFolderAsALaunchIntoItDoes)
{
    auto database = catalogueWith(
        {{QStringLiteral("first"), 1}, {QStringLiteral("second"), 2}, {QStringLiteral("moved"), 3}});
    auto state = test::makeAppState(database, monitor);
    auto view = show(*state);
    settle(*view);
    ASSERT_EQ(view->recentRows().size(), 3);

    // A folder that went away after its row was shown as available is opened like any other; the
    // open finds nothing to read and comes back with the error card and a retry.
    RecentRow* moved = view->recentRows().at(0);
    ASSERT_EQ(moved->nameText(), QStringLiteral("moved"));
    ASSERT_TRUE(moved->isAvailable());
    const QString movedPath = moved->folder().url;
    ASSERT_TRUE(QDir(movedPath).removeRecursively());
    moved->openButton()->click();
    EXPECT_EQ(state->folder(), movedPath) << "the workspace at once, the scan behind it";
    ASSERT_TRUE(test::waitUntil([&] { return state->openError().has_value(); }, 30'000));
    EXPECT_FALSE(state->folder());
    EXPECT_EQ(state->openErrorURL(), movedPath);

    // A folder that is there opens at once, nothing asked on the way.
    state->setOpenError(std::nullopt);
    view->recentRows().at(1)->openButton()->click();
    EXPECT_EQ(state->folder(), QDir(root.filePath(QStringLiteral("second"))).canonicalPath());
}

TEST_F(OpenViewTest, AnUnavailableFolderCannotBeOpenedButCanBeRemoved)
{
    auto database = catalogueWith({{QStringLiteral("gone"), 40}, {QStringLiteral("empty"), 0}});
    ASSERT_TRUE(QDir(root.filePath(QStringLiteral("gone"))).removeRecursively());
    auto state = test::makeAppState(database, monitor);
    auto view = show(*state);
    ASSERT_EQ(view->recentRows().size(), 2);
    settle(*view);
    RecentRow* gone = view->recentRows().at(1);
    EXPECT_FALSE(gone->isAvailable());
    EXPECT_EQ(gone->detailText(), QStringLiteral("Unavailable"));
    EXPECT_EQ(gone->symbolName(), QStringLiteral("folder.badge.questionmark"));
    EXPECT_EQ(gone->countText(), QString());
    EXPECT_FALSE(gone->openButton()->isEnabled());
    EXPECT_EQ(gone->openButton()->accessibleName(), QStringLiteral("\u201cgone\u201d, unavailable"));
    EXPECT_TRUE(gone->removeButton()->isEnabled());
    EXPECT_EQ(gone->removeButton()->accessibleName(), QStringLiteral("Remove \u201cgone\u201d from Recents"));
    EXPECT_EQ(view->recentRows().at(0)->countText(), QStringLiteral("0"));
    test::grabWidget(*view, QStringLiteral("open-screen-unavailable"));

    gone->removeButton()->click();
    settle(*view);
    ASSERT_EQ(view->recentRows().size(), 1);
    EXPECT_EQ(view->recentRows().first()->nameText(), QStringLiteral("empty"));
}

TEST_F(OpenViewTest, AFolderOnAHungShareHoldsUpNeitherAnotherFolderNorTheClick)
{
    const QString shareSource = test::makeFolder(root, QStringLiteral("share-source"));
    test::HungMount share(shareSource);
    if (share.unavailable())
        GTEST_SKIP() << share.unavailable()->toStdString();
    const QString healthy = test::makeFolder(root, QStringLiteral("healthy"));
    ASSERT_TRUE(test::writeFile(healthy + QStringLiteral("/DSC_0001.dng"), "not really a photo"));
    std::shared_ptr<Database> database = test::openCatalogue();
    ASSERT_TRUE(database);
    ASSERT_TRUE(test::recordRecent(*database, healthy, 1, 1'700'000'000));
    ASSERT_TRUE(test::recordRecent(*database, share.path(), 20, 1'700'000'060));
    auto state = test::makeAppState(database, monitor);
    ASSERT_TRUE(share.hang());

    auto rootView = test::shownRootView(*state);
    const auto rowOf = [&](const QString& folder) -> RecentRow* {
        if (OpenView* open = rootView->openView())
            for (RecentRow* row : open->recentRows())
                if (row->folder().url == folder)
                    return row;
        return nullptr;
    };
    ASSERT_TRUE(rowOf(share.path()));
    // Until its second is up the row shows as it was, no flash of "Unavailable"; a click meanwhile
    // says at once that the folder is not answering.
    EXPECT_TRUE(rowOf(share.path())->isAvailable());
    ASSERT_TRUE(rootView->openView()->isCheckingAvailability());
    rowOf(share.path())->openButton()->click();
    EXPECT_EQ(state->openError(), OpenErrorCopy::folderNotAnswering(QStringLiteral("share")));
    EXPECT_EQ(state->openErrorURL(), share.path());
    EXPECT_FALSE(state->folder());
    ASSERT_TRUE(test::waitUntil([&] { return !rowOf(share.path())->isAvailable(); }, 5000));
    EXPECT_EQ(rowOf(share.path())->detailText(), QStringLiteral("Unavailable"));
    state->setOpenError(std::nullopt);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each showing of the open screen asks again about the healthy folder, and joins the
        // question still out about the share instead of asking a second time.
        ASSERT_TRUE(test::waitUntil([&] { return rowOf(healthy) && rowOf(healthy)->isAvailable(); }, 5000));
        ASSERT_TRUE(test::waitUntil([&] { return !rootView->openView()->isCheckingAvailability(); }, 5000));
        EXPECT_FALSE(rowOf(share.path())->isAvailable());
        EXPECT_EQ(test::threadsWaitingOnFuse(QCoreApplication::applicationPid()), 1)
            << "one question per folder";
        QElapsedTimer clock;
        clock.start();
        rowOf(healthy)->openButton()->click();
        ASSERT_TRUE(
            test::waitUntil([&] { return state->folder() == healthy && rootView->workspace(); }, 1000));
        EXPECT_LT(clock.elapsed(), 1000);
        ASSERT_TRUE(test::waitUntil([&] { return !state->isScanning(); }, 30'000));
        state->closeFolder();
        ASSERT_TRUE(rootView->openView());
    }

    // Once the share answers, its row is available again.
    ASSERT_TRUE(share.resume());
    ASSERT_TRUE(
        test::waitUntil([&] { return rowOf(share.path()) && rowOf(share.path())->isAvailable(); }, 30'000));
    EXPECT_EQ(rowOf(share.path())->detailText(), QFileInfo(share.path()).path());
}

// A long folder name wraps onto as many lines as it needs, between words where it can and inside a
// word where it must; the photo count and the remove button stay in the row, inside the card.
TEST_F(OpenViewTest, ALongFolderNameWrapsAndKeepsTheRowsControlsInTheCard)
{
    const QString spaced =
        QStringLiteral("2024-06-01 Wedding of Anna Lindqvist and Jonas Berg at the Old Mill - "
                       "Ceremony, Reception, Portraits - Second Shooter, Card B");
    const QString unbroken = QStringLiteral("2024-06-01_Wedding_Anna_Lindqvist_Jonas_Berg_Old_Mill_Ceremony_"
                                            "Reception_Portraits_Second_Shooter_Card_B_RAW_and_JPEG_copy_02");
    ASSERT_EQ(spaced.size(), 125);
    ASSERT_EQ(unbroken.size(), 125);
    auto database = catalogueWith({{unbroken, 1234}, {spaced, 1234}});
    auto state = test::makeAppState(database, monitor);
    auto view = show(*state);
    settle(*view);
    QCoreApplication::processEvents();
    test::grabWidget(*view, QStringLiteral("open-screen-long-names"));
    ASSERT_EQ(view->recentRows().size(), 2);
    for (RecentRow* row : view->recentRows()) {
        SCOPED_TRACE(row->nameText().left(20).toStdString());
        QWidget* card = row->parentWidget();
        while (card && !card->inherits("tarvo::ChromeSurface"))
            card = card->parentWidget();
        ASSERT_TRUE(card);
        const auto inCard = [&](const QWidget* widget) {
            return QRect(widget->mapTo(card, QPoint(0, 0)), widget->size());
        };
        const WrappingLabel* name = row->nameLabel();
        const QLabel* count = row->countLabel();
        EXPECT_EQ(row->countText(), QLocale().toString(1234)); // as the locale writes numbers
        // The name is whole, on more than one line, and as tall as its lines.
        EXPECT_EQ(name->text(), row->nameText());
        EXPECT_GE(name->lineCount(), 2);
        EXPECT_GE(name->height(), name->heightForWidth(name->width()));
        EXPECT_LT(inCard(name).right(), inCard(count).left());
        // Count and remove button lie inside the row, and the row inside the card.
        for (const QWidget* control :
             {static_cast<const QWidget*>(count), static_cast<const QWidget*>(row->removeButton())}) {
            EXPECT_TRUE(card->rect().contains(inCard(control)));
            EXPECT_TRUE(inCard(row).contains(inCard(control)));
            EXPECT_TRUE(control->isVisibleTo(view.get()));
        }
        EXPECT_TRUE(card->rect().contains(inCard(row)));
    }
}

TEST_F(OpenViewTest, TheErrorCardOffersWhatCanHelp)
{
    auto state = test::makeAppState(nullptr, monitor);
    auto view = show(*state);

    state->setOpenError(QStringLiteral("Could not read the folder."));
    ASSERT_TRUE(view->errorCard());
    EXPECT_EQ(view->errorCard()->message(), QStringLiteral("Could not read the folder."));
    EXPECT_FALSE(view->errorCard()->retryButton()) << "no item, no buttons";
    EXPECT_FALSE(view->errorCard()->revealButton());

    const QString folder = test::makeFolder(root, QStringLiteral("failed"));
    state->setOpenErrorURL(folder);
    ASSERT_TRUE(view->errorCard()->retryButton());
    ASSERT_TRUE(view->errorCard()->revealButton());
    EXPECT_EQ(view->errorCard()->retryButton()->text(), QStringLiteral("Retry"));
    EXPECT_EQ(view->errorCard()->revealButton()->text(), L10n::tr(QStringLiteral("Reveal in Finder")));
    view->errorCard()->retryButton()->click();
    EXPECT_EQ(state->folder(), folder);
    EXPECT_FALSE(state->openError());

    // A file handed over from outside: the card names it, with Reveal but no Retry. A name that
    // looks like markup is shown as it is.
    state->setFolder(std::nullopt);
    const QString name = QStringLiteral("<b>photo.txt");
    ASSERT_TRUE(test::writeFile(root.filePath(name), "x"));
    ASSERT_TRUE(test::applyExternalOpen({QUrl::fromLocalFile(root.filePath(name))}, *state));
    ASSERT_TRUE(view->errorCard());
    EXPECT_FALSE(view->errorCard()->retryButton());
    EXPECT_TRUE(view->errorCard()->revealButton());
    const QLabel* message = nullptr;
    for (const QLabel* label : view->errorCard()->findChildren<QLabel*>())
        if (label->text().contains(name))
            message = label;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

TEST_F(OpenViewTest, ChoosingAFolderOpensItAndCancellingDoesNothing)
{
    auto state = test::makeAppState(nullptr, monitor);
    auto view = show(*state);
    // A click, Space and Return on the button each run the chooser.
    int asked = 0;
    view->setFolderChooser([&asked](QWidget*) {
        ++asked;
        return std::optional<QString>();
    });
    view->chooseButton()->click();
    QTest::keyClick(view->chooseButton(), Qt::Key_Space);
    QTest::keyClick(view->chooseButton(), Qt::Key_Return);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(state->folder());
    const QString folder = test::makeFolder(root, QStringLiteral("chosen"));
    view->setFolderChooser([folder](QWidget*) { return std::optional<QString>(folder); });
    view->chooseButton()->click();
    EXPECT_EQ(state->folder(), folder);
}

TEST(OpenFolderPanelTest, OneFolderConfirmedWithOpenOrNothingWhenCancelled)
{
    QTemporaryDir root;
    const QString chosen = test::makeFolder(root, QStringLiteral("chosen"));
    // Answers the panel once it runs: records how it was set up, then picks `folder` or cancels.
    std::function<void(std::optional<QString>, QFileDialog**)> answer =
        [&answer](std::optional<QString> folder, QFileDialog** seen) {
            QTimer::singleShot(10, [&answer, folder, seen] {
                auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!panel)
                    return answer(folder, seen); // not up yet: look again
                *seen = panel;
                EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
                EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
                EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Open"));
                EXPECT_EQ(panel->windowTitle(), QStringLiteral("Choose a folder of RAW files to cull"));
                if (folder) {
                    // Typed as the user would: the dialog is kept between uses, and its name field
                    // may already have the focus, which selectFile() leaves alone.
                    panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(*folder);
                    static_cast<QDialog*>(panel)->accept(); // the file dialog checks the choice
                } else {
                    panel->reject();
                }
            });
        };
    // Qt's own dialog, as on a desktop without the file-chooser portal.
    useFileChooserBusForTesting(QDBusConnection(QStringLiteral("tarvo-no-bus")));
    QFileDialog* seen = nullptr;
    answer(std::nullopt, &seen);
    EXPECT_EQ(chooseFolderWithPanel(nullptr), std::nullopt);
    EXPECT_TRUE(seen) << "the panel ran";
    seen = nullptr;
    answer(chosen, &seen);
    const std::optional<QString> picked = chooseFolderWithPanel(nullptr);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(picked);
    EXPECT_EQ(QDir(*picked).canonicalPath(), chosen);
    useFileChooserBusForTesting(std::nullopt);
}

TEST(HeadElidedLabelTest, ALongPathKeepsItsEnd)
{
    HeadElidedLabel label;
    label.setText(QStringLiteral("/Volumes/Card/DCIM/very/long/path/that/does/not/fit/2024-06-01 Wedding"));
    label.resize(120, 20);
    const QString shown = label.displayedText();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Wedding")));
}

} // namespace
} // namespace tarvo
