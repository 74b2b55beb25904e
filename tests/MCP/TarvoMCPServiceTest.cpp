// The MCP service's own work: turning access on and off (also in quick succession), what it
// records in the audit log, when it refuses to start, the activity it publishes, and the two
// set-up texts it writes for MCP clients.

#include "MCPTestSupport.h"

#include "QuaroMCP/MCPLocalServerSession.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>

namespace tarvo {
namespace {

using test::waitUntil;

// Fixture for switching a real service on and off. A test builds the service itself, with its own
// session starter if it needs one, and calls settle() after setEnabled() before checking the
// outcome, because the switch returns before the start or stop is complete.
class ServiceLifecycle : public ::testing::Test {
public:
    void makeService(TarvoMCPService::SessionStarter starter = TarvoMCPService::defaultSessionStarter())
    {
        service = test::makeService(*shoot.state, shoot.path(QStringLiteral("state")), std::nullopt,
                                    [this, starter](auto host, const quaro::MCPLocalEndpointPaths& paths) {
                                        // Counted before the starter runs, so an attempt that
                                        // throws is counted too.
                                        ++starts;
                                        return starter(std::move(host), paths);
                                    });
    }
    void settle()
    {
        // The future is fetched after the toggles, so it stands for the transition they have led
        // to.
        QFuture<void> transition = service->waitForLifecycleTransition();
        ASSERT_TRUE(waitUntil([&] { return transition.isFinished(); }, test::slowMs));
    }
    bool exists(const std::string& path) const { return QFileInfo::exists(QString::fromStdString(path)); }
    bool socketAndHandshake() const
    {
        // True only when both files exist. False can still mean that one of them is left, which is
        // why a test of complete removal checks them one by one.
        return exists(service->endpointPaths().socketPath()) &&
               exists(service->endpointPaths().handshakePath());
    }
    // The system events the log holds, oldest first.
    std::vector<std::string> events() const
    {
        // A refused tool call can carry a reason with the same prefix, such as
        // consent:destructive. The tests of this fixture make no agent calls, so what is left is
        // the switching on and off.
        std::vector<std::string> reasons;
        for (const quaro::AuditLogEntry& entry : service->audit()->recent(100))
            if (entry.reason() && entry.reason()->starts_with("consent:"))
                reasons.push_back(*entry.reason());
        return reasons;
    }

    // Declared before the service, which works on its state and must be destroyed first.
    test::Shoot shoot{0};
    std::unique_ptr<TarvoMCPService> service;
    // Atomic, so the count holds whichever thread the service runs the starter on.
    std::atomic<int> starts = 0;
};

TEST_F(ServiceLifecycle, OnCreatesTheEndpointAndRecordsItOffRemovesItAndRecordsThat)
{
    makeService();
    EXPECT_TRUE(service->auditHistoryAvailable());
    EXPECT_FALSE(service->consent().enabled());

    service->setEnabled(true);
    // The switch shows on only once the start is complete.
    EXPECT_FALSE(service->consent().enabled());
    settle();
    EXPECT_TRUE(service->consent().enabled());
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(service->consent().connection(), quaro::ConsentState::Connection::listening());
    EXPECT_TRUE(socketAndHandshake());
    EXPECT_EQ(events(), std::vector<std::string>{"consent:enabled"});
    // The published list is waited for separately: an entry may be in the log before the list
    // shows it.
    ASSERT_TRUE(waitUntil([&] { return !service->recentAgentActivity().empty(); }));
    EXPECT_EQ(service->recentAgentActivity().front().reason(), "consent:enabled");

    // Turning it on again while it runs starts and records nothing.
    service->setEnabled(true);
    settle();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(events().size(), 1u);

    service->setEnabled(false);
    EXPECT_FALSE(service->consent().enabled()); // at once, before the stop has run
    settle();
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(exists(service->endpointPaths().socketPath()));
    EXPECT_FALSE(exists(service->endpointPaths().handshakePath()));
    EXPECT_EQ(events(), (std::vector<std::string>{"consent:enabled", "consent:disabled"}));

    // Off while off records nothing more.
    service->setEnabled(false);
    settle();
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(ServiceLifecycle, QuickTogglesEndInTheLastWishWithNeverTwoSessions)
{
    // The expected state is the last toggle's. The first false of the second case changes nothing,
    // since a new service is off.
    struct Case {
        std::vector<bool> toggles;
        bool running;
    };
    for (const Case& c : {Case{{true, false, true}, true}, Case{{false, true, false}, false},
                          Case{{true, false, true, false, true}, true}}) {
        SCOPED_TRACE(c.toggles.size());
        makeService();
        // There is no settle() between the toggles, so a new wish can arrive while an earlier
        // start or stop is still under way.
        for (const bool on : c.toggles)
            service->setEnabled(on);
        settle();
        EXPECT_EQ(service->isRunning(), c.running);
        EXPECT_EQ(service->consent().enabled(), c.running);
        EXPECT_EQ(socketAndHandshake(), c.running);
        // A second session would find the first one's lock and fail; the log alternates, so no
        // session ever started while another was up.
        const std::vector<std::string> recorded = events();
        for (std::size_t i = 0; i < recorded.size(); ++i)
            EXPECT_EQ(recorded[i], i % 2 == 0 ? "consent:enabled" : "consent:disabled");
        // An alternating log that begins with enabled has an odd length exactly when it ends with
        // enabled. For on, off, on, both a single entry and all three pass, so skipped
        // intermediate steps are allowed.
        EXPECT_EQ(recorded.size() % 2 == 1, c.running);
        // The cases share one state folder and so one log. Ending with access off leaves an even
        // number of entries, which the alternation and parity checks of the next case rely on.
        service->setEnabled(false);
        settle();
        // Destroyed before the next round, because makeService() builds the new service before it
        // replaces the old one, and two would then share the folder.
        service.reset();
    }
}

TEST_F(ServiceLifecycle, WithoutAStateFolderThereIsNoHistoryAndAccessCannotStart)
{
    // /dev/null is not a directory, so nothing can be created beneath it and the audit log has
    // nowhere to live.
    service = std::make_unique<TarvoMCPService>(*shoot.state, quaro::MCPLocalEndpointPaths("/dev/null"));
    EXPECT_FALSE(service->auditHistoryAvailable());
    EXPECT_FALSE(service->auditWriteHealthy());
    EXPECT_TRUE(service->recentAgentActivity().empty());
    service->setEnabled(true);
    settle();
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_FALSE(service->isRunning());

    // The export still finishes, with false as its result, and leaves no file behind.
    QFuture<bool> exported = service->exportAudit(shoot.path(QStringLiteral("activity.json")));
    ASSERT_TRUE(waitUntil([&] { return exported.isFinished(); }));
    EXPECT_FALSE(exported.result());
    EXPECT_FALSE(QFileInfo::exists(shoot.path(QStringLiteral("activity.json"))));
}

TEST_F(ServiceLifecycle, AFailedAuditWriteStopsTheStartAndLocksAccessOffWhileHistoryStaysVisible)
{
    makeService();
    service->setEnabled(true);
    settle();
    service->setEnabled(false);
    settle();
    ASSERT_EQ(events().size(), 2u);

    // Behaves like a POSIX write() that fails: -1 with errno set. It is installed after one
    // complete on and off, so that there are two entries of history to keep showing.
    service->audit()->setStorageWriteCallForTesting([](int, const void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    // Watching begins before the failing start, so the single change from healthy to unhealthy is
    // counted.
    QSignalSpy healthChanges(service.get(), &TarvoMCPService::auditWriteHealthyChanged);
    service->setEnabled(true);
    settle();
    EXPECT_FALSE(service->auditWriteHealthy());
    EXPECT_EQ(healthChanges.count(), 1);
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_FALSE(exists(service->endpointPaths().socketPath())); // the new session was stopped again
    EXPECT_EQ(service->recentAgentActivity().size(), 2u);

    // For the rest of the process: the next start fails before any session is made.
    const int before = starts;
    service->setEnabled(true);
    settle();
    // The failed start above did reach the starter. This one must not, so the count stays where it
    // was.
    EXPECT_EQ(starts, before);
    EXPECT_FALSE(service->consent().enabled());
}

TEST_F(ServiceLifecycle, AnEndpointThatCannotStartLeavesAccessOffAndTheNextToggleTriesAgain)
{
    // The starter holds this flag by reference, so the same service can fail first and succeed
    // later.
    std::atomic<bool> fail = true;
    makeService([&fail](auto host, const quaro::MCPLocalEndpointPaths& paths) {
        if (fail)
            throw std::runtime_error("socket refused");
        return quaro::MCPLocalServerSession::start(std::move(host), paths);
    });
    service->setEnabled(true);
    settle();
    EXPECT_FALSE(service->consent().enabled());
    // A start that failed at the endpoint records nothing. Unlike a failed audit write, it does
    // not lock access off, as the second attempt shows.
    EXPECT_TRUE(events().empty());

    fail = false;
    service->setEnabled(true);
    settle();
    EXPECT_TRUE(service->consent().enabled());
}

TEST_F(ServiceLifecycle, TheActivityListHoldsTheNewestTwentyNewestFirst)
{
    makeService();
    // The loop number serves as the entry's time, so the entries run from 0 to 24 and their order
    // can be read from at().
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(service->audit()
                        ->record(quaro::AuditLogEntry(i, "list_shoot", quaro::ToolTier::read,
                                                      quaro::AuditLogEntry::Phase::completed,
                                                      "args:" + std::to_string(i)))
                        .has_value());
    // Waiting for entry 24 at the front makes sure the list has caught up with the last record
    // before its size is checked.
    ASSERT_TRUE(waitUntil([&] {
        return !service->recentAgentActivity().empty() && service->recentAgentActivity().front().at() == 24;
    }));
    ASSERT_EQ(service->recentAgentActivity().size(), 20u);
    // Twenty entries counted down from 24 end at 5; entries 0 to 4 have dropped out.
    EXPECT_EQ(service->recentAgentActivity().back().at(), 5);
}

TEST(ServiceVersion, AGivenVersionIsTrimmedAndOnlyADevelopmentBuildHasAFallback)
{
    struct Case {
        std::optional<std::string> given;
        bool bundle;
        std::optional<std::string> announced;
    };
    // A version of nothing but whitespace counts as none. Within a bundle that gives no version at
    // all, and the development fallback appears only outside one.
    for (const Case& c :
         {Case{"1.4.0", true, "1.4.0"}, Case{" \n1.4.0\t\n", true, "1.4.0"}, Case{" \n ", true, std::nullopt},
          Case{std::nullopt, true, std::nullopt}, Case{std::nullopt, false, "0.0.0-dev"}}) {
        SCOPED_TRACE(c.given.value_or("none"));
        EXPECT_EQ(TarvoMCPService::resolvedServerVersion(c.given, c.bundle), c.announced);
    }
}

TEST(ServiceSetUpTexts, ThePathsSurviveTheShellAndTheJSONReader)
{
    // Both paths contain an apostrophe, the one character that cannot stand inside a single-quoted
    // shell string.
    const QString bridge = QStringLiteral("/Apps/Quaro's/quaro-mcp-bridge");
    const QString handshake = QStringLiteral("/home/o'neil/state/mcp-handshake.json");
    const QString command = TarvoMCPService::claudeCodeCommand(bridge, handshake);
    const QString prefix = QStringLiteral("claude mcp add tarvo -- ");
    ASSERT_TRUE(command.startsWith(prefix));
    // The quoting closes the string, adds an escaped apostrophe and opens the string again.
    EXPECT_TRUE(command.contains(QStringLiteral("'/Apps/Quaro'\\''s/quaro-mcp-bridge'")));

    // A POSIX shell reads both arguments back as the same two paths.
    QProcess shell;
    // With the prefix cut off, only the two quoted paths are left as arguments. printf repeats its
    // format for each argument, so a path split in two would show up as an extra line.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + command.mid(prefix.size())});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), bridge + u'\n' + handshake + u'\n');

    const QString snippet = TarvoMCPService::configSnippet(bridge, handshake);
    EXPECT_EQ(snippet.count(u'\n'), 4);
    EXPECT_FALSE(snippet.endsWith(u'\n'));
    // The snippet writes each slash of the path as \/, which JSON allows. The parse below reads it
    // back as a plain slash.
    EXPECT_TRUE(snippet.contains(QStringLiteral("\\/Apps\\/Quaro's\\/quaro-mcp-bridge")));
    const test::JSON config = test::JSON::parse(snippet.toStdString(), nullptr, false);
    EXPECT_EQ(config["mcpServers"]["tarvo"]["command"], bridge.toStdString());
    EXPECT_EQ(config["mcpServers"]["tarvo"]["args"], test::JSON::array({handshake.toStdString()}));
}

TEST(ServiceSetUpTexts, WithoutTheBridgeProgramThereAreNone)
{
    test::Shoot shoot(0);
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("quaro-mcp-bridge"));
    ASSERT_TRUE(test::writeFile(notExecutable, "#!/bin/sh\n"));
    // A file that exists but cannot be executed counts as missing, just like a path with nothing
    // there.
    for (const QString& bridge : {notExecutable, dir.filePath(QStringLiteral("missing"))}) {
        auto service = test::makeService(*shoot.state, dir.filePath(QStringLiteral("state")), bridge);
        EXPECT_TRUE(service->bridgeMissing());
        EXPECT_EQ(service->claudeCodeCommand(), std::nullopt);
        EXPECT_EQ(service->configSnippet(), std::nullopt);
    }
    auto present = test::makeService(*shoot.state, dir.filePath(QStringLiteral("state")),
                                     QStringLiteral(TARVO_BRIDGE_EXECUTABLE));
    ASSERT_TRUE(present->claudeCodeCommand().has_value());
    // The handshake path is the last argument. Comparing it within plain quotes works as long as
    // the temporary folder's path has no apostrophe.
    EXPECT_TRUE(present->claudeCodeCommand()->endsWith(
        QStringLiteral("'") + QString::fromStdString(present->endpointPaths().handshakePath()) + u'\''));
}

} // namespace
} // namespace tarvo
