/*
 * Checks which photos an action may touch, and what copying, revealing and the menu's availability
 * make of them. The fixture's tests build an AppState from test photos, bring it into a condition
 * such as a failed ratings merge, a filter or a stack, and then ask it for an answer. The text and
 * reveal tests call free functions with a path and need no state. The clipboard keeps its content
 * between steps, so the copy test relies on their order.
 */
#include "CullingTestSupport.h"
#include "State/PhotoActionAvailability.h"
#include "State/PhotoFileActions.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tarvo {
namespace {

using test::CullingFixture;
using Outcome = CullingPersistenceOutcome;

// Quarantine is told from the id alone, so giving a photo this id is enough to make it ineligible.
const QString quarantined = QStringLiteral("tarvo-quarantine-v1:abc");

class PhotoActions : public ::testing::Test, protected CullingFixture {
protected:
    // Four ordinary photos and a fifth whose id is replaced after it was made. Its path stays
    // /shoot/odd.NEF, so a refusal comes from the id and not from a missing path.
    std::unique_ptr<AppState> shootWithQuarantine()
    {
        QList<Asset> assets = shoot(4);
        Asset odd = test::photo(QStringLiteral("odd.NEF"));
        odd.id = quarantined;
        assets.append(odd);
        return make(assets);
    }
};

TEST_F(PhotoActions, OnlyPhotosOfTheCatalogueIndexAreTargets)
{
    auto state = shootWithQuarantine();
    EXPECT_EQ(state->photoActionTargetID(QStringLiteral("p1")), QStringLiteral("p1"));
    // This photo is part of the state and still refused, whereas the next id belongs to no photo
    // at all.
    EXPECT_EQ(state->photoActionTargetID(quarantined), std::nullopt);
    EXPECT_EQ(state->photoActionTargetID(QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(state->photoActionTargetID(std::nullopt), std::nullopt);
    EXPECT_EQ(state->photoFileURL(QStringLiteral("p1")), QStringLiteral("/shoot/p1"));
    EXPECT_EQ(state->photoFileURL(quarantined), std::nullopt);

    // A failed merge shuts out every photo: p1, accepted a few lines above, now has neither a
    // target id nor a path.
    state->setRatingsMergeFailed(true);
    EXPECT_EQ(state->photoActionTargetID(QStringLiteral("p1")), std::nullopt);
    EXPECT_EQ(state->photoFileURL(QStringLiteral("p1")), std::nullopt);
}

TEST_F(PhotoActions, IneligibleOutcomeOfAConfirmedWrite)
{
    struct Case {
        const char* name;
        QStringList ids;
        bool mergeFailed;
        // nullopt means the write may go ahead.
        std::optional<Outcome> expected;
    };
    // The cases fix the order of the checks. A failed merge decides first, even for an empty list.
    // Otherwise one valid photo is enough to go ahead, a quarantined one without a valid one gives
    // contextInvalidated, and what remains is assetMissing.
    const Case cases[] = {
        {"empty list", {}, false, Outcome::assetMissing},
        {"only unknown photos", {"gone", "lost"}, false, Outcome::assetMissing},
        {"quarantined and unknown", {"gone", quarantined}, false, Outcome::contextInvalidated},
        {"one unknown, one present", {"gone", "p2"}, false, std::nullopt},
        {"ratings merge failed", {"p1", "p2"}, true, Outcome::contextInvalidated},
        {"ratings merge failed, empty list", {}, true, Outcome::contextInvalidated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so the merge flag of one does not carry over to the next.
        auto state = shootWithQuarantine();
        state->setRatingsMergeFailed(c.mergeFailed);
        EXPECT_EQ(state->ineligibleCullingOutcome(c.ids), c.expected);
    }
}

TEST(PhotoFileActionsText, NamesAndPathsOfAFile)
{
    using PhotoFileActions::CopyKind;
    // The blank and the %20 have to come back unchanged: the path is plain text and must not be
    // decoded like a URL.
    const QString path = QStringLiteral("/Volumes/Card A/DCIM/100%20X/DSC_0042.NEF");
    EXPECT_EQ(PhotoFileActions::text(CopyKind::fileName, path), QStringLiteral("DSC_0042.NEF"));
    EXPECT_EQ(PhotoFileActions::text(CopyKind::fullPath, path), path);
    // Nothing follows the last slash, so there is no name to copy; the result is nullopt and not
    // an empty string.
    EXPECT_EQ(PhotoFileActions::text(CopyKind::fileName, QStringLiteral("/shoot/")), std::nullopt);
    EXPECT_EQ(PhotoFileActions::text(CopyKind::fullPath, QString()), std::nullopt);
    EXPECT_EQ(PhotoFileActions::text(CopyKind::fileName, std::nullopt), std::nullopt);
}

TEST(PhotoFileActionsReveal, TheFileManagerIsAskedOnlyForAFile)
{
    QList<QStringList> asked;
    // Takes the place of the file manager and records each request, so the test can tell no call
    // from a call with an empty list.
    const auto activate = [&](const QStringList& paths) { asked.append(paths); };
    PhotoFileActions::revealInFinder(std::nullopt, activate);
    EXPECT_TRUE(asked.isEmpty());
    PhotoFileActions::revealInFinder(QStringLiteral("/shoot/a.NEF"), activate);
    EXPECT_EQ(asked, QList<QStringList>{{QStringLiteral("/shoot/a.NEF")}});
}

TEST_F(PhotoActions, CopyingReplacesEverythingOnTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    auto state = make(photos({QStringLiteral("DSC_0042.NEF")}));

    // The clipboard takes ownership of this object in setMimeData, so the test does not delete it.
    // The HTML and the custom format are there to show that copying text leaves no earlier format
    // behind.
    auto* earlier = new QMimeData;
    earlier->setHtml(QStringLiteral("<b>earlier</b>"));
    earlier->setData(QStringLiteral("application/x-other"), "bytes");
    clipboard->setMimeData(earlier);
    state->copyPhotoText(QStringLiteral("DSC_0042.NEF"), PhotoFileActions::CopyKind::fileName);
    EXPECT_EQ(clipboard->text(), QStringLiteral("DSC_0042.NEF"));
    EXPECT_FALSE(clipboard->mimeData()->hasHtml());
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("application/x-other")));

    state->copyPhotoText(QStringLiteral("DSC_0042.NEF"), PhotoFileActions::CopyKind::fullPath);
    EXPECT_EQ(clipboard->text(), QStringLiteral("/shoot/DSC_0042.NEF"));

    // No valid target: the clipboard keeps what it had.
    state->copyPhotoText(QStringLiteral("gone"), PhotoFileActions::CopyKind::fileName);
    EXPECT_EQ(clipboard->text(), QStringLiteral("/shoot/DSC_0042.NEF"));
    // The function reports by its return value that nothing was copied, and it leaves the
    // clipboard alone.
    EXPECT_FALSE(PhotoFileActions::copyToPasteboard(std::nullopt, *clipboard));
    EXPECT_EQ(clipboard->text(), QStringLiteral("/shoot/DSC_0042.NEF"));
}

TEST_F(PhotoActions, MenuAvailabilityCountsShownSelectedPhotos)
{
    QList<Asset> assets = shoot(8);
    assets[7].rating = 5;
    auto state = make(assets);
    // p2 is the cover of the stack, so p3 is folded away and does not count as shown.
    stack(*state,
          {BurstGroup{
              QStringLiteral("g_p2"), {QStringLiteral("p2"), QStringLiteral("p3")}, QStringLiteral("p2")}});
    Filter unrated;
    // p7 has five stars and drops out of the grid under this filter.
    unrated.bucket = FilterBucket::unrated;
    state->setFilter(unrated);

    // One shown (p1), one folded into a stack (p3), one filtered out (p7).
    state->setSelectedIDs({QStringLiteral("p1"), QStringLiteral("p3"), QStringLiteral("p7")});
    PhotoActionAvailability availability(QStringLiteral("p1"), *state);
    EXPECT_TRUE(availability.canActOnTarget);
    // Three photos are selected but only p1 is shown, and one is too few to compare. For editing
    // the selection, one is enough.
    EXPECT_FALSE(availability.canCompareSelection);
    EXPECT_TRUE(availability.canEditSelectedInVesk);
    EXPECT_TRUE(availability.canEditShownInVesk);

    state->setSelectedIDs({QStringLiteral("p1"), QStringLiteral("p5")});
    // Comparing depends on the selection alone: p1 and p5 are both shown, so it is possible even
    // though the target is unknown.
    EXPECT_TRUE(PhotoActionAvailability(QStringLiteral("gone"), *state).canCompareSelection);
    EXPECT_FALSE(PhotoActionAvailability(QStringLiteral("gone"), *state).canActOnTarget);

    // An empty grid: nothing to hand on, even with photos selected.
    Filter none;
    // Five stars and unrated exclude each other, so no photo passes and the grid is empty.
    none.minStars = 5;
    none.bucket = FilterBucket::unrated;
    state->setFilter(none);
    state->setSelectedIDs({QStringLiteral("p1")});
    const PhotoActionAvailability empty(QStringLiteral("p1"), *state);
    EXPECT_FALSE(empty.canEditShownInVesk);
    EXPECT_FALSE(empty.canEditSelectedInVesk);
}

} // namespace
} // namespace tarvo
