// The AI-agent section of the settings sheet over a real MCP service: the access switch that
// shows the consent rather than the wish, the connection block with its status line and set-up
// texts, the activity list and its export, and what the section says when the history cannot be
// opened or written.

#include "MCP/TarvoMCPService.h"
#include "QuaroMCP/AuditLog.h"
#include "Views/Settings/SettingsTestSupport.h"
#include "Views/SettingsView.h"
#include "Views/SettingsViewStyle.h"
#include "Views/Symbols.h"
#include "Views/ViewTestSupport.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <chrono>

namespace tarvo {
namespace {

using test::waitUntil;

// These tests put a SettingsView over a TarvoMCPService whose files mostly lie in a temporary
// folder, work the sheet's own controls, and compare what the widgets show with the service's
// consent, the audit log or the clipboard. The order is fixed: SetUp makes the state, then the
// service is built, then showSheet, because the view takes the service pointer when it is
// constructed. Starting the server, listing log entries and exporting finish later than the click
// that causes them, so such results are polled with waitUntil. The deadline is only an upper
// bound; a condition that holds earlier ends the wait.
constexpr int deadlineMs = 30'000;

// Owns the chain folder, state, service, view, in which each later part refers to an earlier one.
// The helpers find widgets by object name, so those names are part of what the view has to keep.
class SettingsViewAgentTest : public test::SettingsSheetFixture {
protected:
    // The base part comes first: it sets the English locale and closes the shared sheet
    // controllers before a state or a view exists.
    void SetUp() override
    {
        SettingsSheetFixture::SetUp();
        ASSERT_TRUE(stateFolder.isValid());
        // A bridge whose folder has a single quote in its name, as a user's home folder may.
        const QString folder = stateFolder.filePath(QStringLiteral("Quaro's tools"));
        // The quote matters to the shell command among the set-up texts, which has to escape it.
        bridge = folder + QStringLiteral("/quaro-mcp-bridge");
        ASSERT_TRUE(test::writeFile(bridge, "#!/bin/sh\n"));
        // The owner's execute permission makes the script a program that can be started, not just
        // a file that exists.
        QFile(bridge).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        state = makeState();
    }
    // Takes things down against the order of building: the view goes first because it holds a raw
    // pointer to the service, then the service, which refers to the state. A service is switched
    // off and its transition awaited before it is destroyed, so that it is not torn down in the
    // middle of a start or stop. The service is null if a test failed before building one.
    void TearDown() override
    {
        view.reset();
        if (service) {
            service->setEnabled(false);
            waitForTransition();
        }
        service.reset();
        SettingsSheetFixture::TearDown();
    }

    // The log opened by openAudit and the service built by makeService both start from this
    // folder, so they agree on where the files are.
    quaro::MCPLocalEndpointPaths paths() const
    {
        return quaro::MCPLocalEndpointPaths(stateFolder.path().toStdString());
    }
    // Returns null when the log cannot be opened, so a test that records into it asserts the
    // pointer first. Ownership is shared because the test and the service hold the same log.
    std::shared_ptr<quaro::AuditLog> openAudit() const
    {
        auto opened = quaro::AuditLog::open(paths().auditLogPath(),
                                            quaro::AuditLog::RetentionPolicy(500, 1'048'576, 1));
        return opened ? std::shared_ptr<quaro::AuditLog>(std::move(*opened)) : nullptr;
    }
    // Fixes the version text and the session starter, so that tests differ only in the log and the
    // bridge path. The path need not lead to a file; one test depends on that.
    void makeService(std::shared_ptr<quaro::AuditLog> audit, std::optional<QString> bridgePath)
    {
        service = std::make_unique<TarvoMCPService>(*state, paths(), std::move(audit), std::string("1.0.0"),
                                                    TarvoMCPService::defaultSessionStarter(),
                                                    std::move(bridgePath));
    }
    // Builds the sheet without showing its window. It must follow the making of the service, since
    // service.get() is read here once and a service made later would not reach the view.
    SettingsView& showSheet()
    {
        view = std::make_unique<SettingsView>(*state, SettingsController::shared(), service.get());
        return *view;
    }
    // Polls the future instead of blocking on it, because a blocked thread could not run the event
    // loop that the transition may need. A time-out is an EXPECT failure, so TearDown still goes
    // on to destroy the service.
    void waitForTransition()
    {
        const QFuture<void> done = service->waitForLifecycleTransition();
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, deadlineMs));
    }
    // Turns access on with the switch and waits until the service has started the server.
    void switchOn()
    {
        view->agentAccessToggle()->click();
        // A fatal failure here leaves only this helper, not the test; callers therefore wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return view->agentAccessToggle()->isChecked(); }, deadlineMs));
    }

    // Gives null when the sheet has no child of that name and type, which is how tests tell that a
    // part was not built. It needs a view, so showSheet comes first.
    template <class T> T* part(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    // A missing part and a hidden one both count as not shown. isVisibleTo asks whether the part
    // would be visible if the sheet were, which is needed because most tests here leave the window
    // unshown.
    bool shown(const char* name) const
    {
        QWidget* widget = part<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }
    // Reads the tool tips, not the label texts, in the order findChildren returns the rows; the
    // tests take that as the order of the list. A row without a title label would be a null
    // dereference.
    QStringList activityTitles() const
    {
        QStringList titles;
        for (QWidget* row :
             part<QWidget>("agentActivity")->findChildren<QWidget*>(QStringLiteral("activityRow")))
            titles.append(row->findChild<QLabel*>(QStringLiteral("activityTitle"))->toolTip());
        return titles;
    }
    // An empty string means that there is no placeholder label.
    QString placeholder() const
    {
        auto* label = part<QLabel>("activityPlaceholder");
        return label ? label->text() : QString();
    }

    // Members are destroyed in reverse order, so even without TearDown the view would go before
    // the service, the service before the state, and the folder last.
    QTemporaryDir stateFolder;
    QString bridge;
    std::unique_ptr<AppState> state;
    std::unique_ptr<TarvoMCPService> service;
    std::unique_ptr<SettingsView> view;
};

// With a log and a bridge in place, the parts found hidden here can only be hidden because access
// is off.
TEST_F(SettingsViewAgentTest, OffAtFirstWithEverythingTheServiceOffers)
{
    makeService(openAudit(), bridge);
    SettingsView& sheet = showSheet();
    ASSERT_TRUE(sheet.agentSection()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.agentSection()->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(),
              "AI agent (MCP)");
    EXPECT_EQ(sheet.agentAccessToggle()->text(), "Allow an AI agent to control Quaro Select");
    EXPECT_FALSE(sheet.agentAccessToggle()->isChecked());
    EXPECT_TRUE(sheet.agentAccessToggle()->isEnabled());
    EXPECT_FALSE(shown("agentAccessReason"));
    EXPECT_FALSE(shown("agentWarning"));
    EXPECT_FALSE(shown("agentConnection"));
    EXPECT_EQ(sheet.mcpStatusText(), "Not listening");
    // Asks about the symbol name alone, not about this sheet; the icon the sheet really shows is
    // compared in TheStatusLineFollowsTheConnection.
    EXPECT_TRUE(hasSymbol(QStringLiteral("moon.zzz")));

    EXPECT_EQ(placeholder(), "No agent activity yet.");
    auto* empty = part<QLabel>("activityPlaceholder");
    // For a screen reader the placeholder takes the place of the list: the name says which list it
    // is, the description that it is empty.
    EXPECT_EQ(empty->accessibleName(), "Recent agent activity");
    EXPECT_EQ(empty->accessibleDescription(), "No agent activity yet.");
    EXPECT_EQ(sheet.agentExportButton()->text(), "Export JSON\u2026");
    // Export depends on there being a log, not on its having entries.
    EXPECT_TRUE(sheet.agentExportButton()->isEnabled());
}

// Goes through one whole cycle: access asked for, granted, writes allowed, access withdrawn.
// Turning on takes effect only after the server has started, while turning off shows within the
// click.
TEST_F(SettingsViewAgentTest, TheSwitchShowsTheConsentAndTheConnectionBlockFollowsIt)
{
    makeService(openAudit(), bridge);
    SettingsView& sheet = showSheet();
    sheet.agentAccessToggle()->click();
    // Asked for, not yet granted: the switch stays off until the server has started.
    EXPECT_FALSE(sheet.agentAccessToggle()->isChecked());
    EXPECT_FALSE(shown("agentConnection"));
    ASSERT_TRUE(waitUntil([&] { return sheet.agentAccessToggle()->isChecked(); }, deadlineMs));

    EXPECT_TRUE(shown("agentConnection"));
    EXPECT_EQ(part<QLabel>("agentStatus")->text(), "Waiting for an agent to connect");
    EXPECT_FALSE(sheet.agentWritesToggle()->isChecked());
    EXPECT_EQ(sheet.agentWritesToggle()->text(), "Let it change ratings, picks and labels");
    // The log entry reaches the list separately from the switch, so it gets a wait of its own.
    EXPECT_TRUE(
        waitUntil([&] { return activityTitles() == QStringList{"MCP service enabled"}; }, deadlineMs));

    sheet.agentWritesToggle()->click();
    // Write access needs no server start, so consent and switch are checked straight after the
    // click.
    EXPECT_TRUE(service->consent().allowWrites());
    EXPECT_TRUE(sheet.agentWritesToggle()->isChecked());

    // Off at once: the block goes and write access goes with it.
    sheet.agentAccessToggle()->click();
    EXPECT_FALSE(sheet.agentAccessToggle()->isChecked());
    EXPECT_FALSE(shown("agentConnection"));
    EXPECT_FALSE(service->consent().allowWrites());
    // Newest first.
    EXPECT_TRUE(waitUntil(
        [&] {
            return activityTitles() == QStringList{"MCP service disabled", "MCP service enabled"};
        },
        deadlineMs));
}

// Calls the consent state directly in place of a connected agent. The steps build on each other:
// client 1 connects, is granted writes, acts and leaves, so they cannot be reordered.
TEST_F(SettingsViewAgentTest, TheStatusLineFollowsTheConnection)
{
    makeService(openAudit(), bridge);
    showSheet();
    ASSERT_NO_FATAL_FAILURE(switchOn());
    // The steps below capture this reference, which is valid as long as the service is.
    quaro::ConsentState& consent = service->consent();
    struct Step {
        std::function<void()> act;
        const char* text;
        const char* symbol;
    };
    // Granting writes must leave the line as it is. Beginning "rate" changes it to the running
    // text, and ending it brings back "An agent is connected", not the waiting text, because the
    // client is still there.
    const Step steps[] = {
        {[&] { consent.clientConnected(1); }, "An agent is connected", "link"},
        {[&] { consent.setAllowWrites(true); }, "An agent is connected", "link"},
        {[&] { consent.beginActing("rate", 1); }, "Agent is running \u201crate\u201d", "bolt.fill"},
        {[&] { consent.endActing(1); }, "An agent is connected", "link"},
        {[&] { consent.clientDisconnected(1); }, "Waiting for an agent to connect",
         "dot.radiowaves.left.and.right"},
    };
    for (const Step& step : steps) {
        step.act();
        // The view may follow the consent a little later, so its text is awaited; once that is
        // right, label and icon must agree with it without another wait.
        ASSERT_TRUE(waitUntil([&] { return view->mcpStatusText() == QString::fromUtf8(step.text); }));
        EXPECT_EQ(part<QLabel>("agentStatus")->text(), QString::fromUtf8(step.text));
        // The status icon is taken to be the first symbol in the block, so placing another symbol
        // before it would break this check.
        QList<SymbolView*> symbols = part<QWidget>("agentConnection")->findChildren<SymbolView*>();
        ASSERT_FALSE(symbols.isEmpty());
        EXPECT_EQ(symbols.first()->symbolName(), QString::fromLatin1(step.symbol)) << step.text;
        EXPECT_TRUE(hasSymbol(QString::fromLatin1(step.symbol))) << step.symbol;
    }
    // The agent that was granted writes went away: the grant went with it.
    EXPECT_FALSE(view->agentWritesToggle()->isChecked());
}

TEST_F(SettingsViewAgentTest, TheSetUpTextsAreCopiedExactlyAsShown)
{
    makeService(openAudit(), bridge);
    showSheet();
    ASSERT_NO_FATAL_FAILURE(switchOn());
    const QString handshake = stateFolder.filePath(QStringLiteral("mcp-handshake.json"));
    QString quoted = bridge;
    // A single-quoted shell string has no escapes, so each quote is written as '\'' : close,
    // escaped quote, open again. "Quaro's tools" thus becomes Quaro'\''s tools.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    const QString command = QStringLiteral("claude mcp add tarvo -- '") + quoted + QStringLiteral("' '") +
                            handshake + QStringLiteral("'");
    QString escapedBridge = bridge;
    // JSON allows a slash to be written as \/ and the snippet does so: /a/b becomes \/a\/b. The
    // single quote needs no escape in JSON, so it stays as it is.
    escapedBridge.replace(u'/', QStringLiteral("\\/"));
    QString escapedHandshake = handshake;
    escapedHandshake.replace(u'/', QStringLiteral("\\/"));
    const QString snippet = QStringLiteral("{\n  \"mcpServers\": {\n    \"tarvo\": { \"command\": \"") +
                            escapedBridge + QStringLiteral("\", \"args\": [\"") + escapedHandshake +
                            QStringLiteral("\"] }\n  }\n}");

    const QList<QWidget*> fields =
        part<QWidget>("agentConnection")->findChildren<QWidget*>(QStringLiteral("connectField"));
    // Must be an ASSERT, because the loop below indexes two fields.
    ASSERT_EQ(fields.size(), 2);
    const std::pair<const char*, QString> expected[] = {
        {"Claude Code \u2014 run once:", command}, {"Claude Desktop / Cursor \u2014 MCP config:", snippet}};
    for (int i = 0; i < 2; ++i) {
        auto* value = fields[i]->findChild<QTextEdit*>(QStringLiteral("connectValue"));
        EXPECT_EQ(value->accessibleName(), QString::fromUtf8(expected[i].first));
        EXPECT_EQ(value->toPlainText(), expected[i].second);
        // Overwrites the clipboard before each click, so that a button which copies nothing cannot
        // pass on what was there before.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        fields[i]->findChild<QToolButton*>(QStringLiteral("copyButton"))->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected[i].second);
    }
    EXPECT_FALSE(shown("agentBridgeMissing"));
}

// A path is handed over, but no file lies there; that absence is what the section has to notice.
TEST_F(SettingsViewAgentTest, WithoutTheBridgeTheSectionSaysTheHelperIsMissing)
{
    makeService(openAudit(), stateFolder.filePath(QStringLiteral("no-such-bridge")));
    showSheet();
    ASSERT_NO_FATAL_FAILURE(switchOn()); // access still works
    EXPECT_TRUE(shown("agentBridgeMissing"));
    EXPECT_EQ(part<QLabel>("agentBridgeMissing")->text(),
              "The bridge helper isn\u2019t bundled in this build.");
    // Set-up texts would name a program that is not there, so the fields are left out altogether.
    EXPECT_TRUE(
        part<QWidget>("agentConnection")->findChildren<QWidget*>(QStringLiteral("connectField")).isEmpty());
}

// /dev/null is a device and not a folder, so no log can be created beneath it and the service has
// no history.
TEST_F(SettingsViewAgentTest, WithoutAHistoryTheSwitchIsLockedAndSaysWhy)
{
    // The application's own constructor over the endpoint of a run without a state folder.
    service = std::make_unique<TarvoMCPService>(*state, quaro::MCPLocalEndpointPaths("/dev/null"));
    SettingsView& sheet = showSheet();
    EXPECT_FALSE(sheet.agentAccessToggle()->isEnabled());
    EXPECT_TRUE(shown("agentAccessReason"));
    EXPECT_EQ(sheet.agentAccessToggle()->toolTip(), part<QLabel>("agentAccessReason")->text());
    EXPECT_FALSE(shown("agentWarning")); // there is no history that remains available
    EXPECT_EQ(placeholder(), "Activity history unavailable.");
    EXPECT_FALSE(sheet.agentExportButton()->isEnabled());
}

// The log opens and can be read, but it refuses new entries, so the service cannot record its own
// start and does not stay on.
TEST_F(SettingsViewAgentTest, AnUnwritableHistoryWarnsAndLocksTheSwitchOff)
{
    std::shared_ptr<quaro::AuditLog> audit = openAudit();
    ASSERT_TRUE(audit);
    ASSERT_TRUE(audit->record(quaro::AuditLog::SystemEvent::connectionOpened, 1000.0));
    // Fails the way a POSIX write does, with -1 and errno set. It is installed after the record
    // above, which still has to succeed.
    audit->setStorageWriteCallForTesting([](int, const void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    makeService(audit, bridge);
    SettingsView& sheet = showSheet();
    sheet.agentAccessToggle()->click();
    ASSERT_TRUE(waitUntil([&] { return shown("agentWarning"); }, deadlineMs));
    // The warning may appear before the transition is over; the switch is read only once its state
    // is final.
    waitForTransition();
    EXPECT_FALSE(sheet.agentAccessToggle()->isChecked());
    EXPECT_FALSE(sheet.agentAccessToggle()->isEnabled());
    EXPECT_EQ(part<QWidget>("agentWarning")->accessibleName(),
              "Agent activity history remains available, but the AI agent service is unavailable.");
    // The warning gives the explanation here; the reason line belongs to the case without a
    // history.
    EXPECT_FALSE(shown("agentAccessReason"));
    EXPECT_FALSE(shown("agentConnection"));
    EXPECT_EQ(activityTitles(), QStringList{"Agent connection opened"}); // the history is still shown
    EXPECT_TRUE(sheet.agentExportButton()->isEnabled());
}

// Records 25 entries, of which 20 are shown: "rate" and the 19 tools from tool23 down to tool5.
TEST_F(SettingsViewAgentTest, TheListHoldsTheNewestTwentyAndEachRowItsTexts)
{
    std::shared_ptr<quaro::AuditLog> audit = openAudit();
    ASSERT_TRUE(audit);
    // Times rise by one with each record, so order by time and order of recording agree.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(audit->record(quaro::AuditLog::Entry(1000.0 + i, "tool" + std::to_string(i),
                                                         quaro::ToolTier::write,
                                                         quaro::AuditLog::Phase::completed, "")));
    const std::string longDetail(600, 'x');
    ASSERT_TRUE(
        audit->record(quaro::AuditLog::Entry(2000.0, "rate", quaro::ToolTier::write,
                                             quaro::AuditLog::Phase::requested, "ids: a, b " + longDetail)));
    makeService(audit, bridge);
    showSheet();
    ASSERT_TRUE(waitUntil([&] { return activityTitles().size() == 20; }, deadlineMs));
    const QStringList titles = activityTitles();
    EXPECT_EQ(titles.first(), "rate");
    EXPECT_EQ(titles[1], "tool23");
    EXPECT_EQ(titles.last(), "tool5");

    const QList<QWidget*> rows =
        part<QWidget>("agentActivity")->findChildren<QWidget*>(QStringLiteral("activityRow"));
    // Newest first: row 0 is "rate" with its long detail, row 1 is tool23, whose empty detail must
    // produce no label at all.
    QWidget* withDetail = rows.first();
    QWidget* withoutDetail = rows[1];
    EXPECT_EQ(withDetail->findChild<QLabel*>(QStringLiteral("activityPhase"))->text(), "Requested");
    auto* detail = withDetail->findChild<QLabel*>(QStringLiteral("activityDetail"));
    ASSERT_TRUE(detail);
    // Checks the height limit, not the painted text, so it holds without the sheet being shown.
    EXPECT_LE(detail->maximumHeight(), 2 * detail->fontMetrics().lineSpacing());
    EXPECT_FALSE(withoutDetail->findChild<QLabel*>(QStringLiteral("activityDetail")));
    EXPECT_TRUE(withoutDetail->findChild<QLabel*>(QStringLiteral("activityTime")));
    EXPECT_EQ(withoutDetail->accessibleName(), "Agent activity: tool23");
    EXPECT_TRUE(withoutDetail->accessibleDescription().startsWith(QStringLiteral("Complete. Time: ")));
}

TEST_F(SettingsViewAgentTest, ExportWritesTheHistoryAndSaysHowItWent)
{
    std::shared_ptr<quaro::AuditLog> audit = openAudit();
    ASSERT_TRUE(audit);
    ASSERT_TRUE(audit->record(quaro::AuditLog::SystemEvent::consentEnabled, 1000.0));
    makeService(audit, bridge);
    SettingsView& sheet = showSheet();
    std::optional<QString> choice;
    // The lambda captures choice by reference, so the test changes the answer between clicks; an
    // empty optional means that the user cancelled.
    sheet.setExportFileChooser([&](QWidget*) { return choice; });

    const QString target = stateFolder.filePath(QStringLiteral("Tarvo-agent-activity.json"));
    choice = target;
    sheet.agentExportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.auditExportMessage().has_value(); }, deadlineMs));
    EXPECT_EQ(*sheet.auditExportMessage(), "Agent activity exported.");
    EXPECT_TRUE(shown("agentExportResult"));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file holds the event's code, not the title that the list shows for it.
    EXPECT_TRUE(written.readAll().contains("consent:enabled"));

    // A cancelled panel leaves the last result in place.
    choice.reset();
    // Cancelling starts no export, so the message is compared without waiting.
    sheet.agentExportButton()->click();
    EXPECT_EQ(*sheet.auditExportMessage(), "Agent activity exported.");

    // A place that cannot be written.
    choice = stateFolder.filePath(QStringLiteral("missing/folder/activity.json"));
    sheet.agentExportButton()->click();
    EXPECT_FALSE(sheet.auditExportMessage().has_value()); // cleared while the export runs
    ASSERT_TRUE(waitUntil([&] { return sheet.auditExportMessage().has_value(); }, deadlineMs));
    EXPECT_EQ(*sheet.auditExportMessage(), "Couldn\u2019t export agent activity.");
    EXPECT_EQ(part<QLabel>("agentExportResult")->accessibleName(), "Couldn\u2019t export agent activity.");
}

// The sheet scrolled to the section as the user sees it, saved when TARVO_GRAB_DIR names a folder.
TEST_F(SettingsViewAgentTest, TheSheetRendersScrolledToTheSection)
{
    std::shared_ptr<quaro::AuditLog> audit = openAudit();
    ASSERT_TRUE(audit);
    ASSERT_TRUE(
        audit->record(quaro::AuditLog::Entry(1000.0, "rate", quaro::ToolTier::write,
                                             quaro::AuditLog::Phase::completed, "3 photos rated 4 stars")));
    makeService(audit, bridge);
    SettingsView& sheet = showSheet();
    ASSERT_NO_FATAL_FAILURE(switchOn());
    // Shown for real, since the picture needs a laid-out window.
    sheet.show();
    auto* scroll = sheet.findChild<QScrollArea*>();
    // Lets the layout run first; until then the scroll bar's maximum may not cover the whole
    // content.
    QCoreApplication::processEvents();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QImage shot = test::grabWidget(sheet, QStringLiteral("settings-agent"));
    // The picture is measured in device pixels: a sheet of 440 by 620 gives 880 by 1240 at a ratio
    // of 2.
    EXPECT_EQ(shot.size(),
              QSize(SettingsView::sheetWidth, SettingsView::sheetHeight) * shot.devicePixelRatio());
}

} // namespace
} // namespace tarvo
