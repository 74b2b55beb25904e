// The root view: which screen shows, how the workspace is layered in each mode, which banner runs
// across the top (the folder's notice of files its scan left out among them), the sheets driven by
// their controllers' flags, and drags over the workspace.

#include "Views/RootView.h"
#include "State/StateTask.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/ExternalOpenHint.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/OpenViewErrorCard.h"
#include "Views/ViewTestSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <list>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo {
namespace {

using Kind = RootBannerChoice::Kind;
using Layer = RootView::Layer;

// The rows where several conditions hold at once carry the order: a missing database beats an
// offer and an error, a failed write or an offer beats an open error, and an open error beats
// waiting decisions. With no folder open, neither an open error nor waiting decisions make a
// banner.
TEST(RootBannerTest, FirstMatchWins)
{
    const std::optional<IdentityRelinkOffer> offer = test::relinkOfferOf(3);
    const std::optional<QString> error = QStringLiteral("The folder could not be read.");
    struct Case {
        const char* name;
        bool database, writeFailed;
        std::optional<IdentityRelinkOffer> offer;
        bool folderOpen;
        std::optional<QString> error;
        Kind expected;
        // Comes last with a default, so the rows are filled by position and only those about
        // waiting decisions need to give a number.
        std::int64_t waitingDecisions = 0;
    };
    const QList<Case> cases{
        {"no catalogue on the open screen", false, false, std::nullopt, false, std::nullopt,
         Kind::databaseUnavailable},
        {"no catalogue beats an offer", false, false, offer, true, error, Kind::databaseUnavailable},
        {"a failed write beats an open error", true, true, std::nullopt, true, error, Kind::writeFailed},
        {"an offer before the open error", true, false, offer, true, error, Kind::relinkOffer},
        {"an open error while a folder is open", true, false, std::nullopt, true, error, Kind::openError},
        {"the open screen shows its own error", true, false, std::nullopt, false, error, Kind::none},
        {"nothing to tell", true, false, std::nullopt, true, std::nullopt, Kind::none},
        {"an open error before waiting decisions", true, false, std::nullopt, true, error, Kind::openError,
         2},
        {"decisions that wait on missing photos", true, false, std::nullopt, true, std::nullopt,
         Kind::missingPhotoDecisions, 2},
        {"no folder, no waiting decisions", true, false, std::nullopt, false, std::nullopt, Kind::none, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RootBannerChoice::choose(c.database, c.writeFailed, c.offer, c.folderOpen, c.error,
                                           c.waitingDecisions)
                      .kind,
                  c.expected);
    }
    // The texts are compared with typographic apostrophes and dashes, so a plain ASCII apostrophe
    // in the banner would fail. These calls leave out the count of waiting decisions, which has a
    // default.
    EXPECT_EQ(
        RootBannerChoice::choose(false, false, std::nullopt, false, std::nullopt).text,
        QStringLiteral(
            "Culling won\u2019t be saved \u2014 the database couldn\u2019t be opened. Your ratings will "
            "be lost on quit."));
    EXPECT_EQ(RootBannerChoice::choose(true, true, std::nullopt, false, std::nullopt).text,
              QStringLiteral(
                  "Culling may not be saved \u2014 a database write failed. Recent ratings may be lost on "
                  "quit."));
    EXPECT_EQ(RootBannerChoice::choose(true, false, std::nullopt, true, error).text, *error)
        << "shown unchanged";
    // The count is taken from the offer itself, which was made for 3 photos above.
    EXPECT_EQ(RootBannerChoice::choose(true, false, offer, true, std::nullopt).movedCount, 3);
}

// Each test body makes its own state and view as locals. They are destroyed before these members,
// so both are gone before the monitor they were built with and before the temporary folder is
// removed.
class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with a folder
        // path that was never made.
        ASSERT_TRUE(root.isValid());
        folder = test::makeFolder(root, QStringLiteral("shoot"));
    }
    void TearDown() override
    {
        // These controllers are shared by the whole process. A flag left on by a test that stopped
        // halfway would carry over into the next test's root view, so all four are reset whatever
        // happened in the body.
        SettingsController::shared().setIsOpen(false);
        ShortcutHelpController::shared().setIsOpen(false);
        ExportController::shared().setIsOpen(false);
        RelinkMissingController::shared().setIsOpen(false);
    }
    // The view comes back already shown, which matters because Qt reports a child as visible only
    // while its window is.
    std::unique_ptr<RootView> makeRoot(AppState& state) { return test::shownRootView(state); }
    static QString placeholderName(QWidget* widget) { return widget ? widget->objectName() : QString(); }

    QTemporaryDir root;
    QString folder;
    InteractionMonitor monitor;
};

// Each check follows its state change directly, with no wait in between, so the root view has to
// swap its screens within the call that changes the state.
TEST_F(RootViewTest, TheOpenScreenUntilAFolderOpensThenTheWorkspaceAndBack)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    EXPECT_TRUE(view->openView());
    EXPECT_FALSE(view->workspace());
    EXPECT_EQ(view->banner().kind, Kind::none);

    state->showPhotos(test::photosIn(folder, 3), folder);
    EXPECT_FALSE(view->openView());
    ASSERT_TRUE(view->workspace());
    // These layers exist as soon as the workspace does, even though no feedback, notice or drag is
    // active yet. The number printed on failure is the layer's enum value.
    for (Layer layer :
         {Layer::backdrop, Layer::grid, Layer::topBar, Layer::cullFeedback, Layer::studioFeedback,
          Layer::compareNotice, Layer::externalOpenHint, Layer::dropHighlight})
        EXPECT_TRUE(view->layer(layer)) << int(layer);
    // Layers that cover the grid are built only when their mode or flag asks for them.
    for (Layer layer : {Layer::coverBackdrop, Layer::loupe, Layer::compare, Layer::search})
        EXPECT_FALSE(view->layer(layer)) << int(layer);
    EXPECT_EQ(view->topBar(), RootView::TopBar::toolbar);
    EXPECT_TRUE(view->showsContactSheet());
    // The grid takes the workspace's full rectangle rather than the space left below the top bar.
    EXPECT_EQ(view->layer(Layer::grid)->geometry(), view->workspace()->rect());
    test::grabWidget(*view, QStringLiteral("root-workspace"));

    state->setFolder(std::nullopt);
    EXPECT_TRUE(view->openView());
    EXPECT_FALSE(view->workspace());
    // With the workspace gone the lookup has to give null, not a pointer to a destroyed widget.
    EXPECT_FALSE(view->layer(Layer::grid));
}

// Follows one view through loupe, compare and search, comparing addresses to tell a layer or model
// that was kept from one that was rebuilt.
TEST_F(RootViewTest, TheLoupeAndCompareLieOverTheGridWhichStaysMounted)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    const QList<Asset> photos = test::photosIn(folder, 3);
    state->showPhotos(photos, folder);
    // Taken before the first change of mode. The pointer is also dereferenced later, which relies
    // on the grid living through every mode below.
    QWidget* grid = view->layer(Layer::grid);
    LoupeOverlayModel* overlays = &view->loupeOverlays();
    ChromeInkMonitor* inks = &view->loupeChromeInk();

    state->setView(ViewMode::loupe);
    EXPECT_EQ(view->layer(Layer::grid), grid) << "never taken out of the stack";
    // The covered grid is still in the widget tree, so it has to let mouse events pass while
    // another layer lies over it. The attribute is cleared again on the way back to the grid.
    EXPECT_TRUE(grid->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(view->layer(Layer::coverBackdrop));
    ASSERT_TRUE(view->layer(Layer::loupe));
    EXPECT_TRUE(view->layer(Layer::loupe)->isVisible());
    EXPECT_EQ(view->topBar(), RootView::TopBar::loupe);
    QWidget* loupe = view->layer(Layer::loupe);

    // Compare over the loupe: the loupe keeps its state but is hidden and inert.
    state->setCompare(CompareState{photos[0].id, photos[1].id, CompareState::Pane::left, ViewMode::loupe});
    // The layer is first shown to be the same object, and only then is the old pointer asked
    // whether it is visible.
    EXPECT_EQ(view->layer(Layer::loupe), loupe);
    EXPECT_FALSE(loupe->isVisible());
    EXPECT_TRUE(view->layer(Layer::compare));
    EXPECT_EQ(view->topBar(), RootView::TopBar::compare);
    // Ending compare leaves the view mode at loupe, so the hidden layer has to come back without
    // being built anew.
    state->setCompare(std::nullopt);
    EXPECT_EQ(view->layer(Layer::loupe), loupe) << "shown again as it was";
    EXPECT_TRUE(loupe->isVisible());

    // Back to the grid and into the loupe again: the same overlay model and inks.
    state->setView(ViewMode::grid);
    // Unlike the grid, the loupe layer is dropped when its mode ends. What outlasts it is the
    // overlay model and the inks, which are reached through the root view and not through the
    // layer.
    EXPECT_FALSE(view->layer(Layer::loupe));
    EXPECT_FALSE(view->layer(Layer::coverBackdrop));
    EXPECT_FALSE(grid->testAttribute(Qt::WA_TransparentForMouseEvents));
    state->setView(ViewMode::loupe);
    EXPECT_EQ(&view->loupeOverlays(), overlays);
    EXPECT_EQ(&view->loupeChromeInk(), inks);

    // Compare from the grid: no loupe layer at all.
    state->setView(ViewMode::grid);
    state->setCompare(CompareState{photos[0].id, photos[1].id, CompareState::Pane::left, ViewMode::grid});
    EXPECT_FALSE(view->layer(Layer::loupe));
    // The backdrop belongs to compare as much as to the loupe: it is there although no loupe layer
    // exists.
    EXPECT_TRUE(view->layer(Layer::coverBackdrop));
    EXPECT_TRUE(view->layer(Layer::compare));

    // Compare is still running here, so search opens over it on its own flag and without a change
    // of view mode.
    state->setIsSearchPresented(true);
    EXPECT_TRUE(view->layer(Layer::search));
    state->setIsSearchPresented(false);
    EXPECT_FALSE(view->layer(Layer::search));
}

// Two root views are used: one without a catalogue, whose banner lies over the open screen, and
// one with a folder open, whose relink offer lies over the workspace.
TEST_F(RootViewTest, BannersRunAcrossTheTopOfBothScreens)
{
    // The null catalogue alone brings up the database banner; no folder is open and no error is
    // set.
    auto withoutCatalogue = test::makeAppState(nullptr, monitor);
    auto bare = makeRoot(*withoutCatalogue);
    EXPECT_EQ(bare->banner().kind, Kind::databaseUnavailable);
    ASSERT_TRUE(bare->bannerWidget());
    EXPECT_EQ(bare->bannerWidget()->geometry().top(), 0);
    EXPECT_EQ(bare->bannerWidget()->width(), 1280);
    // One line across a wide window; it wraps only when the window is too narrow for it.
    const QLabel* text = nullptr;
    // Labels without text are skipped, so what remains is the label with the message.
    for (const QLabel* label : bare->bannerWidget()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            text = label;
    ASSERT_TRUE(text);
    // Kept as the baseline for the narrow window below.
    const int oneLine = bare->bannerWidget()->height();
    // A label less than two font heights tall can hold only one line of text.
    EXPECT_LT(text->height(), 2 * text->fontMetrics().height());
    // At 420 pixels the message has to wrap, and the banner must grow with it instead of cutting
    // it off. The new geometry is read at once, so it has to be settled when the resize returns.
    bare->resize(420, 860);
    EXPECT_GT(bare->bannerWidget()->height(), oneLine);
    EXPECT_LE(text->geometry().right(), bare->bannerWidget()->width());

    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    state->showPhotos(test::photosIn(folder, 2), folder);
    state->setRelinkOffer(test::relinkOfferOf(7));
    ASSERT_EQ(view->banner().kind, Kind::relinkOffer);
    // All label texts are gathered first, so the check does not depend on how many labels the
    // banner has or on their order.
    QStringList texts;
    for (const QLabel* label : view->bannerWidget()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(
        QStringLiteral("7 moved photos need relinking. Saved ratings stay untouched until you confirm.")));
    test::grabWidget(*view, QStringLiteral("root-relink-banner"));

    // Cancel forgets the offer.
    for (QPushButton* button : view->bannerWidget()->findChildren<QPushButton*>())
        if (button->text() == u"Cancel")
            button->click();
    // Cancel has to clear the offer in the state and not merely hide the banner; the banner then
    // follows from the state.
    EXPECT_FALSE(state->relinkOffer());
    EXPECT_EQ(view->banner().kind, Kind::none);
}

// A sheet can be closed from two sides, through the controller's flag or through the dialog, and
// both ways must leave the flag and the dialog in agreement.
TEST_F(RootViewTest, SheetsFollowTheirControllersFlags)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    // This local type hides the name of the root view's enum, which is why the enum is written out
    // in full below.
    struct Sheet {
        RootView::Sheet which;
        std::function<void(bool)> set;
        // Reads the flag back, to see that a close by the user has reached the controller.
        std::function<bool()> isOpen;
        QString name; // what assistive technologies call it: its title
    };
    const QList<Sheet> sheets{
        {RootView::Sheet::settings, [](bool on) { SettingsController::shared().setIsOpen(on); },
         [] { return SettingsController::shared().isOpen(); }, "Settings"},
        {RootView::Sheet::shortcuts, [](bool on) { ShortcutHelpController::shared().setIsOpen(on); },
         [] { return ShortcutHelpController::shared().isOpen(); }, "Keyboard Shortcuts"},
        {RootView::Sheet::exportSheet, [](bool on) { ExportController::shared().setIsOpen(on); },
         [] { return ExportController::shared().isOpen(); }, "Export"},
        {RootView::Sheet::relinkMissing, [](bool on) { RelinkMissingController::shared().setIsOpen(on); },
         [] { return RelinkMissingController::shared().isOpen(); }, "Relink Missing Photo"},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(int(sheet.which));
        EXPECT_FALSE(view->sheet(sheet.which));
        // The call has to return with the sheet already on screen, so the sheet cannot run a
        // blocking dialog loop of its own.
        sheet.set(true);
        ASSERT_TRUE(view->sheet(sheet.which));
        EXPECT_TRUE(view->sheet(sheet.which)->isVisible());
        // Window modality blocks the root view's window while the sheet is up, without blocking
        // unrelated windows of the application.
        EXPECT_EQ(view->sheet(sheet.which)->windowModality(), Qt::WindowModal);
        // The name is asked for through the accessibility interface, the way a screen reader gets
        // it, and not read from the window title.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view->sheet(sheet.which))->text(QAccessible::Name),
                  sheet.name);
        sheet.set(false); // closed by the keyboard or the controller
        EXPECT_FALSE(view->sheet(sheet.which));

        // Opening a second time also shows that the earlier close left nothing behind that stops
        // the sheet from coming back.
        sheet.set(true);
        // QDialog rejects on Escape too, so this covers that path. If the flag stayed on, the
        // controller would still count the sheet as open.
        view->sheet(sheet.which)->reject(); // closed by the user
        EXPECT_FALSE(sheet.isOpen());
        EXPECT_FALSE(view->sheet(sheet.which));
    }
}

// Drag events are built by hand and sent straight to the workspace, so no real pointer or drag
// session is needed.
TEST_F(RootViewTest, ADragOverTheWorkspaceDrawsTheOutlineWithoutCaption)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    state->showPhotos(test::photosIn(folder, 2), folder);
    auto* highlight = static_cast<FolderDropHighlight*>(view->layer(Layer::dropHighlight));
    ASSERT_TRUE(highlight);
    EXPECT_FALSE(highlight->showsCaption());

    // The drag event only points to this data and does not own it, so it has to outlive the call
    // that sends the event.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->workspace(), &enter);
    // Qt creates drag events as ignored, so an accepted one shows that the workspace took the
    // drag.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->isDropTargeted());
    EXPECT_TRUE(highlight->isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(view->workspace(), &leave);
    EXPECT_FALSE(view->isDropTargeted());
    EXPECT_FALSE(highlight->isTargeted());

    // Something that is no file is not taken.
    QMimeData text;
    // Text alone carries no URL, so there is no path that could be opened.
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->workspace(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(view->isDropTargeted());
}

// The same refusal goes to the error card on the open screen and to the toast over the workspace,
// while a photo stands for the folder it lies in.
TEST_F(RootViewTest, ADroppedItemOpensOrIsRefusedWhereTheUserIsLooking)
{
    ExternalOpenHintController& hint = ExternalOpenHintController::shared();
    // The hint is shared by the whole process and may still hold a notice from another test, which
    // would upset the check that no toast was asked for.
    hint.dismiss();
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/x.NEF"), "raw"));
    // Lies next to the shoot folder and not in it, so scanning the shoot never meets it.
    ASSERT_TRUE(test::writeFile(root.filePath(QStringLiteral("pic.gif")), "gif"));
    const QString refusal =
        QStringLiteral("Tarvo opens shoot folders only \u2014 \u201cpic.gif\u201d is a file or package.");
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    auto view = makeRoot(*state);
    // Sends the enter event before the drop, in the order of a real drag. The result says only
    // that the drop was taken: the refused picture gives true as well, since its refusal comes
    // later. The data dies with this call, so the target must read the paths before it returns.
    auto dropOn = [](QWidget* target, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    };

    // On the open screen a refused picture shows on the error card; no toast.
    ASSERT_TRUE(view->openView());
    EXPECT_TRUE(dropOn(view->openView(), root.filePath(QStringLiteral("pic.gif"))));
    // The answer to a drop arrives after the event has returned, hence the wait, with a generous
    // limit of 30 seconds for a slow machine.
    ASSERT_TRUE(test::waitUntil([&] { return view->openView()->errorCard() != nullptr; }, 30'000));
    EXPECT_EQ(view->openView()->errorCard()->message(), refusal);
    EXPECT_FALSE(hint.notice());

    // A photo opens the folder it lies in.
    EXPECT_TRUE(dropOn(view->openView(), folder + QStringLiteral("/x.NEF")));
    ASSERT_TRUE(test::waitUntil([&] { return view->workspace() != nullptr; }, 30'000));
    // The file was dropped, but the state holds its parent folder.
    EXPECT_EQ(state->folder(), folder);

    // Over the workspace the same refusal is the toast, and the shoot stays open.
    auto* toast = static_cast<ExternalOpenHintOverlay*>(view->layer(Layer::externalOpenHint));
    ASSERT_TRUE(toast);
    EXPECT_TRUE(dropOn(view->workspace(), root.filePath(QStringLiteral("pic.gif"))));
    ASSERT_TRUE(test::waitUntil([&] { return toast->isShown(); }, 30'000));
    EXPECT_EQ(toast->message(), refusal);
    // The refused drop must not close or replace the shoot that is open.
    EXPECT_EQ(state->folder(), folder);
    EXPECT_EQ(view->banner().kind, Kind::none) << "a refusal is no open error";
    hint.dismiss();
}

// A file whose name is bytes that are not UTF-8. No QString can name it, so it is removed here
// rather than by the temporary folder around it.
struct FileNamedInBytes {
    // Goes through the system call because it takes raw bytes, whereas Qt's file classes take
    // their names as QString.
    explicit FileNamedInBytes(QByteArray name) : path(std::move(name))
    {
        // With O_EXCL an existing file of that name makes the call fail, so success means that
        // this object created the file.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Stays false if the file system rejects the name or the write falls short; the test
        // asserts on it instead of going on without the file.
        made = fd >= 0 && ::write(fd, "photo", 5) == 5;
        if (fd >= 0)
            ::close(fd);
    }
    ~FileNamedInBytes() { ::unlink(path.constData()); }
    // A copy would unlink the same path a second time. Declaring these also leaves the type
    // without a move, which limits the containers that can hold it.
    FileNamedInBytes(const FileNamedInBytes&) = delete;
    FileNamedInBytes& operator=(const FileNamedInBytes&) = delete;

    QByteArray path;
    bool made = false;
};

// Files whose names are not valid UTF-8, from an old card or share, cannot be opened: the folder
// opens with the others, and its banner counts those left out and says why, while the open
// itself counts as no failure.
TEST_F(RootViewTest, TheFoldersBannerCountsTheFilesWhoseNamesCannotBeOpened)
{
    struct Case {
        QList<QByteArray> unreadableNames;
        QString notice;
    };
    // A lone \xe4 followed by a space is not valid UTF-8, since that byte has to be followed by
    // continuation bytes. The second name is split into two literals because a hex escape takes in
    // every hex digit after it, and the "e" would otherwise become part of \xdf. The folder's name
    // replaces %1 later.
    const QList<Case> cases{
        {{"Bild \xe4 004.jpg"},
         QStringLiteral(
             "1 file in \u201C%1\u201D was left out: its name is not valid UTF-8 text, so it cannot "
             "be opened. Rename it to show it.")},
        {{"Bild \xe4 004.jpg", "Gr\xfc\xdf"
                               "e.NEF"},
         QStringLiteral(
             "2 files in \u201C%1\u201D were left out: their names are not valid UTF-8 text, so they "
             "cannot be opened. Rename them to show them.")},
    };
    FolderSession::Services services;
    // Indexing is replaced by a task that is already finished, so the five-byte files are never
    // read as photos.
    services.indexRun = [](QList<Asset>, std::function<void(const Asset&)>,
                           std::function<void(const IndexProgress&)>) { return StateTasks::finished(); };
    for (const Case& c : cases) {
        // The number of unreadable names, 1 or 2, gives each row a folder of its own.
        const QString name = QStringLiteral("card %1").arg(c.unreadableNames.size());
        SCOPED_TRACE(name.toStdString());
        const QString shoot = test::makeFolder(root, name);
        ASSERT_TRUE(test::writeFile(shoot + QStringLiteral("/DSC_0001.JPG"), "photo"));
        // A list builds its elements in place and never moves them, as this type requires. It is
        // declared before the state and the view, so the files outlast both, and they are gone
        // before the temporary folder is cleaned up.
        std::list<FileNamedInBytes> unreadable;
        for (const QByteArray& name : c.unreadableNames)
            ASSERT_TRUE(unreadable.emplace_back(QFile::encodeName(shoot) + '/' + name).made);
        auto state = test::AppStateHarness::make(monitor, {.services = services});
        auto view = makeRoot(*state);
        state->open(shoot);
        // Only the readable photo may count: in the second row three files lie in the folder and
        // one asset results. Waiting for the asset as well keeps the check from passing before the
        // scan has begun.
        ASSERT_TRUE(test::waitUntil([&] { return !state->isScanning() && state->assets().size() == 1; }));
        // The notice uses the open error's banner kind, although the state's own open error stays
        // empty, as checked below.
        ASSERT_TRUE(test::waitUntil([&] { return view->banner().kind == Kind::openError; }));
        EXPECT_EQ(view->banner().text, c.notice.arg(name));
        ASSERT_TRUE(view->bannerWidget());
        EXPECT_TRUE(view->bannerWidget()->isVisible());
        EXPECT_FALSE(state->openError()) << "the folder opened";
        EXPECT_FALSE(state->ratingsMergeFailed());
    }
}

} // namespace
} // namespace tarvo
