// An AI agent works on a real shoot through the real bridge with the official MCP SDK client:
// what it lists, what its edits leave in the catalogue and in the window's grid, the shared undo,
// the refusals of open_folder, the export that asks the user first, and an agent that asks again
// and again, or gives up on a question, never holding the user or its own other calls.

#include "MCPTestSupport.h"

#include "App/WindowConsentPrompt.h"
#include "Export/XmpExport.h"
#include "MCP/TarvoMCPTools.h"
#include "Scan/SidecarFile.h"
#include "Views/GridView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tarvo {
namespace {

using test::Agent;
using test::JSON;
using test::waitUntil;

class AgentThroughTheBridge : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(shoot.open());
        ASSERT_EQ(shoot.state->assets().size(), 6);
        grid = std::make_unique<GridView>(*shoot.state);
        grid->resize(900, 700);
        grid->show();
        service = test::makeService(*shoot.state, shoot.path(QStringLiteral("state")));
        window.resize(400, 300);
        service->setConsentPrompt(std::make_shared<WindowConsentPrompt>(&window));
        service->setEnabled(true);
        // The handshake file appears before the start has finished; consent comes last.
        ASSERT_TRUE(waitUntil([&] { return service->consent().enabled(); }, test::slowMs));
        agent = std::make_unique<Agent>(service->endpointPaths().handshakePath());
        ASSERT_TRUE(agent->ready.is_object()) << "the agent did not connect";
    }
    void TearDown() override
    {
        agent.reset();
        if (service) {
            service->setEnabled(false);
            auto stopped = service->waitForLifecycleTransition();
            EXPECT_TRUE(waitUntil([&] { return stopped.isFinished(); }, test::slowMs));
        }
    }

    // The next modal alert is answered with the button of that title; its texts are kept. A
    // later call replaces the answer.
    void answerNextAlert(const QString& button)
    {
        alertText.clear();
        alertDetail.clear();
        poll = std::make_unique<QTimer>();
        QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            alertText = box->text();
            alertDetail = box->informativeText();
            poll->stop();
            for (QAbstractButton* candidate : box->buttons())
                if (candidate->text() == button)
                    candidate->click();
        });
        poll->start(20);
    }

    QMessageBox* shownAlert() const { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }
    // The export's tool entries in the audit log, oldest first: "requested", "denied consent:…".
    std::vector<std::string> exportSteps() const
    {
        std::vector<std::string> steps;
        for (const quaro::AuditLogEntry& entry : service->audit()->recent(1000))
            if (entry.tool() == "export_xmp")
                steps.push_back(std::string(quaro::toString(entry.phase())) +
                                (entry.reason() ? " " + *entry.reason() : std::string()));
        return steps;
    }
    std::size_t exportsWaitingForTheUser() const
    {
        const std::vector<std::string> steps = exportSteps();
        return std::count(steps.begin(), steps.end(), "requested");
    }
    static void expectSwitchedOffRefusal(const JSON& answer)
    {
        EXPECT_EQ(answer.value("isError", false), true) << answer.dump();
        EXPECT_EQ(answer.contains("content") ? answer["content"][0].value("text", "") : "",
                  "Not permitted: destructive-tier tools are not enabled for this session.")
            << answer.dump();
    }
    // Rates a.jpg so that an export has a sidecar to write; the sidecar's path.
    QString giveTheExportSomethingToWrite()
    {
        service->consent().setAllowWrites(true);
        const QString a = shoot.id(QStringLiteral("a.jpg"));
        EXPECT_EQ(Agent::text(agent->call("rate", {{"id", {a.toStdString()}}, {"rating", 5}}))["commit"],
                  "committed");
        return SidecarFile::sidecarURL(shoot.folder + QStringLiteral("/a.jpg"));
    }

    test::Shoot shoot{6};
    QWidget window;
    std::unique_ptr<GridView> grid;
    std::unique_ptr<TarvoMCPService> service;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<QTimer> poll;
    QString alertText;
    QString alertDetail;
};

TEST_F(AgentThroughTheBridge, ListsTheTenToolsInOrderWithClosedSchemasAndPagesTheShoot)
{
    EXPECT_EQ(agent->ready["server"]["version"], "1.2.3");
    const JSON tools = agent->request({{"op", "listTools"}})["tools"];
    const std::vector<std::string> order = {"list_shoot",     "get_selection", "rate", "set_pick",
                                            "set_label",      "undo",          "redo", "open_folder",
                                            "get_cull_stats", "export_xmp"};
    ASSERT_EQ(tools.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(tools[i]["name"], order[i]);
        // The whole text, dashes and ellipsis included, arrives as the catalogue has it.
        EXPECT_EQ(tools[i]["description"], *TarvoMCPTools::catalog()[i].tool().description);
        EXPECT_EQ(tools[i]["inputSchema"]["type"], "object");
        EXPECT_EQ(tools[i]["inputSchema"]["additionalProperties"], false);
        EXPECT_EQ(tools[i]["annotations"]["readOnlyHint"],
                  order[i] == "list_shoot" || order[i] == "get_selection" || order[i] == "get_cull_stats");
        EXPECT_EQ(tools[i]["annotations"]["destructiveHint"], order[i] == "export_xmp");
    }
    EXPECT_EQ(tools[2]["description"], "Set the star rating on one or more photos. -1 = reject, 0 = unrated, "
                                       "1\u20265 = stars.");
    EXPECT_EQ(tools[9]["annotations"]["idempotentHint"], true);
    EXPECT_EQ(tools[2]["inputSchema"]["required"], JSON::parse(R"(["id","rating"])"));
    EXPECT_EQ(tools[4]["inputSchema"]["properties"]["label"]["enum"],
              JSON::parse(R"(["Red","Yellow","Green","Blue","Purple",null])"));

    // Pages of four over six photos: 4, then 2, then none; the offset is reported as used.
    std::vector<std::string> ids;
    for (const int offset : {0, 4, 6}) {
        const JSON page = Agent::text(agent->call("list_shoot", {{"offset", offset}, {"limit", 4}}));
        ASSERT_TRUE(page.is_object());
        EXPECT_EQ(page["total"], 6);
        EXPECT_EQ(page["catalog"], 6);
        EXPECT_EQ(page["offset"], offset);
        EXPECT_EQ(page["count"], offset == 0 ? 4 : offset == 4 ? 2 : 0);
        EXPECT_EQ(page["persistence"], "ok");
        EXPECT_EQ(page["folder"], shoot.folder.toStdString());
        for (const JSON& item : page["items"])
            ids.push_back(item["id"]);
    }
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.front(), shoot.id(QStringLiteral("a.jpg")).toStdString());
}

TEST_F(AgentThroughTheBridge, EditsAnswerOnlyOnceTheCatalogueHoldsThemAndTheGridShowsThem)
{
    service->consent().setAllowWrites(true);
    const QString a = shoot.id(QStringLiteral("a.jpg"));
    const QString b = shoot.id(QStringLiteral("b.jpg"));
    const QString c = shoot.id(QStringLiteral("c.jpg"));
    const std::optional<int> cursor = shoot.state->selectionIndex();

    const JSON rated = Agent::text(agent->call("rate", {{"id", {a.toStdString()}}, {"rating", 4}}));
    EXPECT_EQ(rated, JSON::parse(R"({"ok":true,"id":")" + a.toStdString() +
                                 R"(","count":1,"applied":1,"skipped":0,"action":"rate","value":"4",)"
                                 R"("persistence":"ok","durable":true,"commit":"committed"})"));
    // Looked at as the answer arrives: nothing is waited for.
    EXPECT_EQ(shoot.stored(QStringLiteral("a.jpg"))->rating, 4);
    EXPECT_EQ(grid->cellOfTile(a)->asset.rating, 4);

    EXPECT_EQ(Agent::text(agent->call("set_pick", {{"id", {b.toStdString()}}, {"pick", "pick"}}))["commit"],
              "committed");
    EXPECT_EQ(shoot.stored(QStringLiteral("b.jpg"))->pick, Pick::pick);
    EXPECT_EQ(grid->cellOfTile(b)->asset.pick, Pick::pick);

    EXPECT_EQ(Agent::text(agent->call("set_label", {{"id", {c.toStdString()}}, {"label", "Red"}}))["value"],
              "Red");
    EXPECT_EQ(shoot.stored(QStringLiteral("c.jpg"))->label, LabelColor::red);
    EXPECT_EQ(grid->cellOfTile(c)->asset.label, LabelColor::red);
    EXPECT_EQ(Agent::text(agent->call("set_label", {{"id", {c.toStdString()}}, {"label", nullptr}}))["value"],
              "null");
    EXPECT_EQ(shoot.stored(QStringLiteral("c.jpg"))->label, std::nullopt);

    // The user's cursor never moves on an agent's edit.
    EXPECT_EQ(shoot.state->selectionIndex(), cursor);
}

TEST_F(AgentThroughTheBridge, UndoAfterRatingFivePhotosRestoresAllFive)
{
    service->consent().setAllowWrites(true);
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    JSON ids = JSON::array();
    for (const QString& name : names)
        ids.push_back(shoot.id(name).toStdString());
    ASSERT_EQ(Agent::text(agent->call("rate", {{"id", {ids[0]}}, {"rating", 1}}))["commit"], "committed");

    const JSON five = Agent::text(agent->call("rate", {{"id", ids}, {"rating", 3}}));
    EXPECT_EQ(five["count"], 5);
    EXPECT_EQ(five["applied"], 5);
    EXPECT_FALSE(five.contains("id"));

    const JSON undone = Agent::text(agent->call("undo"));
    EXPECT_EQ(undone["value"], "undone");
    EXPECT_EQ(undone["commit"], "committed");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::int64_t before = name == u"a.jpg" ? 1 : 0;
        EXPECT_EQ(shoot.shown(name)->rating, before);
        EXPECT_EQ(shoot.stored(name)->rating, before);
    }
    EXPECT_EQ(Agent::text(agent->call("redo"))["value"], "redone");
    for (const QString& name : names)
        EXPECT_EQ(shoot.stored(name)->rating, 3) << name.toStdString();
}

TEST_F(AgentThroughTheBridge, OpenFolderRefusesAFileOrAMissingPathAndKeepsTheShoot)
{
    service->consent().setAllowWrites(true);
    const QStringList paths = {shoot.folder + QStringLiteral("/a.jpg"),
                               shoot.folder + QStringLiteral("/gone")};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const JSON refused = agent->call("open_folder", {{"path", path.toStdString()}});
        EXPECT_EQ(refused["isError"], true);
        EXPECT_EQ(refused["content"][0]["text"], "Bad argument (ok=false): not a shoot folder");
        EXPECT_EQ(shoot.state->folder(), shoot.folder);
    }
    // An empty path passes the schema and is refused before anything runs.
    EXPECT_EQ(agent->call("open_folder", {{"path", ""}})["content"][0]["text"], "Tool preparation failed.");

    // A real folder replaces the shoot; the answer comes once its scan has ended.
    const QString other = shoot.path(QStringLiteral("other"));
    for (const char* name : {"x.jpg", "y.jpg"})
        ASSERT_TRUE(test::writeFile(other + u'/' + QLatin1String(name),
                                    test::encodeJpeg(test::texturedImage(QSize(64, 48)), 80)));
    const JSON opened = Agent::text(agent->call("open_folder", {{"path", other.toStdString()}}));
    EXPECT_EQ(opened, JSON::parse(R"({"ok":true,"photos":2,"scanning":false})"));
    EXPECT_EQ(shoot.state->folder(), other);
}

TEST_F(AgentThroughTheBridge, OpenFolderRefusesAPathWithAZeroByteEvenWhenTheFolderBeforeItIsAShoot)
{
    service->consent().setAllowWrites(true);
    const QString other = shoot.path(QStringLiteral("other"));
    ASSERT_TRUE(test::writeFile(other + QStringLiteral("/x.jpg"),
                                test::encodeJpeg(test::texturedImage(QSize(64, 48)), 80)));
    const JSON refused =
        agent->call("open_folder", {{"path", other.toStdString() + std::string(1, '\0') + "/etc"}});
    EXPECT_EQ(refused["content"][0]["text"], "Bad argument (ok=false): not a shoot folder");
    EXPECT_EQ(shoot.state->folder(), shoot.folder);
}

TEST_F(AgentThroughTheBridge, ExportAsksTheUserFirstAndWritesSidecarsAPeerReadsBack)
{
    // Without write access the destructive call is refused before the user is asked.
    answerNextAlert(QStringLiteral("Allow"));
    EXPECT_EQ(agent->call("export_xmp")["isError"], true);
    EXPECT_TRUE(alertText.isEmpty());

    service->consent().setAllowWrites(true);
    const QString a = shoot.id(QStringLiteral("a.jpg"));
    const QString b = shoot.id(QStringLiteral("b.jpg"));
    ASSERT_EQ(Agent::text(agent->call("rate", {{"id", {a.toStdString()}}, {"rating", 5}}))["commit"],
              "committed");
    ASSERT_EQ(
        Agent::text(agent->call("set_label", {{"id", {b.toStdString()}}, {"label", "Green"}}))["commit"],
        "committed");
    const QString sidecarA = SidecarFile::sidecarURL(shoot.folder + QStringLiteral("/a.jpg"));
    const QString sidecarB = SidecarFile::sidecarURL(shoot.folder + QStringLiteral("/b.jpg"));

    answerNextAlert(QStringLiteral("Deny"));
    const JSON denied = agent->call("export_xmp");
    EXPECT_EQ(denied["isError"], true);
    EXPECT_EQ(alertText, QStringLiteral("Allow the AI agent to run “export_xmp”?"));
    EXPECT_EQ(alertDetail, QStringLiteral("Export XMP sidecars"));
    EXPECT_FALSE(QFile::exists(sidecarA));

    answerNextAlert(QStringLiteral("Allow"));
    const JSON exported = Agent::text(agent->call("export_xmp"));
    EXPECT_EQ(exported, JSON::parse(R"({"ok":true,"written":2,"merged":0,"cleared":0,"errorCount":0})"));
    EXPECT_FALSE(QFile::exists(SidecarFile::sidecarURL(shoot.folder + QStringLiteral("/c.jpg"))));

    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-XMP-xmp:Rating"),
                                                QStringLiteral("-XMP-xmp:Label"), sidecarA, sidecarB});
    ASSERT_TRUE(exiftool.waitForFinished(60'000));
    const JSON read = JSON::parse(exiftool.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(read.is_array() && read.size() == 2) << read.dump();
    EXPECT_EQ(read[0]["Rating"], 5);
    EXPECT_EQ(read[1]["Label"], "Green");
}

TEST_F(AgentThroughTheBridge, AnExportWhoseAgentIsKilledWhileTheUserIsAskedIsWithdrawnAndWritesNothing)
{
    service->consent().setAllowWrites(true);
    const QString a = shoot.id(QStringLiteral("a.jpg"));
    ASSERT_EQ(Agent::text(agent->call("rate", {{"id", {a.toStdString()}}, {"rating", 5}}))["commit"],
              "committed");
    const QString sidecar = SidecarFile::sidecarURL(shoot.folder + QStringLiteral("/a.jpg"));

    // The alert runs its own event loop; what happens while it is up happens in this timer.
    JSON stats;
    bool killed = false;
    poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || killed)
            return;
        alertText = box->text();
        // The agent's other calls go on being answered while the user is asked.
        stats = Agent::text(agent->call("get_cull_stats"));
        agent->kill();
        killed = true;
    });
    poll->start(20);
    agent->start("export_xmp");
    ASSERT_TRUE(
        waitUntil([&] { return killed && QApplication::activeModalWidget() == nullptr; }, test::slowMs));
    EXPECT_EQ(alertText, QStringLiteral("Allow the AI agent to run “export_xmp”?"));
    EXPECT_EQ(stats["decided"], 1);

    // The close is on record after the request, and nothing of the export after it: no answer
    // of the user's, no run, no sidecar.
    std::vector<std::string> steps;
    ASSERT_TRUE(waitUntil(
        [&] {
            steps.clear();
            for (const quaro::AuditLogEntry& entry : service->audit()->recent(100))
                if (entry.tool() == "export_xmp" || entry.reason() == "connection:closed")
                    steps.push_back(entry.tool() + " " + std::string(quaro::toString(entry.phase())));
            return !steps.empty() && steps.back() == "connection completed";
        },
        test::slowMs));
    EXPECT_EQ(steps, (std::vector<std::string>{"export_xmp requested", "connection completed"}));
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_TRUE(service->isRunning());
}

TEST_F(AgentThroughTheBridge, SwitchingAccessOffUnderALoopingAgentEndsTheAlertAndRefusesEveryQueuedCall)
{
    const QString sidecar = giveTheExportSomethingToWrite();
    auto* typed = new QLineEdit(&window);
    window.show();
    typed->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    constexpr std::size_t calls = 50;
    for (std::size_t i = 0; i < calls; ++i)
        agent->start("export_xmp");
    ASSERT_TRUE(waitUntil([&] { return exportsWaitingForTheUser() == calls && shownAlert() != nullptr; },
                          test::slowMs));
    // What the settings' switch does, reached from the alert with the settings key.
    service->setEnabled(false);
    EXPECT_TRUE(waitUntil([&] { return shownAlert() == nullptr; }, 5'000));

    // Every call is answered with the refusal of a switched-off session before it closes.
    std::vector<JSON> answers;
    while (answers.size() < calls) {
        const JSON line = agent->next();
        if (!line.contains("late"))
            break;
        answers.push_back(line["late"]);
    }
    ASSERT_EQ(answers.size(), calls);
    for (const JSON& answer : answers)
        expectSwitchedOffRefusal(answer);
    // Nothing queued ran, nor asked again.
    EXPECT_FALSE(QFile::exists(sidecar));
    const std::vector<std::string> steps = exportSteps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "allowed"), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "denied consent:destructive"),
              std::count(steps.begin(), steps.end(), "requested"));
    EXPECT_EQ(shownAlert(), nullptr);

    // The window takes keys again, as the window system delivers them.
    for (const Qt::Key key : {Qt::Key_O, Qt::Key_K})
        QTest::keyClick(window.windowHandle(), key);
    EXPECT_EQ(typed->text(), QStringLiteral("ok"));
}

TEST_F(AgentThroughTheBridge, CallsWaitingForTheUserHoldNoneOfTheConnectionsWorkers)
{
    giveTheExportSomethingToWrite();
    std::size_t waiting = 0;
    for (const std::size_t more : {8u, 12u}) {
        SCOPED_TRACE(waiting + more);
        for (std::size_t i = 0; i < more; ++i)
            agent->start("export_xmp");
        waiting += more;
        // Each has been asked (one alert is up, the others wait their turn).
        ASSERT_TRUE(waitUntil(
            [&] { return exportsWaitingForTheUser() == waiting && shownAlert() != nullptr; }, test::slowMs));
        // Answered at once; a starved pool would hold it until a question were answered.
        agent->start("get_cull_stats");
        const JSON stats = agent->next(10'000);
        ASSERT_TRUE(stats.contains("late")) << stats.dump();
        EXPECT_EQ(Agent::text(stats["late"])["decided"], 1);
    }
    EXPECT_EQ(exportsWaitingForTheUser(), 20u);
}

TEST_F(AgentThroughTheBridge, ACallTheAgentCancelsEndsItsAlertRunsNothingAndIsOnRecord)
{
    const QString sidecar = giveTheExportSomethingToWrite();
    agent->start("export_xmp", JSON::object(), "given up");
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }, test::slowMs));
    // Nobody answers here: the cancel alone ends the alert, however long it takes to arrive.
    const QPointer<QMessageBox> box = shownAlert();
    agent->abort("given up");
    EXPECT_TRUE(waitUntil([&] { return box.isNull(); }, 5'000)) << "the cancelled call's alert was still up";
    EXPECT_TRUE(waitUntil([&] { return exportSteps().size() == 2; }, 5'000));
    EXPECT_EQ(exportSteps(), (std::vector<std::string>{"requested", "denied cancelled"}));
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_FALSE(QFile::exists(sidecar));

    // The agent's own give-up is all it hears of the call, and the connection goes on serving.
    const JSON late = agent->next();
    EXPECT_TRUE(late["late"].contains("thrown")) << late.dump();
    EXPECT_EQ(Agent::text(agent->call("get_cull_stats"))["decided"], 1);
    EXPECT_TRUE(service->isRunning());
}

TEST_F(AgentThroughTheBridge, QuittingFromTheAlertEndsItAndNothingQueuedRuns)
{
    const QString sidecar = giveTheExportSomethingToWrite();
    constexpr std::size_t calls = 5;
    for (std::size_t i = 0; i < calls; ++i)
        agent->start("export_xmp");
    ASSERT_TRUE(waitUntil([&] { return exportsWaitingForTheUser() == calls && shownAlert() != nullptr; },
                          test::slowMs));
    QMessageBox* box = shownAlert();
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

    // The quit key pressed in the alert ends the application's loop, as it does in the program.
    test::pressShortcut(box->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(test::runUntilQuit(), 0) << "the quit key did nothing while the alert was up";

    EXPECT_FALSE(service->consent().enabled());
    EXPECT_TRUE(waitUntil([&] { return shownAlert() == nullptr; }, 5'000));
    // Here the process lives on, so the refusals are seen; nothing ran.
    for (std::size_t i = 0; i < calls; ++i)
        expectSwitchedOffRefusal(agent->next().value("late", JSON()));
    EXPECT_FALSE(QFile::exists(sidecar));
    const std::vector<std::string> steps = exportSteps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "allowed"), 0);
}

} // namespace
} // namespace tarvo
