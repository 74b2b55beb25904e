// The culling side of the central state: the filter predicates, in-place edits and the progress
// counts they keep, the undo history and its feedback, and the staging that an assistant's edit
// must pass before it is applied.

#include "Indexer/InteractionMonitor.h"
#include "Platform/SystemLog.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/CullingMCPStage.h"
#include "State/CullingRules.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;
using Progress = TarvoProgress;

// Sets the values as given, with no edit rule in between, so combinations an edit would not
// produce can be built, such as two stars on a rejected photo. The call to test::photo needs its
// qualifier: unqualified, it would find this function and recurse through the default arguments.
Asset photo(const QString& folder, const QString& name, std::int64_t rating = 0, Pick pick = Pick::none,
            std::optional<LabelColor> label = std::nullopt)
{
    Asset asset = test::photo(folder, name);
    asset.rating = rating;
    asset.pick = pick;
    asset.label = label;
    return asset;
}

// Score and flag are set independently, so that a case can make them disagree; nullopt stands for
// a photo without a score, not for a score of 0.
Asset scored(std::optional<double> focusScore, bool blurryFlag)
{
    Asset asset = photo(QStringLiteral("/shoot"), QStringLiteral("a.nef"));
    asset.focusScore = focusScore;
    asset.blurry = blurryFlag;
    return asset;
}

// ------------------------------------------------------------------ filter predicates

TEST(AppStateFilterPredicates, BlurryAndBucketRules)
{
    struct Case {
        const char* what;
        Asset asset;
        double threshold;
        bool blurry;
    };
    // The comparison is strict: 30 at a threshold of 30 is sharp, 29.999 is blurry. The flag is
    // read only if there is no score, so 80 with the flag set still counts as sharp.
    const Case cases[] = {
        {"score at the threshold", scored(30, false), 30, false},
        {"score just below", scored(29.999, false), 30, true},
        {"a present score wins over the flag", scored(80, true), 30, false},
        {"no score: the flag decides", scored(std::nullopt, true), 30, true},
        {"no score, no flag", scored(std::nullopt, false), 30, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bucketContains(FilterBucket::blurry, c.asset, c.threshold), c.blurry) << c.what;
    }

    const QString f = QStringLiteral("/shoot");
    const Asset plain = photo(f, QStringLiteral("p.nef"));
    const Asset labelled = photo(f, QStringLiteral("l.nef"), 0, Pick::none, LabelColor::red);
    const Asset picked = photo(f, QStringLiteral("k.nef"), 0, Pick::pick);
    const Asset rejected = photo(f, QStringLiteral("r.nef"), -1, Pick::reject);
    // Unrated asks for a photo without a decision of any kind, not just for a rating of 0:
    // labelled and picked both have rating 0 and are refused.
    EXPECT_TRUE(bucketContains(FilterBucket::unrated, plain, 30));
    EXPECT_FALSE(bucketContains(FilterBucket::unrated, labelled, 30));
    EXPECT_FALSE(bucketContains(FilterBucket::unrated, picked, 30));
    EXPECT_FALSE(bucketContains(FilterBucket::unrated, rejected, 30));
    EXPECT_TRUE(bucketContains(FilterBucket::picks, picked, 30));
    EXPECT_FALSE(bucketContains(FilterBucket::picks, plain, 30));
    EXPECT_TRUE(bucketContains(FilterBucket::rejects, rejected, 30));
    EXPECT_TRUE(bucketContains(FilterBucket::all, rejected, 30));
}

TEST(AppStateFilterPredicates, WholeFilterTable)
{
    const QString f = QStringLiteral("/shoot");
    // A minStars of 0 sets no limit and does not mean a rating of at least 0, since it lets the
    // rejected photo with -1 through. From 1 on, it refuses both -1 and 0.
    Filter minOne;
    minOne.minStars = 1;
    Filter unratedOnly;
    unratedOnly.unratedOnly = true;
    Filter unratedOverridesStars; // set field by field: the constructor would drop minStars
    // With both set, minStars is ignored: a rating of 0 passes, while 3 and 4 fail although they
    // meet the star limit.
    unratedOverridesStars.unratedOnly = true;
    unratedOverridesStars.minStars = 3;
    Filter red;
    red.labels = {LabelColor::red};
    Filter picksFlag;
    picksFlag.pick = Pick::pick;
    Filter blurryBucketWithStars;
    blurryBucketWithStars.bucket = FilterBucket::blurry;
    blurryBucketWithStars.minStars = 2;

    struct Case {
        const char* what;
        Asset asset;
        Filter filter;
        bool passes;
    };
    // The two photos differ only in the focus score, 5 and 90 on either side of the threshold 30
    // used below. Both have the two stars asked for, so the sharp one can fail on the bucket
    // alone.
    Asset blurryTwo = photo(f, QStringLiteral("b.nef"), 2);
    blurryTwo.focusScore = 5;
    Asset sharpTwo = blurryTwo;
    sharpTwo.focusScore = 90;
    const Case cases[] = {
        {"rejected fails minStars 1", photo(f, QStringLiteral("r.nef"), -1, Pick::reject), minOne, false},
        {"rejected fails unratedOnly", photo(f, QStringLiteral("r.nef"), -1, Pick::reject), unratedOnly,
         false},
        {"one star passes minStars 1", photo(f, QStringLiteral("1.nef"), 1), minOne, true},
        {"minStars 0 accepts -1", photo(f, QStringLiteral("r.nef"), -1, Pick::reject), Filter{}, true},
        {"minStars 0 accepts 5", photo(f, QStringLiteral("5.nef"), 5), Filter{}, true},
        {"unratedOnly + minStars 3 accepts 0", photo(f, QStringLiteral("0.nef")), unratedOverridesStars,
         true},
        {"unratedOnly + minStars 3 refuses 3", photo(f, QStringLiteral("3.nef"), 3), unratedOverridesStars,
         false},
        {"unratedOnly + minStars 3 refuses 4", photo(f, QStringLiteral("4.nef"), 4), unratedOverridesStars,
         false},
        {"red filter refuses unlabelled", photo(f, QStringLiteral("u.nef")), red, false},
        {"red filter takes red", photo(f, QStringLiteral("r.nef"), 0, Pick::none, LabelColor::red), red,
         true},
        {"red filter refuses blue", photo(f, QStringLiteral("b.nef"), 0, Pick::none, LabelColor::blue), red,
         false},
        {"pick flag required", photo(f, QStringLiteral("n.nef"), 3), picksFlag, false},
        {"pick flag present", photo(f, QStringLiteral("p.nef"), 0, Pick::pick), picksFlag, true},
        {"bucket first, then stars", blurryTwo, blurryBucketWithStars, true},
        {"bucket refuses a sharp photo", sharpTwo, blurryBucketWithStars, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filter.passes(c.asset, 30), c.passes) << c.what;
}

// ------------------------------------------------------------------ mutations and progress

class CullingStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        // canonicalPath() resolves links in the temporary directory's path, so the folder has the
        // same form as the canonical path a stage records.
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
    }
    void load(QList<Asset> assets) { state->showPhotos(std::move(assets), folder); }
    // An unknown id gives -1, so it cannot be mistaken for the photo at position 0, which value()
    // without a default would return.
    int position(const QString& id) { return state->assetIndexByID().value(id, -1); }

    // Members are destroyed in reverse order, so the state goes before the directory its folder
    // lies in is removed; keep the state last.
    QTemporaryDir dir;
    QString folder;
    // A refresh the test starts stays in flight: its scan waits until the state goes.
    test::AppStateHarness state{{.withCatalogue = false, .services = {.scanMerge = test::stalledScan()}}};
};

TEST_F(CullingStateTest, CountingRules)
{
    struct Case {
        const char* what;
        Asset asset;
        bool decided;
        bool select;
        bool reject;
    };
    const QString f = QStringLiteral("/s");
    const Case cases[] = {
        {"untouched", photo(f, QStringLiteral("a")), false, false, false},
        {"rating 0, pick", photo(f, QStringLiteral("a"), 0, Pick::pick), true, true, false},
        {"rating 0, red label", photo(f, QStringLiteral("a"), 0, Pick::none, LabelColor::red), true, false,
         false},
        {"three stars", photo(f, QStringLiteral("a"), 3), true, true, false},
        {"rejected", photo(f, QStringLiteral("a"), -1, Pick::reject), true, false, true},
        // Not produced by the edit rule, but stored catalogues may hold it: both counts apply.
        {"rated and rejected", photo(f, QStringLiteral("a"), 2, Pick::reject), true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CullingRules::isDecided(c.asset), c.decided) << c.what;
        EXPECT_EQ(CullingRules::isDecided(c.asset) && CullingRules::countsAsSelect(c.asset), c.select)
            << c.what;
        EXPECT_EQ(CullingRules::isDecided(c.asset) && CullingRules::countsAsReject(c.asset), c.reject)
            << c.what;
    }
}

TEST_F(CullingStateTest, EditsMoveTheCountsWithoutARecount)
{
    load({photo(folder, QStringLiteral("a.nef")), photo(folder, QStringLiteral("b.nef"), -1, Pick::reject),
          photo(folder, QStringLiteral("c.nef"), 0, Pick::pick), photo(folder, QStringLiteral("d.nef"))});
    const QString a = state->assets().at(0).id;
    const QString b = state->assets().at(1).id;
    // The four numbers are photos, decided, selects and rejects. a and d are untouched, b is
    // rejected and c picked, which gives 4, 2, 1, 1. The read also fills the cache.
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 2, 1, 1}));

    // A cache that disagrees with the photos shows whether a read recounted: edits must move it,
    // never replace it.
    state->cullProgressCache = Progress{4, 10, 10, 10};
    // Rating a moves it from undecided to decided and selected, so the made-up 10, 10, 10 becomes
    // 11, 11, 10; a recount would have given 3, 2, 1.
    const Asset edited = state->mutateAssetForCulling(position(a), [](Asset& asset) { asset.rating = 3; });
    EXPECT_EQ(edited.rating, 3);
    EXPECT_EQ(state->assets().at(position(a)).rating, 3);
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 11, 11, 10}));

    Asset cleared = state->assets().at(position(b));
    cleared.rating = 0;
    cleared.pick = Pick::none;
    // Clearing b takes one decided and one rejected photo away, 11 to 10 and 10 to 9, and leaves
    // the selects at 11.
    state->replaceCullingAssets({{position(b), cleared}});
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 10, 11, 9}));

    // Honest counts again: the real totals follow the same edits.
    state->invalidateCullProgressCache();
    // Counted afresh, a with three stars and c with its pick are the decided photos, both of them
    // selects; b and d count for nothing.
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 2, 2, 0}));
    state->mutateAssetForCulling(position(a), [](Asset& asset) { asset.label = LabelColor::red; });
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 2, 2, 0})); // was decided already
    state->mutateAssetForCulling(position(a), [](Asset& asset) {
        asset.rating = 0;
        asset.label.reset();
    });
    EXPECT_EQ(state->currentCullProgress(), (Progress{4, 1, 1, 0}));
}

TEST_F(CullingStateTest, ACacheForAnotherNumberOfPhotosIsNeverReturned)
{
    load({photo(folder, QStringLiteral("a.nef"), 2), photo(folder, QStringLiteral("b.nef"))});
    EXPECT_EQ(state->currentCullProgress(), (Progress{2, 1, 1, 0}));
    // A refresh added a photo without going through the culling edits.
    QList<Asset> grown = state->assets();
    grown.append(photo(folder, QStringLiteral("c.nef"), 0, Pick::pick));
    // The cached total of 2 no longer matches three photos, which is what forces the recount. A
    // change that keeps the number of photos is not noticed this way: the made-up counts in the
    // test above were kept because the total was still 4. Such a change has to go through the
    // culling edits or drop the cache.
    state->setAssets(grown);
    EXPECT_EQ(state->currentCullProgress(), (Progress{3, 2, 2, 0}));
}

TEST_F(CullingStateTest, EditsPublishOnceAndNeverShowAnEmptyList)
{
    load({photo(folder, QStringLiteral("a.nef")), photo(folder, QStringLiteral("b.nef"))});
    QList<qsizetype> seen;
    QObject::connect(state.state.get(), &AppState::assetsChanged,
                     [&] { seen.append(state->assets().size()); });
    state->mutateAssetForCulling(0, [](Asset& asset) { asset.rating = 4; });
    state->withUniqueCullingAssetsBuffer([](QList<Asset>& list) { list[1].pick = Pick::pick; });
    state->replaceCullingAssets({});
    state->replaceCullingAssets({{1, state->assets().at(1)}});
    // Four calls, three signals, and a listener sees both photos each time: a size of 0 would mean
    // that it ran while the list was emptied for the edit.
    EXPECT_EQ(seen, (QList<qsizetype>{2, 2, 2}));
    EXPECT_EQ(state->assets().at(0).rating, 4);
    EXPECT_EQ(state->assets().at(1).pick, Pick::pick);
}

TEST_F(CullingStateTest, ReplacingTheOrderKeepsItsInputsAndRebuildsTheTiles)
{
    load({photo(folder, QStringLiteral("a.nef")), photo(folder, QStringLiteral("b.nef"))});
    const OrderInputs inputs = state->applied().inputs;
    (void)state->displayItems();
    // Makes sure the memo holds something, since the check at the end would otherwise pass without
    // the replacement having cleared it.
    ASSERT_FALSE(state->order().memo().isEmpty());
    QSignalSpy published(state.state.get(), &AppState::appliedChanged);
    QList<Asset> items = state->applied().items;
    items[0].rating = 5;
    state->replaceOrderForCulling(items);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(state->applied().inputs, inputs);
    EXPECT_EQ(state->applied().items.at(0).rating, 5);
    EXPECT_TRUE(state->order().memo().isEmpty());
}

TEST_F(CullingStateTest, AnObserverOfTheReplacedOrderReadsItsTiles)
{
    load({photo(folder, QStringLiteral("a.nef")), photo(folder, QStringLiteral("b.nef"))});
    (void)state->displayItems();
    QStringList tilesOnChange;
    QObject::connect(state.state.get(), &AppState::appliedChanged, [&] {
        // Reading the tiles inside the signal shows the order of steps: the memo must be dropped
        // before appliedChanged goes out. Were it dropped afterwards, the listener would be handed
        // the old tiles, with the removed photo still among them.
        for (const DisplayItem& tile : state->displayItems())
            tilesOnChange.append(tile.id());
    });
    QList<Asset> items = state->applied().items;
    items.removeFirst();
    state->replaceOrderForCulling(items);
    EXPECT_EQ(tilesOnChange, QStringList{items.at(0).id});
}

// ------------------------------------------------------------------ undo history and feedback

TEST_F(CullingStateTest, HistoryHoldsThreeHundredStepsAndANewEditEmptiesRedo)
{
    using Edit = CullingEditService::Edit;
    // The number serves as the photo's id, so the ids at both ends of the stack tell which steps
    // were kept.
    const auto step = [](int n) {
        return QList<TarvoEditSnapshot>{
            {QString::number(n), TarvoSnapshot{}, TarvoSnapshot{1, std::nullopt, Pick::none}}};
    };
    for (int n = 1; n <= 301; ++n)
        state->culling().recordCullingEdit(Edit::forRating(1), step(n), 0, false);
    ASSERT_EQ(state->culling().history().undoStack().size(), 300);
    EXPECT_EQ(state->culling().history().undoStack().first().edits.first().id,
              QStringLiteral("2")); // the first edit is gone
    EXPECT_EQ(state->culling().history().undoStack().last().edits.first().id, QStringLiteral("301"));

    // The top step also on the redo stack.
    state->culling().history().push(state->culling().history().moveTop(HistoryPole::before));
    // moveTop() took step 301 off the undo stack, put it on redo and returned it; pushing it back
    // left 300 and 1. Recording 302 goes over the limit again, so the undo stack stays at 300
    // while redo is emptied.
    state->culling().recordCullingEdit(Edit::forRating(2), step(302), 0, true);
    EXPECT_TRUE(state->culling().history().redoStack().isEmpty());
    EXPECT_TRUE(state->culling().history().undoStack().last().reanchor);
    EXPECT_EQ(state->culling().history().undoStack().size(), 300);
}

TEST_F(CullingStateTest, FeedbackCarriesAFreshTokenAndSkippedEditsAddNoStep)
{
    using Edit = CullingEditService::Edit;
    state->culling().history().push(UndoStep{});
    state->culling().history().moveTop(HistoryPole::before); // onto the redo stack
    QSignalSpy feedback(state.state.get(), &AppState::cullFeedbackChanged);
    // No photo changed and three were skipped: the feedback is published to report them, but no
    // step is recorded and redo survives.
    state->culling().recordCullingEdit(Edit::forPick(Pick::pick), {}, 3, false);
    ASSERT_TRUE(state->cullFeedback().has_value());
    EXPECT_EQ(state->cullFeedback()->appliedCount, 0);
    EXPECT_EQ(state->cullFeedback()->skippedCount, 3);
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
    EXPECT_EQ(state->culling().history().redoStack().size(), 1); // nothing changed: redo stays

    const TarvoEditSnapshot change{QStringLiteral("a"), {}, {2, std::nullopt, Pick::none}};
    state->culling().recordCullingEdit(Edit::forRating(2), {change}, 0, false);
    const TarvoFeedback first = *state->cullFeedback();
    state->culling().recordCullingEdit(Edit::forRating(2), {change}, 0, false);
    // Same edit and same counts, so the difference can only come from the token.
    EXPECT_NE(*state->cullFeedback(), first);
    EXPECT_EQ(state->cullFeedback()->appliedCount, first.appliedCount);
    EXPECT_EQ(feedback.count(), 3);

    // Nothing changed and nothing skipped: no feedback at all.
    state->culling().recordCullingEdit(Edit::forRating(2), {}, 0, false);
    EXPECT_EQ(feedback.count(), 3);
}

// ------------------------------------------------------------------ assistant staging

TEST_F(CullingStateTest, IntentVersionsCountUpAndAFurtherEditOvertakesAStage)
{
    load({photo(folder, QStringLiteral("a.nef"))});
    const Asset a = state->assets().at(0);
    // The call returns the version it has just set, starting at 1 for a photo without one. Staging
    // takes the next, 3, and a stage stays valid only while its version is the photo's latest.
    EXPECT_EQ(state->advanceCullingIntent(a.id), 1u);
    EXPECT_EQ(state->advanceCullingIntent(a.id), 2u);
    const CullingMCPStage stage = state->culling().stageCullingMCPIntent(a);
    EXPECT_EQ(stage.intentVersion, 3u);
    EXPECT_EQ(stage.folderPath, Scanner::canonicalPath(folder));
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(stage), 0);
    state->persist(a); // a keyboard edit of the same photo: version 4
    EXPECT_EQ(state->cullingIntentVersionByID.value(a.id), 4u);
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(stage), std::nullopt);
}

TEST_F(CullingStateTest, AStageFailsOnceAnythingItRecordedHasChanged)
{
    load({photo(folder, QStringLiteral("a.nef")), photo(folder, QStringLiteral("b.nef"))});
    struct Case {
        const char* what;
        std::function<void(AppState&, const CullingMCPStage&)> change;
    };
    // The first case has no change and is the control: without it, a stage that never validates
    // would pass all the others.
    const Case cases[] = {
        {"nothing changed", {}},
        {"ratings failed to merge", [](AppState& s, const auto&) { s.setRatingsMergeFailed(true); }},
        {"the folder read again",
         [](AppState& s, const auto&) { s.session().startRefreshScanImmediately(); }},
        {"folder closed", [](AppState& s, const auto&) { s.setFolder(std::nullopt); }},
        {"another folder", [&](AppState& s, const auto&) { s.setFolder(dir.path()); }},
        {"file size changed",
         [](AppState& s, const auto& stage) {
             s.withUniqueCullingAssetsBuffer(
                 [&](QList<Asset>& list) { list[s.assetIndexByID().value(stage.id)].size++; });
         }},
        {"modification time changed",
         [](AppState& s, const auto& stage) {
             s.withUniqueCullingAssetsBuffer(
                 [&](QList<Asset>& list) { list[s.assetIndexByID().value(stage.id)].mtimeMs += 1; });
         }},
        {"decision changed behind the stage",
         [](AppState& s, const auto& stage) {
             s.mutateAssetForCulling(s.assetIndexByID().value(stage.id),
                                     [](Asset& asset) { asset.rating = 2; });
         }},
        {"photo left the folder",
         [](AppState& s, const auto& stage) {
             QList<Asset> rest;
             for (const Asset& asset : s.assets())
                 if (asset.id != stage.id)
                     rest.append(asset);
             s.setAssets(rest);
             s.invalidateAssetIndex();
         }},
    };
    const QList<Asset> original = state->assets();
    for (const Case& c : cases) {
        // Undoes what the previous case did, before the stage is taken: a stage made earlier would
        // hold the folder and list of the case before. The index is dropped as well, since one
        // case takes a photo out.
        state->setRatingsMergeFailed(false);
        state->setFolder(folder);
        state->setAssets(original);
        state->invalidateAssetIndex();
        // The second photo is staged so that the expected index is 1, which a defaulted 0 could
        // not pass for.
        const CullingMCPStage stage = state->culling().stageCullingMCPIntent(original.at(1));
        if (c.change)
            c.change(*state, stage);
        EXPECT_EQ(state->culling().validatedCullingMCPIndex(stage),
                  c.change ? std::nullopt : std::optional<int>(1))
            << c.what;
    }
}

TEST_F(CullingStateTest, StagesWithoutAFolderAndOfQuarantinedPhotos)
{
    Asset quarantined = photo(folder, QStringLiteral("q.nef"));
    quarantined.id = IdentityCatalogID::quarantineID(quarantined.url);
    state->showPhotos({photo(folder, QStringLiteral("a.nef")), quarantined}, std::nullopt);
    // Having no folder is a state a stage can record: it validates as long as there is still none,
    // and fails as soon as one is set, though photo and list are the same.
    const CullingMCPStage loose = state->culling().stageCullingMCPIntent(state->assets().at(0));
    EXPECT_EQ(loose.folderPath, std::nullopt);
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(loose), 0);
    // Staging a quarantined photo goes through without an error; the refusal comes when the stage
    // is validated.
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(state->culling().stageCullingMCPIntent(quarantined)),
              std::nullopt);
    state->setFolder(folder);
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(loose), std::nullopt);

    // Closed and reopened at the same path: the generation tells them apart.
    const CullingMCPStage inFolder = state->culling().stageCullingMCPIntent(state->assets().at(0));
    // Copied before the folder is closed, so that path, photos and their order are the same after
    // reopening and only the generation differs.
    const QList<Asset> photos = state->assets();
    state->closeFolder();
    state->showPhotos(photos, folder);
    EXPECT_EQ(state->culling().validatedCullingMCPIndex(inFolder), std::nullopt);
}

TEST_F(CullingStateTest, ConfirmedWritesReportTheirOutcome)
{
    auto opened = Database::open(std::nullopt);
    ASSERT_TRUE(opened.has_value());
    const std::shared_ptr<Database> database = *opened;
    const Asset kept = photo(folder, QStringLiteral("a.nef"));
    // Only a.nef gets a row. gone.nef is shown by the state but unknown to the database, and its
    // write fails below for that reason.
    ASSERT_TRUE(database->upsert({kept}).has_value());
    AppState withCatalogue(database, nullptr, std::nullopt, state.monitor);
    withCatalogue.showPhotos({kept, photo(folder, QStringLiteral("gone.nef"))}, folder);

    const auto outcome = [](QFuture<CullingPersistenceOutcome> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
        return future.result();
    };
    Asset rated = kept;
    rated.rating = 4;
    const std::uint64_t before = withCatalogue.cullingIntentVersionByID.value(kept.id);
    EXPECT_EQ(outcome(withCatalogue.culling().persistCullingForMCP(rated)),
              CullingPersistenceOutcome::committed);
    EXPECT_EQ(withCatalogue.cullingIntentVersionByID.value(kept.id), before); // staging advances, not this
    EXPECT_EQ(database->assetsForFolder(folder)->first().rating, 4);
    EXPECT_FALSE(withCatalogue.persistenceWriteFailed());

    // The failing write comes second because it sets the failure flag, which the check above needs
    // clear.
    EXPECT_EQ(outcome(withCatalogue.culling().persistCullingForMCP(withCatalogue.assets().at(1))),
              CullingPersistenceOutcome::writeFailed);
    EXPECT_TRUE(withCatalogue.persistenceWriteFailed());
    // The fixture's own state was built without a catalogue, so there is nothing to write to and
    // the outcome is unavailable, not a failure.
    EXPECT_EQ(outcome(state->culling().persistCullingForMCP(rated)), CullingPersistenceOutcome::unavailable);
}

TEST_F(CullingStateTest, QueuedWritesSkipAQuarantinedPhotoSilently)
{
    auto opened = Database::open(std::nullopt);
    ASSERT_TRUE(opened.has_value());
    QStringList logged;
    // The observer is set for the whole process and holds a reference to logged, so it has to be
    // cleared before the test returns; an ASSERT between here and there would leave it in place.
    SystemLog::setObserverForTesting([&](const QString&, const QString& message) { logged.append(message); });
    Asset quarantined = photo(folder, QStringLiteral("q.nef"), 3);
    quarantined.id = IdentityCatalogID::quarantineID(quarantined.url);
    AppState withCatalogue(*opened, nullptr, std::nullopt, state.monitor);
    withCatalogue.persist(quarantined);
    // The write is queued, so an absence of errors means something only once the queue is drained
    // and events posted back to this thread have been handled.
    withCatalogue.persistenceService().drain();
    QCoreApplication::processEvents();
    SystemLog::setObserverForTesting({});
    EXPECT_FALSE(withCatalogue.persistenceWriteFailed());
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST(CullingPersistenceOutcomeTest, CasesKeepTheirOrder)
{
    // Assistant tools report these by position; the order is part of what they rely on.
    using O = CullingPersistenceOutcome;
    const O order[] = {O::committed,   O::notNeeded,    O::unavailable,
                       O::writeFailed, O::assetMissing, O::contextInvalidated};
    // The bound matches the six entries above. Moving or inserting a value breaks the test, while
    // one added at the end passes unnoticed and has to be added to the list by hand.
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ(static_cast<int>(order[position]), position);
}

} // namespace
} // namespace tarvo
