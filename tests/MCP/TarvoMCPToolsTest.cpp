// The tools as the host reaches them through the adapter (prepare, then execute, from a thread of
// the host's while the GUI thread serves the state): the read tools' formats and paging, the
// resources, the write tools' argument errors, summaries and preflight, and the tool errors.

#include "MCPTestSupport.h"

#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPWrite.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"
#include "Store/IdentityTypes.h"
#include "support/AppStateHarness.h"

namespace tarvo {
namespace {

using test::JSON;
using test::waitUntil;
using Status = quaro::MCPToolCallOutcome::Status;

// Each test calls load first, which builds the catalogue, the state and the adapter in that order;
// the helpers below then send calls through the adapter from the host thread. A test may call load
// again to go on with a different shoot.
class Tools : public ::testing::Test {
public:
    // `count` ready photos p000.nef ... of a folder, in a state whose scan never ends.
    void load(int count, bool withCatalogue = true, bool folderOpen = true)
    {
        // On a second load the earlier state goes first, so it is gone before the catalogue it was
        // built over is replaced.
        state.reset();
        // Without a catalogue the pointer is null, and a failed open ends as null too, so the
        // state is then built with no database.
        database = withCatalogue ? Database::open(std::nullopt).value_or(nullptr) : nullptr;
        QList<Asset> assets;
        for (int i = 0; i < count; ++i) {
            // Padding to three digits keeps the names in index order: i = 7 gives p007.nef, and
            // the 600 photos of the largest load still fit.
            Asset asset = test::photo(folder, QStringLiteral("p%1.nef").arg(i, 3, 10, QLatin1Char('0')));
            asset.status = AssetStatus::ready;
            assets.append(asset);
        }
        if (database) {
            // A fatal assertion needs a function that returns void, which is why load reports
            // nothing to its caller. The rows are stored before the state is built over the same
            // database.
            ASSERT_TRUE(database->upsert(assets).has_value());
        }
        state = test::AppStateHarness::make(
            monitor, {.database = database, .services = {.scanMerge = test::stalledScan()}});
        // Passing no folder leaves the shoot closed even when photos are shown, which is what the
        // tests of refusals for a closed folder need.
        state->showPhotos(assets, folderOpen ? std::optional<QString>(folder) : std::nullopt);
        adapter = std::make_unique<TarvoMCPAdapter>(*state);
    }
    // Looks the id up in the current state, so an id must be fetched again after another load. The
    // index has to lie within the shown photos.
    QString id(int index) const { return state->assets().at(index).id; }

    // What the host does with a call: prepare, then execute what was prepared.
    quaro::MCPToolCallOutcome run(const std::string& name, const quaro::MCPObject& arguments = {})
    {
        // Both steps run in one visit to the host thread. A preflight rejection is thrown by the
        // first step and is not caught here, so tests that expect one use preflight instead.
        return test::onHostThread([&] {
            return adapter->executePreparedToolCall(name, adapter->prepareToolCall(name, arguments));
        });
    }
    // For calls that should succeed. The status check cannot be a fatal assertion because the
    // function returns a value, so a failed call is recorded and its content is parsed all the
    // same.
    JSON answer(const std::string& name, const quaro::MCPObject& arguments = {})
    {
        const quaro::MCPToolCallOutcome outcome = run(name, arguments);
        EXPECT_EQ(outcome.status, Status::success);
        return test::contentJSON(outcome.content);
    }
    // The raw text, for checks that parsing would hide, such as escaped slashes. No content, or a
    // first item without text, gives an empty string.
    std::string text(const quaro::MCPToolCallOutcome& outcome) const
    {
        return outcome.content.empty() ? std::string() : outcome.content[0].value("text", std::string());
    }
    // The preparation's refusal reason, or "" when it passed.
    std::string preflight(const std::string& name, const quaro::MCPObject& arguments)
    {
        // The return type is spelled out because the bare braces on the passing path give the
        // compiler nothing to deduce from. The prepared call is dropped, so nothing is executed.
        return test::onHostThread([&]() -> std::string {
            try {
                adapter->prepareToolCall(name, arguments);
                return {};
            } catch (const quaro::MCPPreflightRejection& rejection) {
                return rejection.reason();
            }
        });
    }

    const QString folder = QStringLiteral("/shoots/day one");
    // Declared ahead of the state, which is built with it: members are destroyed in reverse order,
    // so the adapter goes first, then the state, and the monitor outlives both.
    InteractionMonitor monitor;
    std::shared_ptr<Database> database;
    std::unique_ptr<AppState> state;
    std::unique_ptr<TarvoMCPAdapter> adapter;
};

TEST_F(Tools, ListShootDefaultsAndClampsItsPagingWithoutRefusing)
{
    // 600 photos are more than the largest page of 500, so the upper clamp shows in the count.
    load(600);
    struct Case {
        quaro::MCPObject arguments;
        std::int64_t offset;
        std::int64_t count;
    };
    // A missing limit means 100, and 0 or -4 is raised to 1 while 1000 is cut to 500. An offset of
    // 598 leaves two photos, so a limit of 5 yields 2. An offset past the end is echoed as sent,
    // with an empty page. The text "7" and the fraction 2.5 fall back to the defaults, but 4.0 and
    // 2e0 count as the integers 4 and 2.
    for (const Case& c : {Case{{}, 0, 100}, Case{{{"limit", 0}}, 0, 1}, Case{{{"limit", -4}}, 0, 1},
                          Case{{{"limit", 1000}}, 0, 500}, Case{{{"offset", -3}, {"limit", 2}}, 0, 2},
                          Case{{{"offset", 598}, {"limit", 5}}, 598, 2}, Case{{{"offset", 600}}, 600, 0},
                          Case{{{"offset", 9000}}, 9000, 0}, Case{{{"offset", "7"}, {"limit", 2.5}}, 0, 100},
                          Case{{{"offset", 4.0}, {"limit", 2e0}}, 4, 2}}) {
        SCOPED_TRACE(JSON(c.arguments).dump());
        const JSON page = answer("list_shoot", c.arguments);
        EXPECT_EQ(page["offset"], c.offset);
        EXPECT_EQ(page["count"], c.count);
        EXPECT_EQ(page["items"].size(), static_cast<std::size_t>(c.count));
        // Both counts describe the whole shoot, so they stay at 600 whatever page was asked for.
        EXPECT_EQ(page["catalog"], 600);
        EXPECT_EQ(page["total"], 600);
    }
    // Compared as a whole object, so an added or missing key fails the test as well as a wrong
    // value.
    const JSON first = answer("list_shoot", {{"limit", 1}})["items"][0];
    EXPECT_EQ(first, JSON::parse(R"({"id":")" + id(0).toStdString() +
                                 R"(","filename":"p000.nef","rating":0,"pick":"none","status":"ready"})"));
    // Every slash of the folder is escaped in the text the agent reads.
    EXPECT_NE(text(run("list_shoot")).find(R"("folder":"\/shoots\/day one")"), std::string::npos);
}

TEST_F(Tools, ListShootNamesTheInputsOfTheDisplayedCatalogueAndRedactsTheSearch)
{
    load(4);
    state->setFilter(Filter(0, false, {LabelColor::red}, Pick::reject));
    // A new filter reaches the displayed catalogue some time after it is set, and the tool reports
    // the applied inputs. Without the wait the answer could still describe the old filter.
    ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.filter.pick == Pick::reject; }));
    JSON page = answer("list_shoot");
    // None of the four fresh photos is both red and rejected, so the filtered count is 0 while the
    // total keeps all 4.
    EXPECT_EQ(page["catalog"], 0);
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["applied"]["filter"],
              JSON::parse(R"({"minStars":0,"unratedOnly":false,"labels":["Red"],"pick":-1,"bucket":"all"})"));
    // The expected name follows the state's own sort key, so the check does not depend on which
    // key is the default.
    EXPECT_EQ(page["applied"]["sort"]["key"],
              state->applied().inputs.sort.key == SortKey::filename ? "filename" : "capture");
    EXPECT_FALSE(page["applied"].contains("search"));

    state->setFilter(Filter());
    // A file name of nothing but white space counts as no search, so the answer leaves the key
    // out.
    state->setSearchQuery(SearchQuery{QStringLiteral("  \n"), std::nullopt, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.searchQuery.filename == u"  \n"; }));
    EXPECT_FALSE(answer("list_shoot")["applied"].contains("search"));

    state->setSearchQuery(SearchQuery{QStringLiteral("secret"), 1'700'000'000.75, std::nullopt});
    // The previous query had no capture date, so the appearance of one shows that the new query
    // has been applied.
    ASSERT_TRUE(waitUntil([&] { return state->applied().inputs.searchQuery.captureFrom.has_value(); }));
    const std::string raw = text(run("list_shoot"));
    // The searched name must not appear anywhere in the raw text. The answer only tells that a
    // name was given, and the capture time loses its fraction: 1700000000.75 becomes 22:13:20.
    EXPECT_EQ(raw.find("secret"), std::string::npos);
    EXPECT_EQ(JSON::parse(raw)["applied"]["search"],
              JSON::parse(R"({"hasFilename":true,"captureFrom":"2023-11-14T22:13:20Z"})"));
}

TEST_F(Tools, GetSelectionReportsTheCursorAndTheVisibleSelectionInDisplayOrder)
{
    load(4);
    state->setSelectionIndex(2);
    // Selected in the order 3, 1 and with an id that no photo has. The answer puts photo 1 before
    // photo 3 and drops the unknown id.
    state->setSelectedIDs({id(3), id(1), QStringLiteral("gone")});
    JSON selection = answer("get_selection");
    EXPECT_EQ(selection["index"], 2);
    EXPECT_EQ(selection["selected"]["filename"], "p002.nef");
    EXPECT_EQ(selection["selectedIds"], JSON::array({id(1).toStdString(), id(3).toStdString()}));

    // With no cursor both keys are left out, rather than being sent as null.
    state->setSelectionIndex(std::nullopt);
    selection = answer("get_selection");
    EXPECT_FALSE(selection.contains("selected"));
    EXPECT_FALSE(selection.contains("index"));
}

TEST_F(Tools, CullStatsCountEveryPhotoUnderOneLabelAndNeedAnOpenFolder)
{
    load(4);
    // These edits set up the counts below, and asserting their results keeps a failed write from
    // looking like a counting error.
    ASSERT_EQ(answer("set_label",
                     {{"id", {id(0).toStdString(), id(1).toStdString()}}, {"label", "Blue"}})["applied"],
              2);
    // The adapter runs writes only with consent through the host; here it is called directly.
    ASSERT_EQ(answer("set_pick", {{"id", {id(2).toStdString()}}, {"pick", "reject"}})["commit"], "committed");
    const JSON stats = answer("get_cull_stats");
    // Photos 0 and 1 are blue, photo 2 is rejected and photo 3 is untouched. That makes three
    // decided and one undecided, and "none" counts photos 2 and 3, so the label counts add up to
    // the total of 4.
    EXPECT_EQ(stats,
              JSON::parse(R"({"total":4,"selects":0,"reject":1,"decided":3,"undecided":1,"scanning":false,)"
                          R"("labels":{"Red":0,"Yellow":0,"Green":0,"Blue":2,"Purple":0,"none":2}})"));

    // With the folder closed the statistics are refused, whereas list_shoot still answers and just
    // omits the folder.
    load(0, true, false);
    const quaro::MCPToolCallOutcome closed = run("get_cull_stats");
    EXPECT_EQ(closed.status, Status::failed);
    EXPECT_EQ(text(closed), "Bad argument (ok=false): no shoot folder is open");
    EXPECT_EQ(closed.reason, "bad-argument");
    EXPECT_FALSE(answer("list_shoot").contains("folder"));
}

TEST_F(Tools, TheResourcesReportProgressAndTheFolderAndNothingElse)
{
    load(4);
    // Two stars are enough to make a photo count both as decided and as a pick, so one of four
    // photos gives the fraction 0.25.
    ASSERT_EQ(answer("rate", {{"id", {id(1).toStdString()}}, {"rating", 2}})["commit"], "committed");
    const auto read = [&](const std::string& uri) {
        return test::onHostThread([&] { return adapter->readResource(uri); });
    };
    const auto progress = read("tarvo://progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["mimeType"], "application/json");
    EXPECT_EQ(JSON::parse(progress[0]["text"].get<std::string>()),
              JSON::parse(R"({"total":4,"decided":1,"undecided":3,"picks":1,"rejects":0,"fraction":0.25})"));
    EXPECT_EQ(read("tarvo://folder")[0]["text"], R"({"folder":"\/shoots\/day one"})");

    load(0, true, false);
    EXPECT_EQ(read("tarvo://folder")[0]["text"], "{}");
    // With no photos there is nothing to divide by, and the fraction must come out as 0.
    EXPECT_EQ(JSON::parse(read("tarvo://progress")[0]["text"].get<std::string>())["fraction"], 0);
    // Resource addresses match exactly: a capital letter or a trailing slash makes them unknown.
    for (const std::string uri : {"tarvo://Progress", "tarvo://progress/"}) {
        const bool unknown = test::onHostThread([&] {
            try {
                adapter->readResource(uri);
            } catch (const quaro::MCPResourceReadError&) {
                return true;
            }
            return false;
        });
        EXPECT_TRUE(unknown) << uri;
    }
}

// Parsing needs no state, so this test does without the fixture and calls it directly.
TEST(WriteArguments, BadArgumentsAreRefusedWithTheFirstProblemFound)
{
    struct Case {
        std::string tool;
        JSON arguments;
        std::string detail;
    };
    // The ids are checked before the value, so an empty list with a rating of 9 reports the list.
    // 6.0 is read as the integer 6 and fails the range, while 2.5 is no integer at all and is
    // reported as missing. Pick and label names are case-sensitive, and an empty path is treated
    // like an absent one.
    const std::vector<Case> cases = {
        {"rate", JSON::object({{"rating", 2}}), "missing array 'id'"},
        {"rate", {{"id", "a"}, {"rating", 2}}, "missing array 'id'"},
        {"rate", {{"id", JSON::array()}, {"rating", 9}}, "id must not be empty"},
        {"rate", {{"id", {"a", 3}}, {"rating", 2}}, "id elements must be strings"},
        {"rate", {{"id", {"a"}}, {"rating", "2"}}, "missing integer 'rating'"},
        {"rate", {{"id", {"a"}}, {"rating", 2.5}}, "missing integer 'rating'"},
        {"rate", {{"id", {"a"}}, {"rating", 6.0}}, "rating must be -1\u20265"},
        {"rate", {{"id", {"a"}}, {"rating", 6}}, "rating must be -1\u20265"},
        {"set_pick", {{"id", {"a"}}}, "missing string 'pick'"},
        {"set_pick", {{"id", {"a"}}, {"pick", "Pick"}}, "pick must be pick/none/reject"},
        {"set_label", {{"id", {"a"}}}, "missing 'label' (must be Red/Yellow/Green/Blue/Purple or null)"},
        {"set_label",
         {{"id", {"a"}}, {"label", "red"}},
         "label must be Red/Yellow/Green/Blue/Purple or null"},
        {"open_folder", JSON::object(), "missing string 'path'"},
        {"open_folder", {{"path", ""}}, "missing string 'path'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        try {
            TarvoMCPWrite::parse(c.tool, c.arguments.get<quaro::MCPObject>());
            ADD_FAILURE() << "accepted";
        } catch (const AdapterError& error) {
            EXPECT_EQ(error.description(), "Bad argument (ok=false): " + c.detail);
        }
    }
    // A tool name that the parser does not know raises the same error type as a bad argument.
    EXPECT_THROW(TarvoMCPWrite::parse("delete_all", {}), AdapterError);
}

TEST_F(Tools, SummariesNameTheActionAndTargetButNeverTheIDs)
{
    load(4);
    const std::string a = id(0).toStdString();
    const std::string b = id(1).toStdString();
    struct Case {
        std::string tool;
        JSON arguments;
        std::string summary;
    };
    // Repeated ids are merged before counting: a, b, a is 2 photos, and a, a is one, which is then
    // named by its file. An unknown id still counts towards the number. The folder's path is left
    // out, and the read tools give only the number of their arguments.
    const std::vector<Case> cases = {
        {"rate", {{"id", {a, b, a}}, {"rating", 3}}, "Rate 2 photos to 3"},
        {"rate", {{"id", {a, a}}, {"rating", -1}}, "Rate p000.nef to -1"},
        {"set_label", {{"id", {a}}, {"label", nullptr}}, "Clear label on p000.nef"},
        {"set_label", {{"id", {a, "unknown"}}, {"label", "Purple"}}, "Set label on 2 photos to Purple"},
        {"set_pick", {{"id", {a, b, id(2).toStdString()}}, {"pick", "none"}}, "Set pick on 3 photos to none"},
        {"undo", JSON::object(), "Undo the last culling edit"},
        {"redo", JSON::object(), "Redo the last culling edit"},
        {"export_xmp", JSON::object(), "Export XMP sidecars"},
        {"open_folder", {{"path", "/elsewhere"}}, "Open the shoot folder"},
        {"list_shoot", {{"offset", 1}, {"limit", 2}}, "args:2"},
        {"get_selection", JSON::object(), "args:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto arguments = c.arguments.get<quaro::MCPObject>();
        const quaro::MCPPreparedToolCall prepared =
            test::onHostThread([&] { return adapter->prepareToolCall(c.tool, arguments); });
        EXPECT_EQ(prepared.summary, c.summary);
        EXPECT_EQ(prepared.arguments, arguments); // as the client sent them
        EXPECT_FALSE(prepared.context.has_value());
    }
}

TEST_F(Tools, PreflightRefusesCallsThatCannotReachTheShoot)
{
    load(2);
    // Refused only because neither id is known; in the next call one known id out of two is enough
    // to pass.
    EXPECT_EQ(preflight("rate", {{"id", {"nope", "nada"}}, {"rating", 1}}), "asset_not_found");
    EXPECT_EQ(preflight("rate", {{"id", {"nope", id(1).toStdString()}}, {"rating", 1}}), "");
    EXPECT_EQ(preflight("export_xmp", {}), "");
    EXPECT_EQ(answer("get_cull_stats")["decided"], 0); // nothing ran

    // Once the folder is closed, export is refused for lack of it but undo still passes, as it has
    // no such precondition.
    load(0, true, false);
    EXPECT_EQ(preflight("export_xmp", {}), "folder_not_open");
    EXPECT_EQ(preflight("undo", {}), "");
}

TEST_F(Tools, EditOutcomesBecomeAnswersOrTheErrorsAnAgentCanRead)
{
    load(2);
    // An empty undo history is a success with nothing applied and no commit needed, not an error.
    JSON undo = answer("undo");
    EXPECT_EQ(
        undo,
        JSON::parse(R"({"ok":true,"count":0,"applied":0,"skipped":0,"action":"undo",)"
                    R"("value":"nothing-to-undo","persistence":"ok","durable":true,"commit":"not-needed"})"));
    const JSON same = answer("rate", {{"id", {id(0).toStdString()}}, {"rating", 0}});
    EXPECT_EQ(same["applied"], 1); // already holding the value counts as applied

    // Without a catalogue the photos are shown but edits cannot be stored. Even undo fails now,
    // though the same call with nothing to undo succeeded above.
    load(2, false);
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, quaro::MCPObject>>{
             {"rate", {{"id", {id(0).toStdString()}}, {"rating", 2}}}, {"undo", {}}}) {
        SCOPED_TRACE(tool);
        const quaro::MCPToolCallOutcome outcome = run(tool, arguments);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(text(outcome),
                  "Culling edit was not committed (ok=false, persistence=unavailable, durable=false).");
        EXPECT_EQ(outcome.reason, "persistence.unavailable");
    }
    // Reading goes on working, and the listing tells the agent that edits will not be kept.
    EXPECT_EQ(answer("list_shoot")["persistence"], "unavailable");

    // A non-empty relative path is a well-formed argument but not an acceptable folder. The error
    // comes back as a failed outcome, not as an exception.
    const quaro::MCPToolCallOutcome notAFolder = run("open_folder", {{"path", "relative/shoot"}});
    EXPECT_EQ(text(notAFolder), "Bad argument (ok=false): not a shoot folder");
    EXPECT_EQ(notAFolder.reason, "bad-argument");
}

TEST_F(Tools, ExecutionCarriesOutWhatPreparationMadeOfTheCall)
{
    load(2);
    const quaro::MCPObject arguments = {{"id", {id(0).toStdString()}}, {"rating", 4}};
    // Kept mutable so that the arguments can be altered between the two steps; execution must
    // still use the rating of 4 read during preparation.
    quaro::MCPPreparedToolCall prepared =
        test::onHostThread([&] { return adapter->prepareToolCall("rate", arguments); });
    // Arguments read a second time would rate the photo 1.
    prepared.arguments["rating"] = 1;
    const quaro::MCPToolCallOutcome outcome =
        test::onHostThread([&] { return adapter->executePreparedToolCall("rate", prepared); });
    EXPECT_EQ(test::contentJSON(outcome.content)["value"], "4");
    // Checked in the state as well as in the answer, so a correct reply over a wrong edit would
    // not pass.
    EXPECT_EQ(state->assets().at(0).rating, 4);
}

TEST(AdapterErrors, TextsAndReasonCodesSurviveTheHostsNormalisation)
{
    struct Case {
        AdapterError error;
        std::string description;
        std::string reason;
    };
    // The first persistence error builds its reason from the code it is given, while the last two
    // keep a fixed reason and show the code only in the text.
    const std::vector<Case> cases = {
        {AdapterError::unknownTool("zap"), "Unknown tool: zap", "unknown-tool"},
        {AdapterError::badArgument("not a shoot folder"), "Bad argument (ok=false): not a shoot folder",
         "bad-argument"},
        {AdapterError::persistenceNotCommitted("write-failed"),
         "Culling edit was not committed (ok=false, persistence=write-failed, durable=false).",
         "persistence.write-failed"},
        {AdapterError::cullingTargetMissing("ok"),
         "Culling target is no longer in the open shoot (ok=false, persistence=ok, durable=false) \u2014 "
         "re-list "
         "before retrying.",
         "culling-target-missing"},
        {AdapterError::cullingContextInvalidated("ok"),
         "Culling edit was not published because its context changed (ok=false, persistence=ok, "
         "durable=false, "
         "commit=context-invalidated). Re-list and retry.",
         "context-invalidated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description.c_str());
        EXPECT_EQ(c.error.businessReason(), c.reason);
        // The host must pass each code through unchanged, so a new code has to be in a form that
        // normalisation leaves alone.
        EXPECT_EQ(quaro::MCPToolCallOutcomes::normalizedReasonCode(c.reason), c.reason);
    }
}

} // namespace
} // namespace tarvo
