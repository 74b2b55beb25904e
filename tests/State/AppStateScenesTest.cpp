/*
 * Checks how photos are split into scenes by capture time and how the grid and the cursor use
 * those scenes. Small lists of photos, timed in minutes, go either straight to SceneSections or
 * into a state made by the culling fixture, and the results are compared as plain id lists. Two
 * orders matter throughout: the visible sort order, which single cursor steps follow, and the
 * tiles regrouped by scene, which the grid shows. With stacks, a folded photo counts where its
 * stack's tile lies.
 */
#include "CullingTestSupport.h"
#include "State/SceneSections.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;

// In seconds, like captureTime; the shots add their minutes times 60. Sections depend on the gaps
// between photos.
constexpr double tenOClock = 1'700'000'000;

// Photos with capture times in minutes after ten o'clock; none for an undated photo.
QList<Asset> shotAt(const QList<std::pair<QString, std::optional<double>>>& shots)
{
    QList<Asset> assets;
    for (const auto& [name, minutes] : shots) {
        Asset asset = test::photo(name);
        if (minutes)
            asset.captureTime = tenOClock + *minutes * 60;
        assets.append(asset);
    }
    return assets;
}

// One inner list per section, in display order. For a stack, the id is that of the photo its tile
// shows.
QList<QStringList> sectionIDs(const QList<DisplaySection>& sections)
{
    QList<QStringList> ids;
    for (const DisplaySection& section : sections) {
        QStringList tiles;
        for (const DisplayItem& tile : section.items)
            tiles.append(tile.asset().id);
        ids.append(tiles);
    }
    return ids;
}

// One tile per photo in the given order, with no stacks, so sections can be tested without a
// state.
QList<DisplayItem> plainTiles(const QList<Asset>& order)
{
    return DisplayProjection::displayItems(order, {}, false, {});
}

class Scenes : public ::testing::Test, protected CullingFixture {};

TEST_F(Scenes, APauseLongerThanTenMinutesStartsANewSection)
{
    struct Case {
        const char* name;
        QList<std::pair<QString, std::optional<double>>> shots;
        QList<QStringList> expected;
    };
    // A gap is measured between neighbours and must exceed ten minutes. From 5 to 16 is 11, so a
    // section starts there; 0, 10 and 20 stay together although they span twenty minutes. An
    // undated photo goes last even when it comes first in the order.
    const Case cases[] = {
        {"10:00 10:05 | 10:16 10:20", {{"a", 0}, {"b", 5}, {"c", 16}, {"d", 20}}, {{"a", "b"}, {"c", "d"}}},
        {"a gap of exactly ten minutes does not split", {{"a", 0}, {"b", 10}, {"c", 20}}, {{"a", "b", "c"}}},
        {"undated photos form the last section",
         {{"u", std::nullopt}, {"a", 0}, {"b", 30}},
         {{"a"}, {"b"}, {"u"}}},
        {"no photos", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Asset> order = shotAt(c.shots);
        EXPECT_EQ(sectionIDs(SceneSections::displaySections(order, plainTiles(order))), c.expected);
    }
    const QList<Asset> order = shotAt({{"a", 0}, {"b", 5}, {"u", std::nullopt}});
    const QList<DisplaySection> sections = SceneSections::displaySections(order, plainTiles(order));
    ASSERT_EQ(sections.size(), 2);
    // The id is built from the section's first photo, and the times run from its first to its
    // last: b is five minutes on, hence + 300 seconds. The undated section has a fixed id and no
    // start.
    EXPECT_EQ(sections.at(0).id, QStringLiteral("sc_a"));
    EXPECT_EQ(sections.at(0).start, tenOClock);
    EXPECT_EQ(sections.at(0).end, tenOClock + 300);
    EXPECT_EQ(sections.at(1).id, QStringLiteral("sc_undated"));
    EXPECT_EQ(sections.at(1).start, std::nullopt);
}

TEST_F(Scenes, TheGridKeepsEachScenesTilesTogetherInTheSortOrder)
{
    // By file name: a (10:30), b (10:00), c (10:31), d (10:01). Scenes: {b, d} then {a, c}.
    auto state = make(shotAt({{"a", 30}, {"b", 0}, {"c", 31}, {"d", 1}}));
    // Sections are handed out only while scenes are shown.
    EXPECT_TRUE(state->displaySections().isEmpty());
    state->toggleShowScenes();
    ASSERT_TRUE(state->showScenes());
    EXPECT_EQ(sectionIDs(state->displaySections()), (QList<QStringList>{{"b", "d"}, {"a", "c"}}));
    EXPECT_EQ(test::idsOf([&] {
                  QList<Asset> tiles;
                  for (const DisplayItem& tile : state->displayItems())
                      tiles.append(tile.asset());
                  return tiles;
              }()),
              (QStringList{"b", "d", "a", "c"}));
    // The cursor still steps through the visible order, not the regrouped tiles.
    state->navigation().select(QStringLiteral("a"));
    // In file name order b follows a, whereas in the regrouped tiles c would.
    state->navigation().move(+1);
    EXPECT_EQ(cursorID(*state), QStringLiteral("b"));
    state->toggleShowScenes();
    EXPECT_EQ(state->displayItems().first().asset().id, QStringLiteral("a"));
}

TEST_F(Scenes, AStackGoesWithTheSceneOfItsRepresentative)
{
    // a and b at 10:00 in scene A, c at 10:30 in scene B; the burst {b, c} is kept by c.
    auto state = make(shotAt({{"a", 0}, {"b", 1}, {"c", 30}, {"d", 31}}));
    stack(
        *state,
        {BurstGroup{QStringLiteral("g_b"), {QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("c")}});
    state->setShowScenes(true);
    // b was taken a minute after a, but it has no tile of its own. The stack stands at c's time,
    // so scene A is left with a alone.
    EXPECT_EQ(sectionIDs(state->displaySections()), (QList<QStringList>{{"a"}, {"c", "d"}}));
}

TEST_F(Scenes, SceneKeysJumpBetweenScenesWithoutWrapping)
{
    struct Case {
        const char* name;
        std::optional<QString> cursor;
        int delta;
        std::optional<QString> expected; // none: the cursor stays
    };
    // Scenes: {a b c} at 10:00-10:02, {d e} at 10:30-10:31, {f} at 11:00.
    const Case cases[] = {
        {"next scene", "b", +1, "d"},
        {"in the last scene", "f", +1, std::nullopt},
        {"on the first photo of the first scene", "a", -1, std::nullopt},
        {"back to the start of this scene", "c", -1, "a"},
        {"from a scene's start to the previous scene", "d", -1, "a"},
        {"two scenes on", "a", +2, "f"},
        {"no cursor, forwards", std::nullopt, +1, "a"},
        {"no cursor, backwards", std::nullopt, -1, "f"},
    };
    // Jumps work out the scenes for themselves, so hiding the sections must change nothing.
    for (const bool shown : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (shown ? " (sections shown)" : " (sections hidden)"));
            auto state = make(shotAt({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 30}, {"e", 31}, {"f", 60}}));
            state->setShowScenes(shown);
            if (c.cursor)
                state->navigation().select(*c.cursor);
            else
                state->setSelectionIndex(std::nullopt);
            const QString before = cursorID(*state);
            // Going back from the middle of a scene spends the step on reaching that scene's
            // start: c goes to a. Only from a start, as with d, does it reach the scene before.
            state->jumpToScene(c.delta);
            EXPECT_EQ(cursorID(*state), c.expected.value_or(before));
        }
    }
}

TEST_F(Scenes, JumpsFromAFoldedPhotoStartFromItsStack)
{
    // The burst {b, c} is kept by c, so b has no tile of its own: the jump starts from the stack
    // tile, which lies in scene A.
    auto state = make(shotAt({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 30}}));
    stack(
        *state,
        {BurstGroup{QStringLiteral("g_b"), {QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("c")}});
    state->navigation().select(QStringLiteral("b"));
    state->jumpToScene(+1);
    // The stack's tile shows c at minute 2, so the next scene is the one that starts with d.
    EXPECT_EQ(cursorID(*state), QStringLiteral("d"));
    // With no photos, or with a step of zero, there is no target.
    EXPECT_EQ(SceneSections::sceneJumpAssetID({}, {}, QStringLiteral("a"), +1), std::nullopt);
    const QList<Asset> order = shotAt({{"a", 0}});
    EXPECT_EQ(SceneSections::sceneJumpAssetID(order, plainTiles(order), QStringLiteral("a"), 0),
              std::nullopt);
}

} // namespace
} // namespace tarvo
