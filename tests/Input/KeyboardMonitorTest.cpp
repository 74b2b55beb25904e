// The key bindings over a central state of six named photos, with the sheets, the loupe's and
// compare's zoom and the focus given by the test; then the installed monitor with real widgets:
// the focused widget keeps its keys, handled presses never reach the menus' shortcuts.

#include "Input/KeyboardMonitor.h"
#include "State/CompareZoomState.h"
#include "State/CullingTestSupport.h"
#include "State/ExportController.h"
#include "State/LoupeCommand.h"
#include "State/LoupeZoomState.h"
#include "State/NotificationCenter.h"
#include "State/RelinkMissingController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Store/Database.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;
using Key = KeyStroke::Key;
using Kind = KeyStroke::Key::Kind;
using M = KeyStroke::Modifier;
using Edit = CullingEditService::Edit;

// The text is the character the stroke yields, taken as it stands. Adding Shift to the modifiers
// doesn't change it, so a shifted character such as "!" is passed in its final form.
KeyStroke glyph(const char* text, KeyStroke::Modifiers mods = {})
{
    return {Key::glyphKey(QString::fromUtf8(text)), mods};
}
// Carries the number itself, not a character. Shift-5 given this way is still digit 5 with a
// modifier, while glyph("!", M::shift) is a different stroke, and the rating test relies on the
// two being told apart.
KeyStroke digit(int value, KeyStroke::Modifiers mods = {})
{
    return {Key::digitKey(value), mods};
}
KeyStroke named(Kind kind, KeyStroke::Modifiers mods = {})
{
    return {Key::named(kind), mods};
}

// These controllers are shared by the whole process and outlive a test's AppState. The fixtures
// call this both before and after each test, because a sheet left open would make the next test's
// keys pass unhandled for a reason that test doesn't show.
void resetProcessWideState()
{
    SettingsController::shared().setIsOpen(false);
    ShortcutHelpController::shared().setIsOpen(false);
    ExportController::shared().setIsOpen(false);
    RelinkMissingController::shared().setIsOpen(false);
    LoupeZoomState::shared().setZoomed(false);
    CompareZoomState& zoom = CompareZoomState::shared();
    // The call flips the sync and can't set it, so it may run only when the sync is off. Without
    // the check, a reset of an already synced state would switch the sync off.
    if (!zoom.synced())
        zoom.toggleSync(ComparePane::left);
    zoom.resetToFit();
}

// Drives the monitor through respond() without any window. The photos are p0 to p5 with the cursor
// starting on p0, and auto-advance is off so that a rating leaves the cursor where it is and the
// next key meets the same photo.
class KeyBindings : public ::testing::Test, protected CullingFixture {
protected:
    void SetUp() override
    {
        resetProcessWideState();
        state = make(shoot(6), nullptr, QStringLiteral("/shoot"));
        state->setAutoAdvance(false);
        monitor = std::make_unique<KeyboardMonitor>(*state);
        // The probe stands in for the real focus check. It reads the member at each call, so a
        // test can flip `typing` between two strokes without installing a new probe.
        monitor->setFocusProbe([this] { return typing; });
        // No loupe exists in these tests, so what the monitor posts is decoded here and kept in
        // order of arrival. A notification that doesn't decode to a command is dropped.
        NotificationCenter::shared().observe(LoupeCommand::notificationName(), &observer,
                                             [this](const QVariantMap& info) {
                                                 if (auto command = LoupeCommand::from(info))
                                                     loupeCommands << *command;
                                             });
    }
    void TearDown() override { resetProcessWideState(); }

    // Looks the photo up afresh by its id, so an expectation placed after a stroke reads the
    // rating, flag and label which that stroke left behind.
    const Asset& photo(const QString& id) { return state->assets()[state->assetIndexByID().value(id)]; }
    // Puts p0 in the left pane and p1 in the right one, with the left pane active. A failed ASSERT
    // returns from this helper only, not from the test that called it.
    void compareFirstTwo()
    {
        state->setSelectedIDs({QStringLiteral("p0"), QStringLiteral("p1")});
        state->compareController().enterCompare();
        ASSERT_TRUE(state->compare());
    }
    // Reads the left pane, which is the active one for as long as the test hasn't pressed Tab.
    double activeFactor() { return CompareZoomState::shared().zoom(ComparePane::left).factor; }

    std::unique_ptr<AppState> state;
    std::unique_ptr<KeyboardMonitor> monitor;
    bool typing = false;
    QObject observer;
    QList<LoupeCommand> loupeCommands;
};

TEST_F(KeyBindings, WithNoFolderOpenEveryKeyPasses)
{
    // Without the path argument the state has photos but no folder. The refusals below therefore
    // come from the missing folder and not from an empty list.
    auto closed = make(shoot(3));
    ASSERT_FALSE(closed->folder());
    KeyboardMonitor keys(*closed);
    keys.setFocusProbe([] { return false; });
    // The strokes cover a rating, a flag, the settings key, Escape, a move and both Command keys.
    // Each of them is handled in other tests here once a folder is open.
    for (const KeyStroke& stroke : {digit(3), glyph("p"), glyph(","), named(Kind::escape), named(Kind::right),
                                    glyph("f", M::command), glyph("a", M::command)})
        EXPECT_FALSE(keys.respond(stroke)) << stroke.description().toStdString();
    EXPECT_FALSE(closed->isSearchPresented());
    EXPECT_FALSE(SettingsController::shared().isOpen());
    EXPECT_EQ(closed->assets()[0].rating, 0);
}

TEST_F(KeyBindings, CommandFClaimsTheKeyWhileTypingButNotWhileASheetIsOpen)
{
    typing = true;
    EXPECT_TRUE(monitor->respond(glyph("f", M::command)));
    EXPECT_TRUE(state->isSearchPresented());
    EXPECT_FALSE(monitor->respond(glyph("p"))) << "typing keeps every other key";
    EXPECT_FALSE(monitor->respond(glyph("f", M::command | M::shift))) << "exactly Command";
    typing = false;

    auto settingsOpen = [] { SettingsController::shared().setIsOpen(true); };
    auto helpOpen = [] { ShortcutHelpController::shared().setIsOpen(true); };
    auto exportOpen = [] { ExportController::shared().setIsOpen(true); };
    auto relinkOpen = [] { RelinkMissingController::shared().setIsOpen(true); };
    // Each lambda has a type of its own, and the unary plus turns them into plain function
    // pointers so that the braced list has one element type. That works only while they capture
    // nothing.
    for (const auto& open : {+settingsOpen, +helpOpen, +exportOpen, +relinkOpen}) {
        // Closes the sheet of the previous round, so that just one is open at a time and each
        // proves by itself that it blocks Command-F.
        resetProcessWideState();
        state->setIsSearchPresented(false);
        open();
        EXPECT_FALSE(monitor->respond(glyph("f", M::command)));
        EXPECT_FALSE(state->isSearchPresented());
    }
}

TEST_F(KeyBindings, CommandASelectsAllOnlyInTheGridOutsideCompare)
{
    EXPECT_TRUE(monitor->respond(glyph("a", M::command)));
    EXPECT_EQ(state->selectedIDs().size(), 6);

    // Drops the six selected photos, so that the refusals that follow start from a small
    // selection.
    state->navigation().clearMultiSelection();
    typing = true;
    EXPECT_FALSE(monitor->respond(glyph("a", M::command))) << "the text field selects its text";
    typing = false;
    state->setView(ViewMode::loupe);
    EXPECT_FALSE(monitor->respond(glyph("a", M::command)));
    state->setView(ViewMode::grid);
    compareFirstTwo();
    EXPECT_FALSE(monitor->respond(glyph("a", M::command)));
    // The two compared photos are still the selection. A select-all that went through would make
    // it 6.
    EXPECT_EQ(state->selectedIDs().size(), 2);
}

TEST_F(KeyBindings, CommaTogglesTheSettingsAndTheOtherSheetsKeepEveryKey)
{
    EXPECT_TRUE(monitor->respond(glyph(",")));
    EXPECT_TRUE(SettingsController::shared().isOpen());
    // Comma is the one key in this test that still works over the open settings, because it must
    // be able to close them again. Even Escape passes through to the sheet.
    EXPECT_FALSE(monitor->respond(glyph("p"))) << "the sheet gets every other key";
    EXPECT_FALSE(monitor->respond(named(Kind::escape)));
    EXPECT_EQ(photo("p0").pick, Pick::none);
    EXPECT_TRUE(monitor->respond(glyph(",", M::command))) << "whatever the modifiers";
    EXPECT_FALSE(SettingsController::shared().isOpen());

    // With the help open, comma passes too. Otherwise it would open the settings on top of another
    // sheet.
    ShortcutHelpController::shared().setIsOpen(true);
    for (const KeyStroke& stroke : {glyph(","), glyph("p"), digit(3), named(Kind::escape)})
        EXPECT_FALSE(monitor->respond(stroke)) << stroke.description().toStdString();
    EXPECT_FALSE(SettingsController::shared().isOpen());
}

TEST_F(KeyBindings, ReturnAndEscapeAnswerAnActionableRelinkOfferEvenInCompare)
{
    // This local hides the fixture's shoot(), hence the qualified call below. A real folder is
    // needed because confirming the offer scans it.
    QTemporaryDir shoot;
    auto database = Database::open(std::nullopt);
    ASSERT_TRUE(database.has_value());
    auto relinking = make(CullingFixture::shoot(3), *database, shoot.path());
    KeyboardMonitor keys(*relinking);
    keys.setFocusProbe([] { return false; });
    // The offer names the very folder that is open in `relinking`, and both answers below depend
    // on that pairing.
    const IdentityRelinkOffer offer{QStringLiteral("/old"), shoot.path(), {}, {}};

    // Compare has its own use for Escape and Return, so entering it first shows that the offer is
    // asked before compare is.
    relinking->setSelectedIDs({QStringLiteral("p0"), QStringLiteral("p1")});
    relinking->compareController().enterCompare();
    ASSERT_TRUE(relinking->compare());
    relinking->setRelinkOffer(offer);
    EXPECT_TRUE(keys.respond(named(Kind::escape)));
    EXPECT_FALSE(relinking->relinkOffer());
    EXPECT_TRUE(relinking->compare()) << "the offer took Escape, compare stays";

    // Escape has used up the first offer, so Return needs a new one.
    relinking->setRelinkOffer(offer);
    EXPECT_TRUE(keys.respond(named(Kind::ret)));
    EXPECT_TRUE(relinking->isScanning()) << "confirming opens the folder again, which applies the offer";
    // The scan goes on after respond() has returned. Waiting for its end keeps the state, the
    // database and the temporary folder alive until it no longer needs them.
    ASSERT_TRUE(test::waitUntil([&] { return !relinking->isScanning(); }, 30000));
}

TEST_F(KeyBindings, DigitsRateAndLabelTheCursorPhoto)
{
    // One stroke with the rating and label it must leave on a cleared photo. Digits 0 to 5 set
    // stars and 6 to 9 set a label. Shift on 5 and Option on 9 change nothing: Shift-5 still gives
    // 5 stars and Option-9 still gives blue.
    struct Case {
        KeyStroke stroke;
        std::int64_t rating;
        std::optional<LabelColor> label;
    };
    const Case cases[] = {
        {digit(3), 3, std::nullopt},
        {digit(5, M::shift), 5, std::nullopt},
        {digit(0), 0, std::nullopt},
        {digit(6), 0, LabelColor::red},
        {digit(9, M::option), 0, LabelColor::blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stroke.description().toStdString());
        // Every row starts from an undecided photo, so the values checked come from that row's
        // stroke and not from an earlier one.
        state->culling().clearCulling(QStringLiteral("p0"));
        EXPECT_TRUE(monitor->respond(c.stroke));
        EXPECT_EQ(photo("p0").rating, c.rating);
        EXPECT_EQ(photo("p0").label, c.label);
    }

    // Shift-0 clears rating, flag and label; 0 alone only the stars.
    state->culling().setRating(4, QStringLiteral("p0"), false);
    state->culling().setPick(Pick::pick, QStringLiteral("p0"), false);
    state->culling().setLabel(LabelColor::green, QStringLiteral("p0"), false);
    EXPECT_TRUE(monitor->respond(digit(0)));
    EXPECT_EQ(photo("p0").rating, 0);
    EXPECT_EQ(photo("p0").pick, Pick::pick);
    EXPECT_TRUE(monitor->respond(digit(0, M::shift)));
    EXPECT_EQ(photo("p0").pick, Pick::none);
    EXPECT_EQ(photo("p0").label, std::nullopt);

    EXPECT_FALSE(monitor->respond(glyph("!", M::shift))) << "US Shift-1 does nothing";
    EXPECT_FALSE(monitor->respond(digit(3, M::command))) << "the menus' key equivalents";
    EXPECT_FALSE(monitor->respond(glyph("p", M::control)));
    EXPECT_TRUE(monitor->respond(glyph("p", M::option))) << "Option strokes match what Option types";
    EXPECT_EQ(photo("p0").pick, Pick::pick);

    // Asks the digit table directly, without a stroke or a photo. The digits end at 9, so 10
    // yields no edit rather than an error.
    EXPECT_EQ(KeyboardMonitor::cullingEdit(7, true), Edit::forLabel(LabelColor::yellow));
    EXPECT_EQ(KeyboardMonitor::cullingEdit(8, false), Edit::forLabel(LabelColor::green));
    EXPECT_EQ(KeyboardMonitor::cullingEdit(10, false), std::nullopt);
}

TEST_F(KeyBindings, CompareTakesTheNamedKeysAndEditsTheActivePanesPhoto)
{
    compareFirstTwo();
    // Tab changes the active pane here, where in the grid it moves the cursor. The decisions that
    // follow must land on p1 and leave p0 untouched.
    EXPECT_TRUE(monitor->respond(named(Kind::tab)));
    EXPECT_EQ(state->compare()->active, CompareState::Pane::right);
    EXPECT_TRUE(monitor->respond(digit(4)));
    EXPECT_EQ(photo("p1").rating, 4);
    EXPECT_EQ(photo("p0").rating, 0);
    EXPECT_TRUE(monitor->respond(glyph("x")));
    EXPECT_EQ(photo("p1").pick, Pick::reject);

    // Remembered instead of assumed, so the check holds whatever these two settings start as.
    const bool info = state->showInfo();
    const bool advance = state->autoAdvance();
    // Compare answers true to these keys but does nothing with them. Were they passed on, a Return
    // or a bracket could still reach a widget or a menu behind the panes.
    for (const KeyStroke& stroke : {glyph("i"), glyph("a"), glyph("["), glyph("]"), named(Kind::ret),
                                    named(Kind::home), named(Kind::end)})
        EXPECT_TRUE(monitor->respond(stroke)) << stroke.description().toStdString();
    EXPECT_EQ(state->showInfo(), info);
    EXPECT_EQ(state->autoAdvance(), advance);
    EXPECT_TRUE(state->compare());

    // The arrow changes the photo in the active right pane, from p1 to p2, and compare stays open.
    // Escape then closes it and lands in the grid.
    EXPECT_TRUE(monitor->respond(named(Kind::right)));
    EXPECT_EQ(state->compare()->rightID, QStringLiteral("p2"));
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_FALSE(state->compare());
    EXPECT_EQ(state->view(), ViewMode::grid);
}

TEST_F(KeyBindings, CompareZoomKeysChangeTheActivePanesFactor)
{
    compareFirstTwo();
    // A stroke and the active pane's factor after it. The steps build on each other, so their
    // order matters.
    struct Step {
        KeyStroke stroke;
        double factor;
    };
    // z and the space bar switch between 1 and -1. From -1, minus gives 1 and plus gives 1.5, as
    // if the zoom had stood at 1. After that "=" multiplies by 1.5 again (1.5 * 1.5 = 2.25), while
    // "_" and "-" divide back to 1.5 and 1. The last minus shows that 1 is the lower end.
    const Step steps[] = {
        {glyph("z"), -1},  {glyph(" "), 1},    {glyph("z"), -1},  {glyph("-"), 1}, {glyph("z"), -1},
        {glyph("+"), 1.5}, {glyph("="), 2.25}, {glyph("_"), 1.5}, {glyph("-"), 1}, {glyph("-"), 1},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(monitor->respond(step.stroke));
        EXPECT_DOUBLE_EQ(activeFactor(), step.factor) << step.stroke.description().toStdString();
    }
    // Leaves the shared sync switched off, which TearDown puts right for the next test.
    EXPECT_TRUE(monitor->respond(glyph("s")));
    EXPECT_FALSE(CompareZoomState::shared().synced());
    EXPECT_TRUE(monitor->respond(glyph("c"))) << "c leaves compare";
    EXPECT_FALSE(state->compare());
    EXPECT_FALSE(monitor->respond(glyph("s"))) << "sync is compare's alone";
}

TEST_F(KeyBindings, WhileTheSearchIsShownNoKeyBecomesADecisionOrAMove)
{
    // The field lost the keyboard (the window got the focus back without giving it on): what is
    // typed is meant for it.
    state->navigation().select(QStringLiteral("p1"));
    state->setIsSearchPresented(true);
    const QString cursor = cursorID(*state);
    for (const KeyStroke& stroke : {digit(0), digit(3), digit(6), glyph("p"), glyph("x"), glyph("u"),
                                    glyph("c"), named(Kind::right), named(Kind::tab), named(Kind::ret)})
        EXPECT_FALSE(monitor->respond(stroke)) << stroke.description().toStdString();
    EXPECT_EQ(cursorID(*state), cursor);
    EXPECT_FALSE(state->compare());
    EXPECT_EQ(state->view(), ViewMode::grid);
    // Looks at the whole list and not just the cursor photo, since a stray key could have decided
    // another one.
    for (const Asset& asset : state->assets()) {
        EXPECT_EQ(asset.rating, 0) << asset.filename.toStdString();
        EXPECT_EQ(asset.pick, Pick::none) << asset.filename.toStdString();
        EXPECT_FALSE(asset.label) << asset.filename.toStdString();
    }
    // Escape is the exception: it is handled, and it closes the panel. The digit after it rates
    // p1, which also shows that the cursor never moved.
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_FALSE(state->isSearchPresented());
    EXPECT_TRUE(monitor->respond(digit(3))) << "with the panel gone the keys cull again";
    EXPECT_EQ(photo(QStringLiteral("p1")).rating, 3);
}

TEST_F(KeyBindings, EscapeClosesTheSearchThenUnzoomsThenLeavesTheLoupeThenCollapsesTheSelection)
{
    state->setView(ViewMode::loupe);
    state->setIsSearchPresented(true);
    // Search, zoom and loupe are all there for Escape to end at once, so each press shows which of
    // them comes first.
    LoupeZoomState::shared().setZoomed(true);
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_FALSE(state->isSearchPresented());
    // The first press went to the search alone, although the loupe counts as zoomed.
    EXPECT_TRUE(loupeCommands.isEmpty());
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_EQ(loupeCommands, QList{LoupeCommand::of(LoupeCommand::Kind::resetFit)});
    // The monitor only posts the command, and no loupe is here to obey it. The test clears the
    // zoom itself, or the next Escape would post resetFit again instead of leaving the loupe.
    LoupeZoomState::shared().setZoomed(false);
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_EQ(state->view(), ViewMode::grid);

    EXPECT_TRUE(monitor->respond(named(Kind::escape))) << "one photo selected: swallowed, nothing changes";
    EXPECT_EQ(state->selectedIDs().size(), 1);
    // Makes the selection larger than one photo, so that the next Escape has something to
    // collapse. The cursor photo is what remains.
    state->navigation().extendSelection(2);
    EXPECT_TRUE(monitor->respond(named(Kind::escape)));
    EXPECT_EQ(state->selectedIDs(), QSet<QString>{cursorID(*state)});
}

TEST_F(KeyBindings, ArrowsTabHomeAndEndMoveTheCursor)
{
    // With three columns Down goes from p0 to p3. Shift-Up then goes back a row and selects p0 to
    // p3, which makes the 4 below.
    state->setGridColumnCount(3);
    EXPECT_TRUE(monitor->respond(named(Kind::down)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p3"));
    EXPECT_TRUE(monitor->respond(named(Kind::up, M::shift)));
    EXPECT_EQ(state->selectedIDs().size(), 4) << "Shift extends by a row";
    EXPECT_TRUE(monitor->respond(named(Kind::end)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p5"));
    EXPECT_TRUE(monitor->respond(named(Kind::home)));
    EXPECT_TRUE(monitor->respond(named(Kind::right, M::shift)));
    EXPECT_EQ(state->selectedIDs().size(), 2);

    // Brings the cursor back to p0 and ends the extended selection before the next case.
    EXPECT_TRUE(monitor->respond(named(Kind::home)));
    state->setGridColumnCount(0);
    EXPECT_TRUE(monitor->respond(named(Kind::down)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1")) << "a column count of 0 moves by one";

    // The rating makes p2 a decided photo. Tab from p1 skips it and stops at p3, and Shift-Tab
    // skips it again on the way back to p1.
    state->culling().setRating(2, QStringLiteral("p2"), false);
    EXPECT_TRUE(monitor->respond(named(Kind::tab)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p3")) << "the next undecided photo";
    EXPECT_TRUE(monitor->respond(named(Kind::tab, M::shift)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p1"));

    state->setView(ViewMode::loupe);
    // The column count is 3 again, so Down would go from p1 to p4 if the loupe paid heed to it. It
    // goes to p2.
    state->setGridColumnCount(3);
    EXPECT_TRUE(monitor->respond(named(Kind::down)));
    EXPECT_EQ(cursorID(*state), QStringLiteral("p2")) << "the loupe moves by one";
    EXPECT_TRUE(monitor->respond(named(Kind::right, M::shift)));
    EXPECT_EQ(state->selectedIDs().size(), 1) << "Shift extends only in the grid";

    // Sets another origin first, so the change can be seen. The unbound stroke is refused, yet the
    // monitor has already noted that the keyboard was last used.
    state->navigation().noteSelectionOrigin(SelectionOrigin::gridClick);
    EXPECT_FALSE(monitor->respond(named(Kind::unbound)));
    EXPECT_EQ(state->navigation().selectionInput().origin, SelectionOrigin::keyboard)
        << "every stroke that gets this far";
}

TEST_F(KeyBindings, GlyphsSwitchViewsAndPostLoupeCommands)
{
    EXPECT_FALSE(monitor->respond(glyph("z"))) << "z in the grid passes";
    EXPECT_FALSE(monitor->respond(glyph("o")));
    EXPECT_FALSE(monitor->respond(glyph("q")));
    EXPECT_TRUE(monitor->respond(named(Kind::ret))) << "Return opens the loupe";
    EXPECT_EQ(state->view(), ViewMode::loupe);
    EXPECT_TRUE(monitor->respond(named(Kind::ret))) << "and does nothing more there";
    EXPECT_EQ(state->view(), ViewMode::loupe);
    // g goes to the grid and e back to the loupe. The view is checked after both, so it is e that
    // is shown to open it.
    EXPECT_TRUE(monitor->respond(glyph("g")));
    EXPECT_TRUE(monitor->respond(glyph("e")));
    EXPECT_EQ(state->view(), ViewMode::loupe);

    for (const char* key : {"z", "+", "-", "o", "h"})
        EXPECT_TRUE(monitor->respond(glyph(key)));
    EXPECT_TRUE(monitor->respond(glyph("h", M::shift)));
    using K = LoupeCommand::Kind;
    // The commands in the order of the keys pressed above. Minus posts 2/3, the inverse of plus's
    // 1.5, so one of each cancels out. Shift turns h from the histogram to the clipping display.
    const QList<LoupeCommand> expected{
        LoupeCommand::of(K::toggleZoom),      LoupeCommand::magnify(1.5),
        LoupeCommand::magnify(2.0 / 3.0),     LoupeCommand::of(K::toggleFocusPeaking),
        LoupeCommand::of(K::toggleHistogram), LoupeCommand::of(K::toggleClipping)};
    EXPECT_EQ(loupeCommands, expected);

    EXPECT_TRUE(monitor->respond(glyph("i")));
    EXPECT_TRUE(state->showInfo());
    EXPECT_TRUE(monitor->respond(glyph("a")));
    EXPECT_TRUE(state->autoAdvance());
    // Just one photo is selected here, and compare still opens from the loupe.
    EXPECT_TRUE(monitor->respond(glyph("c")));
    ASSERT_TRUE(state->compare()) << "the loupe compares the cursor with its neighbour";
    // A single g both leaves compare and returns to the grid, although compare was entered from
    // the loupe.
    EXPECT_TRUE(monitor->respond(glyph("g")));
    EXPECT_FALSE(state->compare());
    EXPECT_EQ(state->view(), ViewMode::grid);

    // "e" needs a photo that may be acted on.
    state->setRatingsMergeFailed(true);
    EXPECT_FALSE(monitor->respond(glyph("e")));
    EXPECT_FALSE(monitor->respond(named(Kind::ret)));
    EXPECT_EQ(state->view(), ViewMode::grid);
}

TEST(KeyBindingTable, ListsEveryBoundKeyInTheCatalogueNotation)
{
    // The comparison covers the order as well as the content, so a key that is added, removed or
    // moved in the bindings has to be changed here too.
    const QStringList expected{"p", "x", "u", "c", "e", "g", "z", " ", "+", "=",     "-",
                               "_", "s", "o", "h", "i", "a", "]", "[", ",", "cmd+f", "cmd+a"};
    EXPECT_EQ(KeyboardMonitor::boundTokens(), expected);
    // An ASSERT, because the lines below index both entries. The first claims its key while typing
    // and the second doesn't, which is how Command-F and Command-A behave in the tests above.
    ASSERT_EQ(KeyboardMonitor::commandIntercepts().size(), 2);
    EXPECT_TRUE(KeyboardMonitor::commandIntercepts()[0].claimsWhileTyping);
    EXPECT_FALSE(KeyboardMonitor::commandIntercepts()[1].claimsWhileTyping);
}

// The installed monitor in a real window.
class InstalledMonitor : public ::testing::Test, protected CullingFixture {
protected:
    void SetUp() override
    {
        resetProcessWideState();
        state = make(shoot(4), nullptr, QStringLiteral("/shoot"));
        state->setAutoAdvance(false);
        monitor = std::make_unique<KeyboardMonitor>(*state);
        // From here on real key events go through the monitor, with its own focus check in place
        // of a probe.
        monitor->install();
        // The bare pointers have owners: the layout gives the field and the button to `content`,
        // and the window takes `content` as its central widget. They are deleted with the window.
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        field = new QLineEdit;
        button = new QPushButton(QStringLiteral("Button"));
        layout->addWidget(field);
        layout->addWidget(button);
        window.setCentralWidget(content);
        // A menu shortcut on a culling key: a handled press must never reach it.
        shortcut = window.addAction(QStringLiteral("Shortcut"));
        shortcut->setShortcut(QKeySequence(Qt::Key_P));
        QObject::connect(shortcut, &QAction::triggered, [this] { ++shortcutFired; });
        window.show();
        window.activateWindow();
        // Focus counts only in an active window. If the platform never activates it, the test
        // stops here instead of failing later on keys that went elsewhere.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override { resetProcessWideState(); }

    Pick pickOf(int index) { return state->assets()[index].pick; }

    // Members are destroyed in reverse order: the window with its widgets first, then the monitor,
    // then the state that the monitor works on. Keep this order.
    std::unique_ptr<AppState> state;
    std::unique_ptr<KeyboardMonitor> monitor;
    QMainWindow window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    QAction* shortcut = nullptr;
    int shortcutFired = 0;
};

TEST_F(InstalledMonitor, AHandledPressNeverReachesTheWidgetOrTheMenus)
{
    // Takes the focus away from the line edit, which would otherwise be free to keep P for itself.
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_P);
    EXPECT_EQ(pickOf(0), Pick::pick);
    EXPECT_EQ(shortcutFired, 0);
    QTest::keyClick(&window, Qt::Key_P, Qt::ShiftModifier);
    EXPECT_EQ(shortcutFired, 0);
    // The same key twice in a row is two presses.
    QTest::keyClick(&window, Qt::Key_Right);
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_EQ(CullingFixture::cursorID(*state), QStringLiteral("p2"));
}

TEST_F(InstalledMonitor, TheFocusedTextFieldOrControlKeepsItsKeys)
{
    field->setFocus();
    ASSERT_TRUE(KeyboardMonitor::focusedControlKeepsKeys());
    // P and X would flag and reject the photo. Here they must arrive as text and leave the flag
    // alone.
    QTest::keyClicks(field, QStringLiteral("px"));
    EXPECT_EQ(field->text(), QStringLiteral("px"));
    EXPECT_EQ(pickOf(0), Pick::none);
    // Qt's ControlModifier is what the monitor sees as Command.
    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(state->isSearchPresented()) << "Ctrl-F is claimed even while typing";
    state->setIsSearchPresented(false); // while it is shown no key culls

    button->setFocus();
    EXPECT_TRUE(KeyboardMonitor::focusedControlKeepsKeys());
    QTest::keyClick(button, Qt::Key_P);
    EXPECT_EQ(pickOf(0), Pick::none);

    // A button only Tab reaches got its focus from the window, not from a click: the keys cull.
    button->setFocusPolicy(Qt::TabFocus);
    EXPECT_FALSE(KeyboardMonitor::focusedControlKeepsKeys());
    // The event still goes to the button itself. Only the focus policy has changed since the press
    // above, and that alone decides who gets the key.
    QTest::keyClick(button, Qt::Key_P);
    EXPECT_EQ(pickOf(0), Pick::pick);
    window.setFocus();
    EXPECT_FALSE(KeyboardMonitor::focusedControlKeepsKeys());
}

} // namespace
} // namespace tarvo
