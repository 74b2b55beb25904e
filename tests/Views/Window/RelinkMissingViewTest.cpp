// The relink sheet shows the central state's relink values and nothing of its own: which blocks
// show and whether "Relink" works in each state, the paused note shown whole beside a message, the
// keys of the dialog, the file choice, and that every way of closing it leaves the next opening
// empty.

#include "Views/RelinkMissingView.h"
#include "State/RelinkMissingController.h"
#include "Views/RootView.h"
#include "Views/ViewTestSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Builds a candidate from a file name alone, so "A.NEF" gives the id "id-A.NEF" and a card path
// and a shoot path that both end in A.NEF. Different names therefore give candidates that differ
// in all three values.
IdentityInactiveRelinkCandidate candidate(const QString& name)
{
    return {QStringLiteral("id-") + name, QStringLiteral("/Volumes/Card/DCIM/") + name,
            QStringLiteral("/home/me/Shoot/") + name};
}

// The sheet's open flag sits in a controller shared by the whole process, while each test makes
// its own state and view. The fixture keeps one test's open sheet from reaching the next.
class RelinkMissingViewTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test body early, and after the body's own state and
    // window are destroyed.
    void TearDown() override { RelinkMissingController::shared().setIsOpen(false); }

    // A member rather than a local, so it outlives the state that each test body makes with it.
    InteractionMonitor monitor;
};

// One view goes through all the cases in turn, so a block left over from the case before fails the
// test as surely as one that never appears.
TEST_F(RelinkMissingViewTest, EachStateShowsItsBlocksAndEnablesRelinkOnlyForOneIdleMatch)
{
    auto state = test::makeAppState(nullptr, monitor);
    RelinkMissingView view(*state);
    // A child of a hidden widget reports isVisible() as false, so the visibility checks below need
    // the view on screen.
    view.show();
    EXPECT_EQ(view.size(), QSize(RelinkMissingView::sheetWidth, RelinkMissingView::sheetHeight));

    const QString chosen = QStringLiteral("/home/me/Shoot/DSC_0001.NEF");
    // The url, candidates, error and busy values are put into the state; showsMatch and
    // relinkEnabled are what the view must make of them.
    struct Case {
        const char* name;
        std::optional<QString> url;
        QList<IdentityInactiveRelinkCandidate> candidates;
        std::optional<QString> error;
        bool busy;
        // True only for exactly one candidate. Neither a running operation nor an error hides the
        // match.
        bool showsMatch;
        // Needs the single match and an idle state. An error alone does not disable it, so after
        // "veto" the user can try the same candidate again.
        bool relinkEnabled;
    } const cases[] = {
        {"nothing chosen", std::nullopt, {}, std::nullopt, false, false, false},
        {"inspecting", chosen, {}, std::nullopt, true, false, false},
        {"one exact match", chosen, {candidate("A.NEF")}, std::nullopt, false, true, true},
        {"relinking keeps the match shown", chosen, {candidate("A.NEF")}, std::nullopt, true, true, false},
        {"two matches",
         chosen,
         {candidate("A.NEF"), candidate("B.NEF")},
         QStringLiteral("ambiguous"),
         false,
         false,
         false},
        {"no match", chosen, {}, QStringLiteral("no match"), false, false, false},
        {"a failed relink keeps its candidate",
         chosen,
         {candidate("A.NEF")},
         QStringLiteral("veto"),
         false,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four values are set in each round, so no case inherits one from the case before. No
        // events are processed here before the checks, so the view has to follow the setters
        // directly.
        state->setInactiveRelinkSelectedURL(c.url);
        state->setInactiveRelinkCandidates(c.candidates);
        state->setInactiveRelinkError(c.error);
        state->setInactiveRelinkBusy(c.busy);
        EXPECT_EQ(view.pathLabel()->isVisible(), c.url.has_value());
        EXPECT_EQ(view.pathLabel()->fullText(), c.url.value_or(QString()));
        EXPECT_EQ(view.progress()->isVisible(), c.busy);
        EXPECT_EQ(view.matchBlock()->isVisible(), c.showsMatch);
        // The label must be emptied as well as hidden: with A.NEF and B.NEF both matching, its
        // text is an empty string and not the first path.
        EXPECT_EQ(view.matchPathLabel()->text(),
                  c.showsMatch ? c.candidates.first().lastKnownPath : QString());
        EXPECT_EQ(view.errorBlock()->isVisible(), c.error.has_value());
        EXPECT_EQ(view.errorLabel()->text(), c.error.value_or(QString()));
        EXPECT_EQ(view.relinkButton()->isEnabled(), c.relinkEnabled);
        EXPECT_FALSE(view.pauseBlock()->isVisible());
    }
}

// The pause note depends on the paused reason alone: no file, candidate or message is set here.
TEST_F(RelinkMissingViewTest, APausedBreakerIsExplainedWithItsReset)
{
    auto state = test::makeAppState(nullptr, monitor);
    RelinkMissingView view(*state);
    view.show();
    // The view puts "Relinking is paused." before the reason, so the reason has to read as a
    // sentence of its own.
    state->setIdentityChecksPausedReason(QStringLiteral("A manual relink was refused: because."));
    ASSERT_TRUE(view.pauseBlock()->isVisible());
    EXPECT_EQ(view.pauseLabel()->text(),
              QStringLiteral("Relinking is paused. A manual relink was refused: because."));
    EXPECT_EQ(view.resetChecksButton()->text(), QStringLiteral("Reset identity checks"));
    state->setIdentityChecksPausedReason(std::nullopt);
    EXPECT_FALSE(view.pauseBlock()->isVisible());
}

// A message and the paused note together, over the one match, as the window's dialog hosts them:
// every row shows whole (each text as tall as its lines at its width, no row over the next, all
// inside the dialog), and "Relink" is neither enabled nor the default button while paused. Once
// the message and the note go, the sheet is back at its own height.
TEST_F(RelinkMissingViewTest, WhileRelinkingIsPausedItsNoteShowsWholeBesideAMessageAndRelinkIsOff)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    const auto root = test::shownRootView(*state);
    // The window makes the dialog in answer to the shared controller, so the flag must be set
    // before the sheet is asked for.
    RelinkMissingController::shared().setIsOpen(true);
    QDialog* dialog = root->sheet(RootView::Sheet::relinkMissing);
    ASSERT_TRUE(dialog);
    auto* view = dialog->findChild<RelinkMissingView*>();
    ASSERT_TRUE(view);
    // The sheet's own look at the breaker, an empty one here, is in before the note is shown.
    QThreadPool::globalInstance()->waitForDone();
    // Waiting for the pool only finishes the background work. Results queued for this thread
    // arrive when events run, so this comes second; a late empty result could otherwise wipe the
    // reason set below.
    QCoreApplication::processEvents();

    state->setInactiveRelinkSelectedURL(QStringLiteral("/home/me/Shoot/keepers/DSC_0001.NEF"));
    // With one candidate and no operation running, only the pause can keep "Relink" disabled
    // below.
    state->setInactiveRelinkCandidates({candidate("DSC_0001.NEF")});
    state->setInactiveRelinkError(QStringLiteral(
        "This file is already in the library as a photo with a rating, flag or label of its own. A relink "
        "would replace them, so it is not offered. The missing photo\u2019s decision (\u2605\u2605\u2605, "
        "picked) waits for this file. To bring it back, clear this photo\u2019s rating, flag and label "
        "(Shift+0), open the folder again, then relink this file."));
    state->setIdentityChecksPausedReason(QStringLiteral(
        "Some files could not be matched to their photos for certain, so none was moved. Another file now "
        "stands where a photo was. Your decisions are kept. Check the files, then choose \u201cReset "
        "identity checks\u201d."));
    QCoreApplication::processEvents(); // lays the new blocks out
    test::grabWidget(*view, QStringLiteral("relink-sheet-paused-with-message"));

    ASSERT_TRUE(view->errorBlock()->isVisible());
    ASSERT_TRUE(view->pauseBlock()->isVisible());
    for (const QLabel* text : {view->errorLabel(), view->pauseLabel()}) {
        SCOPED_TRACE(text->objectName().toStdString());
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "its lines are cut off";
    }
    // Listed from top to bottom, because the loop compares each row with the one after it.
    QList<const QWidget*> rows{view->matchBlock(), view->errorBlock(), view->pauseBlock(),
                               view->relinkButton()};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A widget's own position is relative to its parent, so each row is mapped into the
        // sheet's coordinates before rows are compared.
        const QRect shown(rows.at(i)->mapTo(view, QPoint(0, 0)), rows.at(i)->size());
        SCOPED_TRACE(i);
        EXPECT_TRUE(view->rect().contains(shown));
        if (i + 1 < rows.size()) {
            // QRect::bottom() is the last pixel row inside the rectangle: a row at y 100 with
            // height 40 ends at 139, so a next row at 140 passes and one at 130 fails.
            EXPECT_LE(shown.bottom(), rows.at(i + 1)->mapTo(view, QPoint(0, 0)).y()) << "over the next row";
        }
    }
    EXPECT_GT(view->height(), RelinkMissingView::sheetHeight);
    EXPECT_EQ(view->width(), RelinkMissingView::sheetWidth);
    // The dialog has to grow along with the sheet, or the taller sheet would be clipped at its
    // edge.
    EXPECT_TRUE(dialog->rect().contains(QRect(view->mapTo(dialog, QPoint(0, 0)), view->size())));

    EXPECT_FALSE(view->relinkButton()->isEnabled());
    EXPECT_FALSE(view->relinkButton()->isDefault());
    // The key goes to the dialog, which passes Return to its default button; the busy flag then
    // tells whether a relink began.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_FALSE(state->inactiveRelinkBusy()) << "Return relinked while relinking is paused";

    // Lifting the pause is enough to bring the button back, although the message is still shown.
    state->setIdentityChecksPausedReason(std::nullopt);
    EXPECT_TRUE(view->relinkButton()->isEnabled());
    EXPECT_TRUE(view->relinkButton()->isDefault());
    state->setInactiveRelinkError(std::nullopt);
    state->setInactiveRelinkCandidates({});
    // The chosen path is still set, so the extra height came from the blocks and not from the path
    // line.
    EXPECT_EQ(view->size(), QSize(RelinkMissingView::sheetWidth, RelinkMissingView::sheetHeight));
    EXPECT_EQ(dialog->height(), RelinkMissingView::sheetHeight);
}

// The file panel is replaced by a function, so both outcomes run without a real dialog.
TEST_F(RelinkMissingViewTest, ACancelledPanelChangesNothingAndAChosenFileIsInspected)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    RelinkMissingView view(*state);
    view.show();
    // Recognisable earlier values, so that a cancelled choice that cleared or replaced one of them
    // would show.
    state->setInactiveRelinkSelectedURL(QStringLiteral("/earlier.NEF"));
    state->setInactiveRelinkCandidates({candidate("A.NEF")});
    state->setInactiveRelinkError(QStringLiteral("earlier message"));

    // An empty optional stands for a cancelled panel. The chooser must be in place before the
    // click that uses it.
    view.setFileChooser([](QWidget*) { return std::optional<QString>(); });
    view.chooseButton()->click();
    EXPECT_EQ(state->inactiveRelinkSelectedURL(), QStringLiteral("/earlier.NEF"));
    EXPECT_EQ(state->inactiveRelinkCandidates().size(), 1);
    EXPECT_EQ(state->inactiveRelinkError(), QStringLiteral("earlier message"));

    // A new inspection empties the candidates at once.
    view.setFileChooser([](QWidget*) { return std::optional<QString>(QStringLiteral("/nowhere/X.NEF")); });
    view.chooseButton()->click();
    EXPECT_EQ(state->inactiveRelinkSelectedURL(), QStringLiteral("/nowhere/X.NEF"));
    // Checked before any waiting: the earlier candidate belonged to another file and must not be
    // offered for the new one while that is inspected.
    EXPECT_TRUE(state->inactiveRelinkCandidates().isEmpty());
    EXPECT_FALSE(view.relinkButton()->isEnabled());
    // The inspection ends later, so its outcome can be read only once the busy flag has dropped.
    ASSERT_TRUE(test::waitUntil([&] { return !state->inactiveRelinkBusy(); }));
    EXPECT_TRUE(state->inactiveRelinkError().has_value()) << "a file that is not there is refused";
}

TEST_F(RelinkMissingViewTest, TheDialogsKeysAndEveryCloseLeaveTheNextOpeningEmpty)
{
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    // Declared after the state it refers to, so the window is destroyed first.
    RootView root(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                  ExportController::shared(), nullptr);
    root.resize(1280, 860);
    root.show();
    // Returns null when no dialog appeared, which the callers assert on. Each opening looks the
    // view up again, as a pointer from an earlier opening may no longer be valid.
    auto openSheet = [&] {
        RelinkMissingController::shared().setIsOpen(true);
        QDialog* dialog = root.sheet(RootView::Sheet::relinkMissing);
        return dialog ? dialog->findChild<RelinkMissingView*>() : nullptr;
    };
    // Sets a path, candidates and a message, so a close that forgets one of them is caught by
    // isEmpty. The number of candidates decides whether "Relink" is enabled.
    auto fill = [&](QList<IdentityInactiveRelinkCandidate> candidates) {
        state->setInactiveRelinkSelectedURL(QStringLiteral("/nowhere/A.NEF"));
        state->setInactiveRelinkCandidates(std::move(candidates));
        state->setInactiveRelinkError(QStringLiteral("message"));
    };
    // Counts the busy flag too, so a close during a relink must also leave the state idle.
    auto isEmpty = [&] {
        return !state->inactiveRelinkSelectedURL() && state->inactiveRelinkCandidates().isEmpty() &&
               !state->inactiveRelinkError() && !state->inactiveRelinkBusy();
    };

    RelinkMissingView* view = openSheet();
    ASSERT_TRUE(view);
    test::grabWidget(*view, QStringLiteral("relink-sheet-empty"));
    // Return does nothing while "Relink" is disabled.
    fill({candidate("A.NEF"), candidate("B.NEF")});
    QTest::keyClick(root.sheet(RootView::Sheet::relinkMissing), Qt::Key_Return);
    EXPECT_FALSE(state->inactiveRelinkBusy());
    // The ignored key must not close the sheet either.
    ASSERT_TRUE(root.sheet(RootView::Sheet::relinkMissing));
    // With one match it relinks.
    fill({candidate("A.NEF")});
    QCoreApplication::processEvents(); // lays the new blocks out
    test::grabWidget(*view, QStringLiteral("relink-sheet-match"));
    QTest::keyClick(root.sheet(RootView::Sheet::relinkMissing), Qt::Key_Return);
    // Read straight after the key press, before events run, so the relink is still under way when
    // Escape is pressed below.
    EXPECT_TRUE(state->inactiveRelinkBusy());
    EXPECT_FALSE(view->relinkButton()->isEnabled());

    // Escape cancels, and what the sheet showed is gone.
    QTest::keyClick(root.sheet(RootView::Sheet::relinkMissing), Qt::Key_Escape);
    EXPECT_FALSE(RelinkMissingController::shared().isOpen());
    EXPECT_FALSE(root.sheet(RootView::Sheet::relinkMissing));
    EXPECT_TRUE(isEmpty());

    // "Cancel" and closing through the controller do the same.
    view = openSheet();
    ASSERT_TRUE(view);
    // A path had been filled in before the last close, so a visible label here would mean it had
    // survived.
    EXPECT_FALSE(view->pathLabel()->isVisible()) << "reopened empty";
    fill({candidate("A.NEF")});
    view->cancelButton()->click();
    EXPECT_FALSE(RelinkMissingController::shared().isOpen());
    EXPECT_TRUE(isEmpty());
    ASSERT_TRUE(openSheet());
    fill({candidate("A.NEF")});
    // No button or key of the sheet is involved, so the clearing has to hang on the closing
    // itself.
    RelinkMissingController::shared().setIsOpen(false);
    EXPECT_TRUE(isEmpty());
}

} // namespace
} // namespace tarvo
