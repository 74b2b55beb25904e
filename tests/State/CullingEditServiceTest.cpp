/*
 * Runs culling edits through CullingEditService::applying, which takes an edit and a photo record
 * and returns the changed record. A table gives the rating, pick and label before and after each
 * edit, and one loop checks each row against the whole record. A second test covers equality of
 * the edits themselves.
 */
#include "State/CullingEditService.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Edit = CullingEditService::Edit;

// A row holds the state before the edit, the edit, and the state wanted after it. An empty label
// means the photo has none.
struct EditCase {
    const char* name;
    std::int64_t rating;
    Pick pick;
    std::optional<LabelColor> label;
    Edit edit;
    std::int64_t wantRating;
    Pick wantPick;
    std::optional<LabelColor> wantLabel;
};

TEST(CullingEditService, FollowsTheRuleTable)
{
    const auto red = LabelColor::red;
    // A rating of -1 and Pick::reject go together in these rows: setting one sets the other, and
    // lifting the reject also removes the -1. A pick is independent of the stars, so a rating of 0
    // keeps it while the same 0 turns a reject into no flag.
    const EditCase cases[] = {
        {"rating above range clamps", 2, Pick::none, {}, Edit::forRating(7), 5, Pick::none, {}},
        {"negative rating rejects", 2, Pick::pick, {}, Edit::forRating(-3), -1, Pick::reject, {}},
        {"zero keeps a pick", 3, Pick::pick, {}, Edit::forRating(0), 0, Pick::pick, {}},
        {"zero lifts a reject", -1, Pick::reject, {}, Edit::forRating(0), 0, Pick::none, {}},
        {"stars lift a reject", -1, Pick::reject, red, Edit::forRating(4), 4, Pick::none, red},
        {"reject forgets the stars", 3, Pick::none, {}, Edit::forPick(Pick::reject), -1, Pick::reject, {}},
        {"unflagging a reject leaves it unrated",
         -1,
         Pick::reject,
         {},
         Edit::forPick(Pick::none),
         0,
         Pick::none,
         {}},
        {"picking a reject leaves it unrated",
         -1,
         Pick::reject,
         {},
         Edit::forPick(Pick::pick),
         0,
         Pick::pick,
         {}},
        {"picking keeps other stars", 2, Pick::none, {}, Edit::forPick(Pick::pick), 2, Pick::pick, {}},
        {"label touches only the label",
         -1,
         Pick::reject,
         {},
         Edit::forLabel(LabelColor::blue),
         -1,
         Pick::reject,
         LabelColor::blue},
        {"no label on an unlabelled photo",
         1,
         Pick::none,
         {},
         Edit::forLabel(std::nullopt),
         1,
         Pick::none,
         {}},
        {"clear", -1, Pick::reject, red, Edit::clearAll(), 0, Pick::none, {}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Asset before = test::photo(QStringLiteral("a.NEF"));
        before.rating = c.rating;
        before.pick = c.pick;
        before.label = c.label;
        // A value no edit deals with, so that the full comparison below notices an edit that drops
        // or resets it.
        before.focusScore = 42;
        const Asset after = CullingEditService::applying(c.edit, before);
        EXPECT_EQ(after.rating, c.wantRating);
        EXPECT_EQ(after.pick, c.wantPick);
        EXPECT_EQ(after.label, c.wantLabel);
        // Nothing else of the record changes, and the edit is idempotent.
        Asset expected = before;
        expected.rating = c.wantRating;
        expected.pick = c.wantPick;
        expected.label = c.wantLabel;
        EXPECT_EQ(after, expected);
        EXPECT_EQ(CullingEditService::applying(c.edit, after), after);
    }
}

TEST(CullingEditService, EditsCompareByKindAndTheirOwnPayload)
{
    EXPECT_EQ(Edit::clearAll(), Edit::clearAll());
    EXPECT_EQ(Edit::forRating(3), Edit::forRating(3));
    EXPECT_NE(Edit::forRating(3), Edit::forRating(4));
    // Both edits carry an empty-looking payload, 0 and none, so only the kind tells them apart.
    // Removing the label and clearing everything differ in the same way.
    EXPECT_NE(Edit::forRating(0), Edit::forPick(Pick::none));
    EXPECT_NE(Edit::forLabel(std::nullopt), Edit::clearAll());
    // A payload field of another kind does not count.
    Edit stray = Edit::forPick(Pick::pick);
    // The edit is of the pick kind, so the 9 must be ignored when it is compared.
    stray.rating = 9;
    EXPECT_EQ(stray, Edit::forPick(Pick::pick));
}

} // namespace
} // namespace tarvo
