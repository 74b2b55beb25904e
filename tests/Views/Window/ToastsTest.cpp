// The workspace's short-lived toasts: the refusal hint, the cull feedback badge, the compare
// notice and the studio hand-off's outcome; when each shows, what it holds and when it goes. The
// clock is the test's.

#include "Views/CompareFeedbackOverlay.h"
#include "Views/ExternalOpenHint.h"
#include "Views/StandardColors.h"
#include "Views/StudioFeedbackOverlay.h"
#include "Views/Symbols.h"
#include "Views/TarvoFeedbackOverlay.h"
#include "Views/ViewTestSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/ManualQueue.h"
#include "support/TestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Edit = CullingEditService::Edit;

// Every call makes a new token, so two records of the same edit still differ. The defaults
// describe an edit that reached one photo and skipped none.
TarvoFeedback feedback(Edit edit, int applied = 1, int skipped = 0)
{
    return {edit, QUuid::createUuid(), applied, skipped};
}

// What a badge draws: its texts and its symbols, in order.
struct BadgeContents {
    QStringList texts;
    QStringList symbols;
};

// Sorts the badge's descendants into texts and symbols, in the order findChildren yields them. The
// tests compare whole lists, so a missing, extra or misplaced part fails.
BadgeContents contents(QWidget* badge)
{
    BadgeContents found;
    for (QWidget* child : badge->findChildren<QWidget*>()) {
        // A label without text falls through to the second branch and counts as a symbol if it has
        // an object name. Names starting with "qt_" are the ones Qt gives its own internal
        // widgets.
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
            found.texts.append(label->text());
        else if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_"))
            found.symbols.append(child->objectName());
    }
    return found;
}

TEST(CullFeedbackBadge, ShowsWhatTheEditDid)
{
    struct Case {
        const char* name;
        TarvoFeedback feedback;
        QStringList texts;
        QStringList symbols;
    };
    // Each star is a widget of its own, so a rating of three yields the same name three times.
    const QStringList threeStars{QStringLiteral("star.fill"), QStringLiteral("star.fill"),
                                 QStringLiteral("star.fill")};
    // Ratings outside the range are drawn as the nearest meaning: 7 gives five stars and -4 reads
    // as Rejected. The number of photos shows for 12 but not for 1, and the skipped ones come
    // last. With nothing applied, only the skipped text is left, without a symbol.
    const QList<Case> cases{
        {"three stars", feedback(Edit::forRating(3)), {}, threeStars},
        {"no stars", feedback(Edit::forRating(0)), {}, {QStringLiteral("star")}},
        {"a rating above five",
         feedback(Edit::forRating(7)),
         {},
         QStringList(5, QStringLiteral("star.fill"))},
        {"a rating below zero",
         feedback(Edit::forRating(-4)),
         {QStringLiteral("Rejected")},
         {QStringLiteral("xmark.circle.fill")}},
        {"a pick on several photos",
         feedback(Edit::forPick(Pick::pick), 12, 2),
         {QStringLiteral("12"), QStringLiteral("Pick"), QStringLiteral("2 skipped")},
         {QStringLiteral("checkmark.circle.fill")}},
        {"only skips", feedback(Edit::forPick(Pick::reject), 0, 3), {QStringLiteral("3 skipped")}, {}},
        {"flag removed",
         feedback(Edit::forPick(Pick::none)),
         {QStringLiteral("Flag removed")},
         {QStringLiteral("flag.slash")}},
        {"a purple label",
         feedback(Edit::forLabel(LabelColor::purple)),
         {},
         {QStringLiteral("label.") + rawValue(LabelColor::purple)}},
        {"label removed",
         feedback(Edit::forLabel(std::nullopt)),
         {QStringLiteral("Label removed")},
         {QStringLiteral("circle.slash")}},
        {"cleared",
         feedback(Edit::clearAll()),
         {QStringLiteral("Cleared")},
         {QStringLiteral("arrow.uturn.backward.circle")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The badge is made without a parent, so the test has to own and delete it.
        std::unique_ptr<QWidget> badge(TarvoFeedbackOverlay::makeBadge(c.feedback));
        const BadgeContents found = contents(badge.get());
        EXPECT_EQ(found.texts, c.texts);
        EXPECT_EQ(found.symbols, c.symbols);
    }
}

// The hold times run on the manual queue and pass only when a test advances it. The fades do not,
// which is why the tests poll for the opacity. No catalogue is needed, since toasts react only to
// what the state or the hint controller publishes.
class ToastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = test::makeAppState(nullptr, monitor);
        // The hint controller is shared by the whole process, so it is cleared before and after
        // each test.
        ExternalOpenHintController::shared().dismiss();
    }
    void TearDown() override { ExternalOpenHintController::shared().dismiss(); }

    // Declared first and so destroyed last, after the state; the overlays are locals of the test
    // bodies and go before both.
    test::ManualQueue queue;
    InteractionMonitor monitor;
    std::unique_ptr<AppState> state;
};

TEST_F(ToastTest, TheBadgeFadesNineTenthsOfASecondAfterTheLastEdit)
{
    // Published before the badge existed: not shown.
    state->setCullFeedback(feedback(Edit::forRating(2)));
    // Without a parent to lay it out, the overlay gets its size by hand on the next line.
    TarvoFeedbackOverlay overlay(*state, nullptr, queue);
    overlay.resize(900, 600);
    EXPECT_FALSE(overlay.isShown());
    state->setCullFeedback(state->cullFeedback()); // the same record again is no change
    EXPECT_FALSE(overlay.isShown());

    // The first record published after the overlay was built, and so the first one to show.
    state->setCullFeedback(feedback(Edit::forPick(Pick::pick), 12, 2));
    EXPECT_TRUE(overlay.isShown());
    EXPECT_TRUE(test::waitUntil([&] { return overlay.cardOpacity() > 0.99; })) << "faded in";
    test::grabWidget(overlay, QStringLiteral("toast-cull-feedback"));
    // Uses up 500 of the 900 milliseconds, so that a hold which failed to restart would end at 400
    // of the next stretch.
    queue.advance(500);
    // The same edit on the next photo: a new token, so the hold restarts.
    const TarvoFeedback second = feedback(Edit::forRating(3));
    state->setCullFeedback(second);
    EXPECT_EQ(overlay.current(), second);
    queue.advance(899); // 1.399 s after the first edit: the first one's check found a newer token
    EXPECT_TRUE(overlay.isShown());
    // Now 900 milliseconds have passed since the second edit, 1400 since the first.
    queue.advance(1);
    EXPECT_FALSE(overlay.isShown());
    // The overlay counts as hidden once the hold ends, while its card is still fading, so the
    // record has to stay for the card to keep its content.
    EXPECT_EQ(overlay.current(), second) << "kept while it fades";
}

// As with the badge, the token and not the text decides what is new: the same message with a new
// token restarts the hold.
TEST_F(ToastTest, TheCompareNoticeHoldsOnePointEightSecondsAndGoesWhenCompareStarts)
{
    state->setCompareNotice(CompareNotice{QStringLiteral("old"), QUuid::createUuid()});
    CompareFeedbackOverlay overlay(*state, nullptr, queue);
    overlay.resize(900, 600);
    EXPECT_FALSE(overlay.isShown()) << "a notice from before the overlay is not shown";

    const QString message = QStringLiteral("Select one more visible photo to compare.");
    state->setCompareNotice(CompareNotice{message, QUuid::createUuid()});
    EXPECT_TRUE(overlay.isShown());
    EXPECT_EQ(overlay.message(), message);
    EXPECT_TRUE(test::waitUntil([&] { return overlay.cardOpacity() > 0.99; }));
    test::grabWidget(overlay, QStringLiteral("toast-compare-notice"));
    queue.advance(1000);
    state->setCompareNotice(CompareNotice{message, QUuid::createUuid()});
    // 1000 and 1799 make 2799 milliseconds since the first request, but only 1799 since the
    // second, one short of its hold.
    queue.advance(1799);
    EXPECT_TRUE(overlay.isShown()) << "2.799 s after the first request";
    queue.advance(1);
    EXPECT_FALSE(overlay.isShown());

    state->setCompareNotice(CompareNotice{message, QUuid::createUuid()});
    EXPECT_TRUE(overlay.isShown());
    // Clearing the notice hides the toast at once; the queue is not advanced here.
    state->setCompareNotice(std::nullopt); // compare started
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(overlay.message(), message) << "the text fades with the toast";
}

TEST_F(ToastTest, TheStudioOutcomeSwitchesAtOnceAndHoldsOnePointSixSecondsAfterTheNewest)
{
    // A new token goes with each call, so repeating a message still counts as a new outcome.
    const auto publish = [this](const char* message, bool ok) {
        state->setStudioFeedback(StudioFeedback{QString::fromUtf8(message), ok, QUuid::createUuid()});
    };
    publish("from before", true);
    StudioFeedbackOverlay overlay(*state, nullptr, queue);
    overlay.resize(900, 600);
    EXPECT_FALSE(overlay.isShown()) << "feedback from before the overlay is not shown";

    publish("2 photos sent to Quaro Photo", true);
    EXPECT_TRUE(overlay.isShown());
    EXPECT_EQ(overlay.message(), QStringLiteral("2 photos sent to Quaro Photo"));
    // The outcome's flag picks symbol and colour together: a green paper plane for success, an
    // orange triangle for failure.
    EXPECT_EQ(overlay.symbol()->symbolName(), QStringLiteral("paperplane.fill"));
    EXPECT_EQ(overlay.symbol()->symbolColor(), StandardColor::green());
    EXPECT_TRUE(test::waitUntil([&] { return overlay.cardOpacity() > 0.99; }));
    test::grabWidget(overlay, QStringLiteral("toast-studio-sent"));

    queue.advance(1000);
    publish("Quaro Photo not found", false);
    EXPECT_EQ(overlay.symbol()->symbolName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(overlay.symbol()->symbolColor(), StandardColor::orange());
    // Read straight after publishing, without a wait, so a card that started its fade again from
    // nothing would be caught.
    EXPECT_GT(overlay.cardOpacity(), 0.99) << "switched without a fade";
    test::grabWidget(overlay, QStringLiteral("toast-studio-not-found"));
    // The first outcome's hold would have ended 600 milliseconds into this stretch.
    queue.advance(1599);
    EXPECT_TRUE(overlay.isShown()) << "2.599 s after the first: the first one's check found a newer token";
    queue.advance(1);
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(overlay.message(), QStringLiteral("Quaro Photo not found")) << "kept while it fades";

    // The same text again is news of its own.
    publish("Quaro Photo not found", false);
    // The toast was hidden and holds this very text, so only the new token can bring it back.
    EXPECT_TRUE(overlay.isShown());
    queue.advance(1600);
    EXPECT_FALSE(overlay.isShown());
}

// This toast listens to the shared hint controller instead of the app state; its hold still runs
// on the test's queue.
TEST_F(ToastTest, TheRefusalHintHoldsTwoSecondsAndANewerOneGetsItsOwn)
{
    ExternalOpenHintController& hint = ExternalOpenHintController::shared();
    ExternalOpenHintOverlay overlay(nullptr, hint, queue);
    overlay.resize(900, 600);
    hint.present(
        QStringLiteral("Tarvo opens shoot folders only \u2014 \u201cpic.gif\u201d is a file or package."));
    EXPECT_TRUE(overlay.isShown());
    EXPECT_TRUE(test::waitUntil([&] { return overlay.cardOpacity() > 0.99; }));
    test::grabWidget(overlay, QStringLiteral("toast-external-open"));
    queue.advance(1000);
    // Replaces the first hint after half of its two seconds; the new text shows at once and gets a
    // full hold, which ends 3000 milliseconds after the first hint.
    hint.present(QStringLiteral("second"));
    EXPECT_EQ(overlay.message(), QStringLiteral("second"));
    queue.advance(1999);
    EXPECT_TRUE(overlay.isShown());
    queue.advance(1);
    EXPECT_FALSE(overlay.isShown());
    // The overlay only hides itself. The notice stays with the controller until it is dismissed,
    // so a caller that needs a clean start has to dismiss it.
    EXPECT_TRUE(hint.notice()) << "hiding does not clear the notice";

    hint.present(QStringLiteral("third"));
    // Dismissing hides the toast without waiting for the hold, and the text stays on the card as
    // it fades.
    hint.dismiss();
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(overlay.message(), QStringLiteral("third"));
}

TEST_F(ToastTest, AShownToastGrowsWithALongerMessage)
{
    // On screen, as in the workspace: the card was measured for a short message before the long
    // one arrives.
    QWidget workspace;
    workspace.resize(1280, 800);
    // Both overlays are children of the workspace and are declared after it. Locals are destroyed
    // in reverse order, so they leave their parent before it goes and are not deleted twice.
    ExternalOpenHintOverlay hint(&workspace, ExternalOpenHintController::shared(), queue);
    CompareFeedbackOverlay notice(*state, &workspace, queue);
    workspace.show();
    struct Case {
        const char* name;
        ToastOverlay* overlay;
        // The two toasts get their text from different places, so each row brings its own way to
        // publish one.
        std::function<void(const QString&)> present;
    };
    const QList<Case> cases{
        {"refusal", &hint, [](const QString& text) { ExternalOpenHintController::shared().present(text); }},
        {"compare notice", &notice,
         [this](const QString& text) {
             state->setCompareNotice(CompareNotice{text, QUuid::createUuid()});
         }},
    };
    const QString message =
        QStringLiteral("Tarvo opens shoot folders only \u2014 \u201cpic.gif\u201d is a file or package.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.overlay->setGeometry(workspace.rect());
        // One letter makes the card as narrow as it gets. Waiting until it is fully visible means
        // that the long message meets a toast already on screen.
        c.present(QStringLiteral("x"));
        ASSERT_TRUE(test::waitUntil([&] { return c.overlay->cardOpacity() > 0.99; }));
        c.present(message);
        // The label is found by its complete text, so a message stored in shortened form would not
        // be found and the assertion below would fail.
        QLabel* text = nullptr;
        for (QLabel* candidate : c.overlay->card()->findChildren<QLabel*>())
            if (candidate->text() == message)
                text = candidate;
        ASSERT_TRUE(text);
        // The horizontal advance is the width the message needs when it is not wrapped.
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(message)) << "one line, not cut";
        EXPECT_LE(c.overlay->card()->geometry().right(), c.overlay->width());
    }
    test::grabWidget(workspace, QStringLiteral("toasts-after-a-short-message"));
}

// These widgets lie over the photos. With this attribute Qt hands mouse events to what is
// underneath.
TEST_F(ToastTest, ToastsLetEveryClickThrough)
{
    TarvoFeedbackOverlay badge(*state, nullptr, queue);
    CompareFeedbackOverlay notice(*state, nullptr, queue);
    StudioFeedbackOverlay studio(*state, nullptr, queue);
    ExternalOpenHintOverlay hint(nullptr, ExternalOpenHintController::shared(), queue);
    FolderDropHighlight highlight(true);
    // The element type is spelled out because the overlays are of different classes, from which no
    // common type can be deduced.
    for (QWidget* overlay : std::initializer_list<QWidget*>{&badge, &notice, &studio, &hint, &highlight})
        EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(FolderDropHighlightTest, TheCaptionShowsOnlyWhereAskedAndWhileTargeted)
{
    FolderDropHighlight withCaption(true);
    withCaption.resize(800, 600);
    withCaption.show();
    ASSERT_TRUE(withCaption.caption());
    // Asks for the explicit hidden state, which depends on the caption alone; visibility would
    // also depend on its parents being shown.
    EXPECT_TRUE(withCaption.caption()->isHidden());
    withCaption.setTargeted(true);
    EXPECT_FALSE(withCaption.caption()->isHidden());
    EXPECT_EQ(withCaption.caption()->accessibleName(), QStringLiteral("Drop a folder or photo to open"));
    // QRect's bottom is the last row inside the rectangle, so one is added to get the edge: 600 -
    // 28 puts it at 572, which leaves 28 pixels below the caption.
    EXPECT_EQ(withCaption.caption()->geometry().bottom() + 1, 600 - 28);
    withCaption.setTargeted(false);
    EXPECT_TRUE(withCaption.caption()->isHidden());

    FolderDropHighlight plain(false);
    // Without the option there is no caption at all, so callers have to expect null here and not a
    // hidden widget.
    EXPECT_EQ(plain.caption(), nullptr);
}

} // namespace
} // namespace tarvo
