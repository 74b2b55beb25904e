// The export sheet as the user meets it: what the configure phase offers, the keys, a run that
// cannot be closed while it works, and the result it shows.

#include "Views/ExportView.h"

#include "../Export/ExportRunTestSupport.h"
#include "Export/XmpExport.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "State/StudioLocator.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ContrastMeasure.h"
#include "Views/DesignSystem.h"
#include "Views/MainWindow.h"
#include "Views/StandardColors.h"
#include "Views/ViewTestSupport.h"
#include "Views/WindowStyling.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tarvo {
namespace {

using Phase = ExportView::Phase;

using test::photo;

// Holds the export's first sidecar write until released, so a test can act while a run works.
class WriteGate {
public:
    // Installs a hook that captures this gate, so the gate has to be in place before the run
    // starts and stay alive while the hook is set.
    WriteGate()
    {
        XmpExport::setBeforeChangeCheckHook([this](const QString&) {
            std::unique_lock lock(mutex_);
            // Set under the lock before waiting; the wait then gives the mutex up, which lets
            // entered() and release() take it while the write is held.
            entered_ = true;
            // The predicate covers spurious wake-ups, and it lets writes that arrive after the
            // release pass without stopping.
            released_.wait(lock, [this] { return open_; });
        });
    }
    ~WriteGate()
    {
        // Opens the gate first, so a test that ends early on a failed assertion does not leave the
        // run waiting, then removes the hook that points at this object.
        release();
        XmpExport::setBeforeChangeCheckHook({});
    }
    bool entered()
    {
        const std::lock_guard lock(mutex_);
        return entered_;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            // Changed under the mutex the waiter checks it with, so the change cannot slip in
            // between its check and its sleep and be missed.
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool entered_ = false;
    // Goes from false to true once and never back, so one gate holds up one run only.
    bool open_ = false;
};

// Builds a shoot of small files in a temporary folder and drives the real sheet over it. A test
// calls add() for each photo, load() to hand them to the state, and present() to show the sheet;
// the helpers then read its widgets by object name. The export controller and the accessibility
// settings are shared by the whole process, so TearDown puts back what a test changed.
class ExportViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WindowStyling::styleApplication(*qApp);
        shoot = dir.filePath("Shoot");
        log = dir.filePath("state/export-errors.log");
        state = test::AppStateHarness::make(monitor, {.withCatalogue = false, .exportLogURL = log});
        // The flag must be on before the sheet is shown, because tests recognise a closed sheet by
        // this flag turning off.
        ExportController::shared().setIsOpen(true);
    }
    void TearDown() override
    {
        // The dialog deletes itself when closed, in which case the pointer is already null and
        // this does nothing. It goes while the state its view refers to still exists.
        delete dialog.data();
        ExportController::shared().setIsOpen(false);
        // The refusal test ends with increased contrast on, which would otherwise carry over into
        // later tests.
        ChromeAccessibility::shared().setIncreasedContrast(false);
    }

    // Writes a real file and records its asset, but the state learns of it only at load(). A
    // failed write ends this helper, not the test that called it.
    void add(const QString& relative, std::int64_t rating, Pick pick = Pick::none)
    {
        const QString path = shoot + u'/' + relative;
        // The size grows with the number of assets, 3000 bytes for the first and 3001 for the
        // next, so files of the same name on two cards still differ.
        ASSERT_TRUE(test::writeFile(path, QByteArray(3000 + assets.size(), 'r')));
        assets << photo(path, rating, pick);
    }
    // May be called again with the sheet already open, to check that it follows the new photos.
    void load() { state->showPhotos(assets, shoot); }

    // The sheet in a dialog as the window presents it: closing the dialog clears the flag, and
    // clearing the flag closes the dialog.
    ExportView& present()
    {
        dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ExportView(*state, ExportController::shared(), dialog);
        layout->addWidget(view);
        QObject::connect(dialog, &QDialog::finished, [] { ExportController::shared().setIsOpen(false); });
        QObject::connect(&ExportController::shared(), &ExportController::isOpenChanged, dialog,
                         [this](bool open) {
                             if (!open && dialog)
                                 dialog->close();
                         });
        view->setFolderChooser([this](QWidget*) { return chosenFolder; });
        view->setURLOpener([this](const QUrl& url) { opened << url; });
        view->setLogRevealer([this](const QString& path) { revealed << path; });
        dialog->show();
        // A fatal assertion cannot be used in a function that returns a value, so a failure here
        // is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return *view;
    }
    // Gives null when the sheet has no such widget, which tests use to check absence; text() and
    // titleColor() need the label to exist.
    template <class T> T* child(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // The result title's ink: green for a clean run, orange when it has errors.
    QColor titleColor() const { return child<QLabel>("resultTitle")->palette().color(QPalette::WindowText); }
    bool waitForDone() const
    {
        // Checks the view on each look because it goes away with its dialog; the wait then runs
        // out and reports false instead of reading a deleted sheet.
        return test::waitUntil([this] { return view && view->phase() == Phase::done; }, 60000);
    }
    QStringList issueRows() const
    {
        QStringList rows;
        for (QLabel* row : view->findChildren<QLabel*>("issueRow"))
            rows << row->text();
        return rows;
    }
    // The copy result's line that names the folder, as read (without its break opportunities).
    QString destinationLine() const
    {
        // A missing line becomes a readable text, so the comparison fails with a message instead
        // of a crash on a null label.
        auto* line = child<QLabel>("copyDestination");
        return line ? line->text().remove(QChar(0x200B)) : QStringLiteral("(no destination line)");
    }
    // Every wrapped text of the sheet is as tall as its lines need at the width it was given.
    static void expectNoTextCutShort(const QWidget* sheet)
    {
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // Hidden labels and single-line ones are passed over, since heightForWidth matters
            // only for text that wraps.
            if (!label->isVisibleTo(sheet) || !label->wordWrap())
                continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().left(40).toStdString();
        }
    }
    void saveShot(const char* name) const
    {
        // Writes pictures only when the variable names a folder, which must exist already, as
        // saving does not create it.
        if (qEnvironmentVariableIsSet("TARVO_EXPORT_VIEW_SHOTS"))
            view->grab().save(qEnvironmentVariable("TARVO_EXPORT_VIEW_SHOTS") + '/' + name + ".png");
    }

    QTemporaryDir dir;
    QString shoot, log;
    // Declared before the state that is built on it: members are destroyed in reverse order, so
    // the state goes first.
    InteractionMonitor monitor;
    std::unique_ptr<AppState> state;
    QList<Asset> assets;
    // Guarded pointers, since closing the sheet deletes the dialog and the view with it.
    QPointer<QDialog> dialog;
    QPointer<ExportView> view;
    // Empty stands for a cancelled panel, and that is how every test starts.
    std::optional<QString> chosenFolder;
    QList<QUrl> opened;
    QStringList revealed;
};

TEST_F(ExportViewTest, WithoutPhotosTheSheetGuidesAndOffersNothingToRun)
{
    ExportView& sheet = present();
    saveShot("no-folder");
    expectNoTextCutShort(view);
    EXPECT_TRUE(child<QLabel>("guidance")->isVisible());
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("copyButton")->isEnabled());
    // Return does not start anything; Escape closes the sheet.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_EQ(sheet.phase(), Phase::configure);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Waits for the flag instead of reading it at once, so a close that completes through the
    // event loop counts too.
    EXPECT_TRUE(test::waitUntil([] { return !ExportController::shared().isOpen(); }));
}

TEST_F(ExportViewTest, CountsFollowThePhotos)
{
    add("a.CR2", 2, Pick::reject);
    add("b.CR2", -1);
    load();
    present();
    EXPECT_FALSE(child<QLabel>("guidance")->isVisible());
    EXPECT_EQ(text("statLine"), "2 photos with a rating, label, or flag → get a ratings file");
    EXPECT_EQ(child<QCheckBox>("copyBucketsToggle")->text(),
              "Also copy Selects (1) and Rejects (1) into subfolders");
    EXPECT_EQ(child<QCheckBox>("includeRejectsToggle")->text(), "Include Rejects (1) too");

    // Only a plain reject: copying needs the option.
    assets = {photo(shoot + "/c.CR2", 0, Pick::reject)};
    // The sheet is already on screen, so its counts, the singular wording and the button must
    // change in place.
    load();
    EXPECT_EQ(text("statLine"), "1 photo with a rating, label, or flag → gets a ratings file");
    EXPECT_FALSE(child<QPushButton>("copyButton")->isEnabled());
    child<QCheckBox>("includeRejectsToggle")->click();
    // The button follows the option at once, with no new load.
    EXPECT_TRUE(child<QPushButton>("copyButton")->isEnabled());
}

// Both option boxes can be seen: unchecked, their outline stands out from the sheet; checked, their
// mark stands out from the box.
TEST_F(ExportViewTest, TheOptionBoxesCanBeSeenCheckedOrNot)
{
    add("a.CR2", 2, Pick::reject);
    load();
    present();
    for (const char* name : {"copyBucketsToggle", "includeRejectsToggle"}) {
        SCOPED_TRACE(name);
        auto* toggle = child<QCheckBox>(name);
        ASSERT_FALSE(toggle->isChecked());
        QStyleOptionButton option;
        option.initFrom(toggle);
        // The style gives the box in the toggle's own coordinates; they are mapped to the dialog
        // because the picture is of the whole dialog.
        const QRect box(
            toggle->mapTo(
                dialog,
                toggle->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle).topLeft()),
            toggle->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle).size());
        const QImage unchecked = test::grabWidget(*dialog, QStringLiteral("export-%1-off").arg(name));
        // A point three pixels left of the box at mid-height serves as the sheet's colour; the
        // next check proves it hit the panel background and not some other drawing.
        const QRgb sheet = unchecked.pixel(box.left() - 3, box.center().y());
        EXPECT_EQ(sheet | 0xff000000u, Theme::panelBG().rgb());
        // The outline: the box's outermost two pixels all round.
        double outline = 10;
        // Each side is judged by its most contrasting pixel and the weakest side decides, so one
        // missing edge fails. QRect's bottom() is the last row inside: for top 10 and height 16 it
        // is 25, and starting at 24 covers rows 24 and 25.
        for (const QRect& side : {QRect(box.left(), box.top(), box.width(), 2),
                                  QRect(box.left(), box.bottom() - 1, box.width(), 2),
                                  QRect(box.left(), box.top(), 2, box.height()),
                                  QRect(box.right() - 1, box.top(), 2, box.height())})
            outline = std::min(outline, test::contrastAgainst(unchecked, side, sheet).ratio);
        EXPECT_GE(outline, 3.0);
        // Three pixels off each side keep the two-pixel outline out of the measurement; a 16-pixel
        // box leaves 10 by 10.
        const QRect inside = box.adjusted(3, 3, -3, -3);
        const test::Contrast emptyBox = test::measureContrast(unchecked, inside);

        toggle->setChecked(true);
        const QImage checked = test::grabWidget(*dialog, QStringLiteral("export-%1-on").arg(name));
        // Measured against the fill of the empty box, so the result does not depend on how much of
        // the checked box the mark covers.
        const test::Contrast mark = test::contrastAgainst(checked, inside, emptyBox.ground);
        EXPECT_GE(mark.ratio, 3.0) << mark.describe().toStdString();
        // Back to unchecked, so both pictures of the next toggle are taken with this one off.
        toggle->setChecked(false);
    }
}

TEST_F(ExportViewTest, ExportRunCannotBeClosedWhileItWorks)
{
    add("a.CR2", 3);
    add("b.CR2", 0, Pick::reject);
    // Neither rated nor flagged: it adds nothing to the two ratings files and two copies expected
    // at the end.
    add("c.CR2", 0);
    load();
    ExportView& sheet = present();
    child<QCheckBox>("copyBucketsToggle")->click();
    // In place before Return starts the run; set later, the first write could get past it.
    WriteGate gate;
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(sheet.phase(), Phase::running);
    // From here the run is held inside a write, so the checks below cannot race with its end.
    ASSERT_TRUE(test::waitUntil([&] { return gate.entered(); }, 60000));
    EXPECT_FALSE(child<QToolButton>("closeButton")->isEnabled());
    EXPECT_EQ(child<QProgressBar>("progressBar")->maximum(), 1); // nothing reported yet
    EXPECT_TRUE(text("progressLine").startsWith("Exporting 0/"));
    saveShot("running");
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    QSignalSpy flagChanged(&ExportController::shared(), &ExportController::isOpenChanged);
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->windowHandle()->close(); // as the window's close button does
    // Lets queued events arrive first; otherwise a close that was merely postponed would escape
    // the two counts.
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(flagChanged.count(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(ExportController::shared().isOpen());

    gate.release();
    ASSERT_TRUE(waitForDone());
    saveShot("export-done");
    EXPECT_EQ(text("resultTitle"), "Export complete");
    EXPECT_EQ(titleColor(), StandardColor::green());
    QStringList lines;
    for (QLabel* line : view->findChildren<QLabel*>("resultLine"))
        lines << line->text();
    // One file each for the rated and the rejected photo, and one copy each into Selects and
    // Rejects.
    EXPECT_EQ(lines, (QStringList{"2 ratings files written", "2 files copied to Selects/Rejects"}));
    EXPECT_EQ(child<QWidget>("issuesBox"), nullptr);
    EXPECT_TRUE(child<QToolButton>("closeButton")->isEnabled());
    // Done answers Return and closes the sheet.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([] { return !ExportController::shared().isOpen(); }));
}

TEST_F(ExportViewTest, CopyWithIssuesShowsThemAndTheLog)
{
    // The same twenty names on two cards make twenty clashes, and both files of each are reported:
    // 40 rows. The uniquely named photo has no rating, only a pick, and is still copied.
    for (int i = 0; i < 20; ++i) {
        add(QStringLiteral("card1/IMG_%1.CR3").arg(i), 1);
        add(QStringLiteral("card2/IMG_%1.CR3").arg(i), 2);
    }
    add("card1/unique.CR3", 0, Pick::pick);
    load();
    ExportView& sheet = present();
    // A cancelled panel changes nothing.
    child<QPushButton>("copyButton")->click();
    // chosenFolder is still empty here, which the chooser hands over as a cancel.
    EXPECT_EQ(sheet.phase(), Phase::configure);

    chosenFolder = dir.filePath("Drive/Keepers");
    child<QPushButton>("copyButton")->click();
    ASSERT_TRUE(waitForDone());
    saveShot("copy-issues");
    expectNoTextCutShort(view);
    EXPECT_EQ(text("resultTitle"), "Copy finished with issues");
    EXPECT_EQ(titleColor(), StandardColor::orange());
    const QStringList rows = issueRows();
    // Fatal, because the next line reads the first row.
    ASSERT_EQ(rows.size(), 40);
    EXPECT_TRUE(rows[0].startsWith("• IMG_")) << rows[0].toStdString();
    // Forty rows scroll inside a box of limited height.
    auto* list = child<QScrollArea>("issuesList");
    EXPECT_LE(list->height(), 120);
    EXPECT_GT(list->widget()->height(), list->height());
    auto* reveal = child<QToolButton>("revealLogButton");
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    // Comparing the whole list also proves that one click reveals the log exactly once.
    EXPECT_EQ(revealed, QStringList{log});
    EXPECT_TRUE(QFile::exists(*chosenFolder + "/unique.CR3"));
    EXPECT_EQ(destinationLine(), "Destination: " + *chosenFolder);
}

TEST_F(ExportViewTest, ACopyIntoTheShootIsRefusedAndSaysWhy)
{
    add("a.CR3", 1);
    load();
    present();
    chosenFolder = shoot + "/inside";
    child<QPushButton>("copyButton")->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(text("resultTitle"), "Copy finished with issues");
    EXPECT_EQ(titleColor(), StandardColor::orange());
    ASSERT_EQ(issueRows().size(), 1);
    EXPECT_TRUE(issueRows()[0].startsWith("• Nothing was copied: the folder you chose is the shoot folder"))
        << issueRows()[0].toStdString();
    // The refusal comes before anything is created, so not even the chosen folder appears.
    EXPECT_FALSE(QFileInfo::exists(*chosenFolder));
    EXPECT_EQ(destinationLine(), "Destination: " + *chosenFolder);

    // The red refusal reads at 4.5:1 or better over the box, with increased contrast too.
    for (const bool increased : {false, true}) {
        SCOPED_TRACE(increased ? "increased contrast" : "standard contrast");
        // Switched while the result is showing, so the open sheet itself has to take up the new
        // colours.
        ChromeAccessibility::shared().setIncreasedContrast(increased);
        QLabel* row = view->findChild<QLabel*>("issueRow");
        const QImage shot = test::grabWidget(*dialog, QStringLiteral("export-refusal"));
        // The row's commonest colour is taken as the ground and its most contrasting pixel as the
        // ink, so the region must be exactly the row, mapped into the dialog's picture.
        const test::Contrast measured =
            test::measureContrast(shot, QRect(row->mapTo(dialog, QPoint(0, 0)), row->size()));
        EXPECT_GE(measured.ratio, 4.5) << measured.describe().toStdString();
    }
}

TEST_F(ExportViewTest, WarningsAloneKeepTheHeaderGreenAndShowNoLogRow)
{
    add("a.CR3", 1);
    load();
    present();
    // The receipt cannot be written where a folder takes its name: a warning, not an error.
    chosenFolder = dir.filePath("Drive/Keepers");
    // Creating a folder under the receipt's file name makes that one write fail while the photo
    // itself can still be copied.
    ASSERT_TRUE(QDir().mkpath(*chosenFolder + "/Copy-Selects-Receipt.md"));
    child<QPushButton>("copyButton")->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(text("resultTitle"), "Copy complete");
    EXPECT_EQ(titleColor(), StandardColor::green());
    ASSERT_EQ(issueRows().size(), 1);
    // The button is absent altogether, not merely hidden.
    EXPECT_EQ(child<QToolButton>("revealLogButton"), nullptr);
}

TEST_F(ExportViewTest, StudioSection)
{
    present();
    auto* studio = child<QPushButton>("studioButton");
    EXPECT_EQ(studio->text(), "Discover Quaro Photo…");
    studio->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(StudioLocator::veskProductURL())});
    // Following the product link leaves the sheet open, unlike opening photos further down.
    EXPECT_TRUE(ExportController::shared().isOpen());

    view->setVeskAvailable(true);
    // Looked up again after the switch, so the checks do not rely on the earlier button still
    // being the one shown.
    studio = child<QPushButton>("studioButton");
    EXPECT_EQ(studio->text(), "Open 0 Shown in Quaro Photo…");
    EXPECT_FALSE(studio->isEnabled());
    add("a.CR2", 1);
    add("b.CR2", 0);
    load();
    // The same button is read after load(), so its count is updated in place; the unrated photo
    // counts as shown too.
    EXPECT_EQ(studio->text(), "Open 2 Shown in Quaro Photo…");
    studio->click();
    EXPECT_TRUE(test::waitUntil([] { return !ExportController::shared().isOpen(); }));
}

// Ctrl+E in the window presents the sheet as the window's modal dialog.
TEST_F(ExportViewTest, CtrlEInTheWindowPresentsTheSheet)
{
    // SetUp turned the flag on; it has to be off here, or the wait after Ctrl+E would succeed
    // without the shortcut doing anything.
    ExportController::shared().setIsOpen(false);
    MainWindow window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                      ExportController::shared(), nullptr,
                      UpdateCommand{QStringLiteral("Check for Updates\u2026"), [] { return false; }, [] {}});
    window.show();
    // Shortcuts are matched against the active window, so exposure alone would not be enough
    // before sending the key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([] { return ExportController::shared().isOpen(); }));
    QPointer<ExportView> sheet;
    ASSERT_TRUE(test::waitUntil([&] {
        // The sheet is searched for on each look, since the flag may turn on before the window has
        // built and shown it.
        sheet = window.findChild<ExportView*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->window()->windowModality(), Qt::WindowModal);
    expectNoTextCutShort(sheet);
    EXPECT_TRUE(sheet->findChild<QLabel*>("guidance")->isVisible());
    EXPECT_FALSE(sheet->findChild<QPushButton*>("exportButton")->isEnabled());
    // Escape goes to the sheet's own top-level dialog, not to the main window behind it.
    QTest::keyClick(sheet->window(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([] { return !ExportController::shared().isOpen(); }));
}

} // namespace
} // namespace tarvo
