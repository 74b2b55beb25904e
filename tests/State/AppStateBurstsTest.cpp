// Burst groups in the central state: the grouping computation, publishing only current results,
// photos' groups and the catalogue kept in step by serial delta writes that never lose one,
// expanded bursts following their frames, and the two toggles of the stacked grid.

#include "Indexer/InteractionMonitor.h"
#include "Platform/SystemLog.h"
#include "State/AppState.h"
#include "State/BurstGrouping.h"
#include "State/PreparedGroups.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

namespace tarvo {
namespace {

using test::waitUntil;

// Most tests build groups by hand and publish them directly, so they decide exactly which photos
// change. They then compare the groups on the photos with those read back from the catalogue.
class AppStateBurstsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot")));
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/shoot");
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        // The observer is set for the whole process and may be called from the thread that writes,
        // so the lines are gathered under a lock.
        SystemLog::setObserverForTesting([this](const QString& category, const QString& message) {
            std::lock_guard guard(logLock);
            logged.append(category + QStringLiteral(": ") + message);
        });
    }
    // The observer captures the fixture, so it must be taken away before the fixture is destroyed.
    void TearDown() override { SystemLog::setObserverForTesting({}); }

    // The capture time and hash matter to tests that run the real grouping. Those that publish
    // groups made by hand leave them out.
    Asset photo(const QString& name, std::optional<double> captureTime = std::nullopt,
                std::optional<QString> phash = std::nullopt) const
    {
        Asset asset = test::photo(folder, name);
        asset.status = AssetStatus::ready;
        asset.captureTime = captureTime;
        asset.phash = phash;
        return asset;
    }
    // Without a catalogue the photos are not stored either, and the state has nowhere to write
    // groups. The database is still passed to the harness, so the flag alone makes the difference.
    std::unique_ptr<AppState> makeState(const QList<Asset>& assets, bool withCatalogue = true)
    {
        if (withCatalogue) {
            EXPECT_TRUE(database->upsert(assets).has_value());
        }
        // A refresh the test starts stays in flight: its scan waits until the state goes.
        auto state = test::AppStateHarness::make(monitor, {.withCatalogue = withCatalogue,
                                                           .database = database,
                                                           .services = {.scanMerge = test::stalledScan()}});
        state->showPhotos(assets, folder);
        return state;
    }
    // Photo identifier to group identifier ("-" for none), printable.
    using Groups = std::map<std::string, std::string>;
    // Sorted maps of plain strings compare without regard to photo order, and a failed check
    // prints readable pairs.
    static Groups groupsOf(const QList<Asset>& assets)
    {
        Groups groups;
        for (const Asset& asset : assets)
            groups[asset.id.toStdString()] = asset.group.value_or(QStringLiteral("-")).toStdString();
        return groups;
    }
    Groups storedGroups() { return groupsOf(database->assetsForFolder(folder).value()); }
    static Groups shownGroups(const AppState& state) { return groupsOf(state.assets()); }
    // The future is asked for again at each poll, so a write queued while waiting is waited for
    // too. A handle kept from before the loop would miss it.
    static bool settle(AppState& state)
    {
        return waitUntil([&] { return state.bursts().groupsPersist().settled().isFinished(); }, 30000);
    }
    // Builds the lookups from the groups in list order, where a later insert replaces an earlier
    // one for the same frame. The list is moved into the result last, since the loop still reads
    // it.
    static PreparedGroups prepared(QList<BurstGroup> groups)
    {
        PreparedGroups result;
        for (const BurstGroup& group : groups) {
            if (group.keeperID)
                result.keeperIDs.insert(*group.keeperID);
            for (const QString& id : group.assetIDs)
                result.idToGroup.insert(id, group.id);
        }
        result.groups = std::move(groups);
        return result;
    }
    // The first frame gives the group its name and is also its keeper, so the order of the list
    // matters: c, b gives "g_c" while b, c gives "g_b". The list must not be empty.
    static BurstGroup burst(const QStringList& ids)
    {
        return {QStringLiteral("g_") + ids.first(), ids, ids.first()};
    }
    // Returns a copy made under the lock, so the caller can read it while more lines arrive.
    QStringList logLines()
    {
        std::lock_guard guard(logLock);
        return logged;
    }

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<Database> database;
    InteractionMonitor monitor;
    std::mutex logLock;
    QStringList logged;
};

TEST_F(AppStateBurstsTest, GroupingUsesTheBurstGapAndHashLimitAndNamesGroupsByTheirFirstFrame)
{
    // f1 is 2.5 s and 12 bits from f0 (joins); f2 is 13 bits from f1 (new burst); f3 is 2.6 s
    // after f2 with the same hash (new burst).
    const QList<Asset> assets{photo(QStringLiteral("f0.nef"), 100.0, QStringLiteral("0000000000000000")),
                              photo(QStringLiteral("f1.nef"), 102.5, QStringLiteral("0000000000000fff")),
                              photo(QStringLiteral("f2.nef"), 105.0, QStringLiteral("0000000001ffffff")),
                              photo(QStringLiteral("f3.nef"), 107.6, QStringLiteral("0000000001ffffff"))};
    // Each split has a single cause. The hashes of f1 and f2 have 12 and 25 bits set, with the 12
    // shared, so they differ in 13, while the gap of 2.5 s alone would have joined them. Between
    // f2 and f3 no bit differs, so the 2.6 s must be what parts them.
    const PreparedGroups result = BurstGrouping::prepareGroups(assets);
    ASSERT_EQ(result.groups.size(), 3);
    EXPECT_EQ(result.groups[0].id, QStringLiteral("g_") + assets[0].id);
    EXPECT_EQ(result.groups[0].assetIDs, (QStringList{assets[0].id, assets[1].id}));
    EXPECT_EQ(result.groups[1].assetIDs, QStringList{assets[2].id});
    EXPECT_EQ(result.groups[2].assetIDs, QStringList{assets[3].id});
    // Groups of one frame have a keeper as well: three groups give three.
    EXPECT_EQ(result.keeperIDs.size(), 3);
    EXPECT_EQ(result.idToGroup.value(assets[1].id), result.groups[0].id);

    // A frame listed in two groups maps to the later one.
    const PreparedGroups twice = prepared({burst({QStringLiteral("a"), QStringLiteral("b")}),
                                           burst({QStringLiteral("c"), QStringLiteral("b")})});
    EXPECT_EQ(twice.idToGroup.value(QStringLiteral("b")), QStringLiteral("g_c"));
}

TEST_F(AppStateBurstsTest, LoadingPublishesGroupsIntoPhotosAndTheCatalogue)
{
    auto state = makeState({photo(QStringLiteral("a.nef"), 10.0, QStringLiteral("0000000000000000")),
                            photo(QStringLiteral("b.nef"), 11.0, QStringLiteral("0000000000000001")),
                            photo(QStringLiteral("c.nef"), 30.0, QStringLiteral("0000000000000001"))});
    const QString a = state->assets()[0].id, b = state->assets()[1].id, c = state->assets()[2].id;
    // Frames a and b are 1 s and one bit apart and join. c has the hash of b but comes 19 s later,
    // so it starts its own group.
    QFuture<void> loaded = state->bursts().loadGroupsAsync();
    ASSERT_TRUE(waitUntil([&] { return loaded.isFinished(); }, 30000));
    ASSERT_EQ(state->groups().size(), 2);
    EXPECT_EQ(state->keeperIDs().size(), 2);
    const Groups expected{{a.toStdString(), "g_" + a.toStdString()},
                          {b.toStdString(), "g_" + a.toStdString()},
                          {c.toStdString(), "g_" + c.toStdString()}};
    EXPECT_EQ(shownGroups(*state), expected);
    // The photos have their groups as soon as loading finishes, but the catalogue is written
    // separately, so it must settle before it is read.
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(storedGroups(), expected);
}

TEST_F(AppStateBurstsTest, RepublishingChangesNoPhotoAndWritesNothing)
{
    auto state = makeState({photo(QStringLiteral("a.nef")), photo(QStringLiteral("b.nef"))});
    const PreparedGroups result = prepared({burst({state->assets()[0].id, state->assets()[1].id})});
    state->bursts().publishPreparedGroups(result, state->folderGeneration(), folder);
    ASSERT_TRUE(settle(*state));
    // The token moves when a write is queued, so an unchanged token shows that the second publish
    // queued nothing, which a look at the catalogue could not tell.
    const int token = state->bursts().groupsPersist().token();
    state->setStackBursts(true);
    // An expanded burst that still exists must survive the republish without a signal, so one is
    // expanded before the spies are set up.
    state->setExpandedBurstIDs({result.groups[0].id});
    QSignalSpy groupsSpy(state.get(), &AppState::groupsChanged);
    QSignalSpy assetsSpy(state.get(), &AppState::assetsChanged);
    QSignalSpy expandedSpy(state.get(), &AppState::expandedBurstIDsChanged);
    state->bursts().publishPreparedGroups(result, state->folderGeneration(), folder);
    // Listeners are still told of the groups once, even though they are equal. The photos are
    // compared one by one, and no difference means no signal for them.
    EXPECT_EQ(groupsSpy.count(), 1);
    EXPECT_EQ(assetsSpy.count(), 0);
    EXPECT_EQ(expandedSpy.count(), 0);
    EXPECT_EQ(state->bursts().groupsPersist().token(), token);
}

TEST_F(AppStateBurstsTest, AStaleResultChangesNothing)
{
    auto state = makeState({photo(QStringLiteral("a.nef"))});
    const PreparedGroups result = prepared({burst({state->assets()[0].id})});
    struct Case {
        const char* what;
        std::uint64_t generation;
        std::optional<QString> folder;
    };
    const Case cases[] = {{"refreshed since", state->folderGeneration() - 1, folder},
                          {"another folder", state->folderGeneration(), dir.path()},
                          {"no folder then", state->folderGeneration(), std::nullopt}};
    // In each case the result differs from the state in just one respect, the generation or the
    // folder, so each check is tested by itself. The folder in the second case is the parent of
    // the open one.
    for (const Case& c : cases) {
        state->bursts().publishPreparedGroups(result, c.generation, c.folder);
        EXPECT_TRUE(state->groups().isEmpty()) << c.what;
        EXPECT_EQ(state->assets()[0].group, std::nullopt) << c.what;
        // A token of 0 means that no write has been queued for this state at all.
        EXPECT_EQ(state->bursts().groupsPersist().token(), 0) << c.what;
    }

    // With no folder both when grouping started and now, the result counts.
    auto loose = test::AppStateHarness::make(monitor, {.database = database});
    loose->showPhotos({photo(QStringLiteral("a.nef"))}, std::nullopt);
    // Two absent folders count as equal. The rule is that the folder at the start matches the
    // folder now, not that there is one.
    loose->bursts().publishPreparedGroups(result, loose->folderGeneration(), std::nullopt);
    EXPECT_EQ(loose->groups().size(), 1);

    // An empty folder publishes empty groups and writes nothing.
    auto empty = makeState({});
    QFuture<void> loaded = empty->bursts().loadGroupsAsync();
    ASSERT_TRUE(waitUntil([&] { return loaded.isFinished(); }, 30000));
    EXPECT_TRUE(empty->groups().isEmpty());
    EXPECT_EQ(empty->bursts().groupsPersist().token(), 0);
}

TEST_F(AppStateBurstsTest, AnExpandedBurstFollowsItsFirstFrameIntoItsNewGroup)
{
    auto state = makeState({photo(QStringLiteral("a.nef")), photo(QStringLiteral("b.nef"))});
    const QString a = state->assets()[0].id, b = state->assets()[1].id;
    state->bursts().publishPreparedGroups(prepared({burst({a}), burst({b})}), state->folderGeneration(),
                                          folder);
    state->setStackBursts(true);
    // The first entry is a burst whose frame is still shown. The other two match no group or photo
    // here and must be dropped at the next publish.
    state->setExpandedBurstIDs({QStringLiteral("g_") + a, QStringLiteral("g_gone"), QStringLiteral("x")});
    // Now b is listed first, so the joint group is "g_b" and "g_a" is gone. The expansion has to
    // move to "g_b" or the burst would close under the user.
    state->bursts().publishPreparedGroups(prepared({burst({b, a})}), state->folderGeneration(), folder);
    EXPECT_EQ(state->expandedBurstIDs(), QSet<QString>{QStringLiteral("g_") + b});
}

TEST_F(AppStateBurstsTest, OvertakenWritesAreMergedSoScreenAndCatalogueAgree)
{
    QList<Asset> assets;
    for (int i = 0; i < 12; ++i)
        assets.append(photo(QStringLiteral("p%1.nef").arg(i, 2, 10, QLatin1Char('0'))));
    auto state = makeState(assets);
    QStringList ids;
    for (const Asset& asset : state->assets())
        ids.append(asset.id);

    // Two publishes before the first write reaches its check: both deltas land, the later per photo.
    state->bursts().publishPreparedGroups(prepared({burst(ids.mid(0, 4)), burst(ids.mid(4, 8))}),
                                          state->folderGeneration(), folder);
    // Photos 0 and 1 stay in the group named after photo 0, so this second delta holds just photos
    // 2 to 11. Were the first write dropped as out of date, photos 0 and 1 would have a group on
    // screen and none in the catalogue. That is why overtaken deltas are merged.
    state->bursts().publishPreparedGroups(prepared({burst(ids.mid(0, 2)), burst(ids.mid(2, 10))}),
                                          state->folderGeneration(), folder);
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(storedGroups(), shownGroups(*state));

    // A refresh of the same folder raises the generation; the queued write still lands.
    state->bursts().publishPreparedGroups(prepared({burst(ids.mid(0, 6)), burst(ids.mid(6, 6))}),
                                          state->folderGeneration(), folder);
    // The scan is stalled by the harness, so the refresh raises the generation without replacing
    // the photos. A write tied to the generation would be lost here.
    state->session().startRefreshScanImmediately();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(storedGroups(), shownGroups(*state));

    // Any sequence of publishes, some given time to write and some overtaken, ends in agreement.
    QRandomGenerator random(7);
    // The seed is fixed, so the groupings drawn are the same in each run, though the timing of the
    // writes may differ.
    for (int round = 0; round < 40; ++round) {
        QList<BurstGroup> groups;
        for (int start = 0; start < ids.size();) {
            // Bursts are 1 to 5 frames long, cut to what is left: at start 10 of 12, a draw of 5
            // gives 2.
            const int length =
                std::min(1 + static_cast<int>(random.bounded(5)), static_cast<int>(ids.size()) - start);
            QStringList members = ids.mid(start, length);
            // Reversing keeps the members but changes the first frame and with it the group's
            // name, so photos can change group without the split changing.
            if (random.bounded(2))
                std::reverse(members.begin(), members.end());
            groups.append(burst(members));
            start += length;
        }
        state->bursts().publishPreparedGroups(prepared(groups), state->folderGeneration(), folder);
        // About one round in three lets waiting events run, and about one in five, drawn
        // separately, waits for the writes to end. The other rounds publish on top of whatever is
        // still pending.
        if (random.bounded(3) == 0)
            QCoreApplication::processEvents();
        if (random.bounded(5) == 0) {
            ASSERT_TRUE(settle(*state));
        }
    }
    // The last round may have left a write in flight, so the comparison has to wait for it.
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(storedGroups(), shownGroups(*state));

    // A write queued for a folder that has since been closed touches nothing.
    const Groups before = storedGroups();
    // No round made a burst longer than 5, so one burst of all 12 is sure to change some photos
    // and queue a write. The folder is closed before that write is waited for.
    state->bursts().publishPreparedGroups(prepared({burst(ids)}), state->folderGeneration(), folder);
    state->closeFolder();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(storedGroups(), before);
}

TEST_F(AppStateBurstsTest, AFailedWriteIsReportedWithTheNumberOfChangedPhotos)
{
    auto state = makeState(
        {photo(QStringLiteral("a.nef")), photo(QStringLiteral("b.nef")), photo(QStringLiteral("c.nef"))});
    // The trigger makes SQLite refuse updates of the group column on this connection, and ABORT
    // undoes the statement that set it off. It is created after the photos are stored, so their
    // rows are there to be refused.
    ASSERT_TRUE(database
                    ->exec("CREATE TEMP TRIGGER refuse_groups BEFORE UPDATE OF grp ON main.assets "
                           "BEGIN SELECT RAISE(ABORT, 'groups refused'); END;")
                    .has_value());
    const QString a = state->assets()[0].id, b = state->assets()[1].id;
    // Two of the three photos get a group, so the report must say 2, the size of the delta, and
    // not 3, the size of the folder.
    state->bursts().publishPreparedGroups(prepared({burst({a, b})}), state->folderGeneration(), folder);
    ASSERT_TRUE(settle(*state));
    // The failure may reach the state after the write has settled, so it has a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return state->persistenceWriteFailed(); }, 30000));
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.filter(QStringLiteral("setGroups(2)")).size() == 1) << lines.join(u'\n').toStdString();
    // The photos keep their new groups; the catalogue keeps its old ones.
    EXPECT_EQ(state->assets()[0].group, QStringLiteral("g_") + a);
    EXPECT_EQ(storedGroups().at(a.toStdString()), "-");

    // Without a catalogue groups are published and nothing is written.
    auto loose = makeState({photo(QStringLiteral("d.nef"))}, false);
    loose->bursts().publishPreparedGroups(prepared({burst({loose->assets()[0].id})}),
                                          loose->folderGeneration(), folder);
    EXPECT_EQ(loose->assets()[0].group, QStringLiteral("g_") + loose->assets()[0].id);
    // With nowhere to write, nothing is queued, so there is no failure to report either.
    EXPECT_EQ(loose->bursts().groupsPersist().token(), 0);
}

// Photos the catalogue holds no row for (quarantined while their identity is in doubt, as the
// photos of a folder whose relink is offered are) are grouped on screen only. Written, their
// groups would change no row, yet the write would need the catalogue, and another program
// holding it then would count as a failed write under the "may not be saved" banner.
TEST_F(AppStateBurstsTest, PhotosWithoutACatalogueRowAreGroupedOnScreenAndNeverWritten)
{
    // The catalogue is a file here because the lock is taken through its path. It replaces the one
    // opened in SetUp, so the helpers below read from it too.
    const QString path = dir.path() + QStringLiteral("/cull.sqlite");
    database = Database::open(path).value_or(nullptr);
    ASSERT_TRUE(database);
    const Asset kept = photo(QStringLiteral("c.nef"));
    auto state = makeState({kept});
    QList<Asset> shown;
    for (const char* name : {"a.nef", "b.nef"}) {
        Asset doubted = photo(QString::fromLatin1(name));
        // The identifier is changed after the photo is made, and the photo is not stored, so the
        // catalogue knows nothing of it.
        doubted.id = IdentityCatalogID::quarantineID(doubted.url);
        shown << doubted;
    }
    shown << kept;
    // Shown directly and not through makeState, which would have stored a row for each photo.
    state->showPhotos(shown, folder);

    // While the lock is held, a write attempt would fail and raise the banner, so the checks below
    // can tell a write that was skipped from one that changed no row.
    test::CatalogueLock lock(path);
    if (lock.unavailable())
        GTEST_SKIP() << lock.unavailable()->toStdString();
    state->bursts().publishPreparedGroups(prepared({burst({shown[0].id, shown[1].id})}),
                                          state->folderGeneration(), folder);
    ASSERT_TRUE(settle(*state));
    // A failure would be reported through a posted event. It is delivered first, or the check that
    // nothing failed could pass too early.
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(state->assets()[1].group, QStringLiteral("g_") + shown[0].id);
    EXPECT_FALSE(state->persistenceWriteFailed()) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(state->bursts().groupsPersist().token(), 0);

    // A photo with a row is written as before.
    lock.release();
    // The first group is the same as before, and the photo with a row now gets a group. The delta
    // to write is that photo alone.
    state->bursts().publishPreparedGroups(prepared({burst({shown[0].id, shown[1].id}), burst({kept.id})}),
                                          state->folderGeneration(), folder);
    ASSERT_TRUE(settle(*state));
    // The whole map is compared, so this also shows that no rows were added for the two photos
    // without one.
    EXPECT_EQ(storedGroups(), (Groups{{kept.id.toStdString(), "g_" + kept.id.toStdString()}}));
    EXPECT_FALSE(state->persistenceWriteFailed());
}

TEST_F(AppStateBurstsTest, ExpandingSelectsTheFirstVisibleMemberAndCollapsingMovesNothing)
{
    auto state = makeState({photo(QStringLiteral("a.nef")), photo(QStringLiteral("b.nef")),
                            photo(QStringLiteral("c.nef")), photo(QStringLiteral("d.nef"))});
    const QString a = state->assets()[0].id, b = state->assets()[1].id, c = state->assets()[2].id,
                  d = state->assets()[3].id;
    // The second group lists c before b, the reverse of the photo list, so the test can tell the
    // two orders apart.
    state->bursts().publishPreparedGroups(prepared({burst({a}), burst({c, b}), burst({d})}),
                                          state->folderGeneration(), folder);
    const QString bc = QStringLiteral("g_") + c;

    state->bursts().toggleBurstExpansion(bc); // stacking off: nothing
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());

    state->setStackBursts(true);
    state->setSelectionIndex(0);
    state->bursts().toggleBurstExpansion(bc);
    EXPECT_EQ(state->expandedBurstIDs(), QSet<QString>{bc});
    // The cursor leaves a for c, the frame the group lists first, although b stands earlier in the
    // photo list.
    EXPECT_EQ(state->selected()->id, c);
    // The cursor is moved outside the burst, so a collapse that put it back on a member would be
    // noticed.
    state->setSelectionIndex(3);
    state->bursts().toggleBurstExpansion(bc);
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());
    EXPECT_EQ(state->selected()->id, d);

    // Members all filtered out: expanded, cursor stays.
    Filter picks;
    picks.bucket = FilterBucket::picks;
    // Just d gets a pick, so the filter set next hides both members of the burst and keeps the
    // selected photo.
    state->withUniqueCullingAssetsBuffer([&](QList<Asset>& list) {
        for (Asset& asset : list)
            if (asset.id == d)
                asset.pick = Pick::pick;
    });
    state->setFilter(picks);
    state->recomputeOrder();
    // This is a precondition: if the filter had moved the cursor, the check after expanding would
    // say nothing about the toggle.
    ASSERT_EQ(state->selected()->id, d);
    state->bursts().toggleBurstExpansion(bc);
    EXPECT_EQ(state->expandedBurstIDs(), QSet<QString>{bc});
    EXPECT_EQ(state->selected()->id, d);

    // Stacking was on, so this turns it off. The burst left expanded above must be forgotten with
    // it, or it would be open already when stacking comes back.
    state->bursts().toggleStackBursts();
    EXPECT_FALSE(state->stackBursts());
    EXPECT_TRUE(state->expandedBurstIDs().isEmpty());
}

} // namespace
} // namespace tarvo
