// The application quits while its AI agent (the official SDK client through the real bridge) has
// exports waiting for the user's answer: by the quit key pressed in the alert, in the window under
// it or in the settings sheet opened over it, or by a termination signal. The application object,
// its window and its agent service are the program's own, and the quit runs as the program's
// does: its event loop ends, it finishes what must be finished, and the process would end right
// after. By then every waiting call has had its refusal sent and its verdict written to the
// audit log, and the agent reads each refusal rather than a closed connection.

#include "MCPTestSupport.h"

#include "App/QuitSignals.h"
#include "App/TarvoApp.h"
#include "App/TarvoScene.h"
#include "State/SettingsController.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace tarvo {
namespace {

using test::Agent;
using test::JSON;
using test::pressShortcut;
using test::runUntilQuit;
using test::waitUntil;

enum class Quit { keyInTheAlert, keyInTheWindow, keyInTheSettingsSheet, terminationSignal };

struct Case {
    const char* name;
    std::size_t calls;
    Quit quit;
};

class QuitWithAgentWaiting : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QStringLiteral("/Shoot");
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 3; ++i)
            test::writeFile(
                folder + QStringLiteral("/%1.jpg").arg(i),
                test::encodeJpeg(test::texturedImage(QSize(96, 64), static_cast<quint32>(i + 1)), 80));
        // The audit log is the state folder's, which the cases before this one wrote to as well.
        since = quaro::AuditLogEntry::referenceSeconds(std::chrono::system_clock::now());
        app = std::make_unique<TarvoApp>(TarvoApp::resolveStateFolder(), QList<QUrl>{});
        scene = std::make_unique<TarvoScene>(*app);
        scene->show();
        app->appState().open(folder);
        ASSERT_TRUE(waitUntil([&] { return !app->appState().isScanning() && app->appState().folder(); },
                              test::slowMs));
        // What the settings' switches do.
        app->mcp().setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return app->mcp().consent().enabled(); }, test::slowMs));
        agent = std::make_unique<Agent>(app->mcp().endpointPaths().handshakePath());
        ASSERT_TRUE(agent->ready.is_object()) << "the agent did not connect";
        ASSERT_TRUE(
            waitUntil([&] { return app->mcp().consent().currentConnectionID().has_value(); }, test::slowMs));
        app->mcp().consent().setAllowWrites(true);
    }
    void TearDown() override
    {
        agent.reset();
        SettingsController::shared().setIsOpen(false);
        scene.reset();
        app.reset();
    }

    std::vector<std::string> exportSteps() const
    {
        std::vector<std::string> steps;
        for (const quaro::AuditLogEntry& entry : app->mcp().audit()->recent(1000))
            if (entry.tool() == "export_xmp" && entry.at() >= since)
                steps.push_back(std::string(quaro::toString(entry.phase())) +
                                (entry.reason() ? " " + *entry.reason() : std::string()));
        return steps;
    }
    // What the program does once its loop has ended; the process would end right after this.
    void finishAsTheProgramDoes()
    {
        app->finishBeforeProcessEnd(std::chrono::steady_clock::now() + std::chrono::seconds(1),
                                    std::chrono::seconds(10), std::chrono::seconds(2));
    }
    static QMessageBox* shownAlert() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

    QTemporaryDir dir;
    QString folder;
    double since = 0;
    std::unique_ptr<TarvoApp> app;
    std::unique_ptr<TarvoScene> scene;
    std::unique_ptr<Agent> agent;
};

TEST_P(QuitWithAgentWaiting, EveryWaitingCallHearsItsRefusalAndHasItsVerdictBeforeTheProcessEnds)
{
    const Case c = GetParam();
    // The program's own handling of a termination signal.
    QuitSignals signals;
    QObject::connect(&signals, &QuitSignals::quitRequested, qApp, &QuitSignals::quitApplication,
                     Qt::QueuedConnection);

    for (std::size_t i = 0; i < c.calls; ++i)
        agent->start("export_xmp");
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> steps = exportSteps();
            return std::size_t(std::count(steps.begin(), steps.end(), "requested")) == c.calls &&
                   shownAlert() != nullptr;
        },
        test::slowMs));
    QMessageBox* box = shownAlert();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

    switch (c.quit) {
    case Quit::keyInTheAlert:
        pressShortcut(box->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        break;
    case Quit::keyInTheWindow:
        // The window under the alert has the keyboard, as a click on the grid gives it.
        scene->window().activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &scene->window(); }, 10'000));
        pressShortcut(scene->window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        break;
    case Quit::keyInTheSettingsSheet: {
        QTest::keyClick(box->windowHandle(), Qt::Key_Comma);
        RootView& root = *scene->window().findChild<RootView*>();
        ASSERT_TRUE(waitUntil([&] { return root.sheet(RootView::Sheet::settings) != nullptr; }, 10'000));
        QDialog* sheet = root.sheet(RootView::Sheet::settings);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }, 10'000))
            << "the settings sheet over the alert did not take the keyboard";
        pressShortcut(sheet->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        break;
    }
    case Quit::terminationSignal:
        ::kill(::getpid(), SIGTERM);
        break;
    }
    ASSERT_EQ(runUntilQuit(), 0) << "the quit did nothing while the alert was up";
    finishAsTheProgramDoes();
    // Access is off and its session over: the connection closed after the verdicts.
    EXPECT_FALSE(app->mcp().isRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app->mcp().endpointPaths().handshakePath())));
    const std::vector<quaro::AuditLogEntry> entries = app->mcp().audit()->recent(1000);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().reason(), std::optional<std::string>("consent:disabled"));
    const std::vector<std::string> steps = exportSteps();
    EXPECT_EQ(std::size_t(std::count(steps.begin(), steps.end(), "requested")), c.calls);
    EXPECT_EQ(std::size_t(std::count(steps.begin(), steps.end(), "denied consent:destructive")), c.calls)
        << "a waiting call has no verdict on record";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "allowed"), 0);

    // What the agent read before the connection closed: each call's refusal.
    for (std::size_t i = 0; i < c.calls; ++i) {
        SCOPED_TRACE(i);
        const JSON answer = agent->next(30'000).value("late", JSON());
        EXPECT_EQ(answer.value("isError", false), true) << answer.dump();
        EXPECT_EQ(answer.contains("content") ? answer["content"][0].value("text", "") : "",
                  "Not permitted: destructive-tier tools are not enabled for this session.")
            << answer.dump();
    }
}

TEST_F(QuitWithAgentWaiting, TheQuitKeyQuitsFromTheSettingsSheetWithNoAlertUp)
{
    SettingsController::shared().setIsOpen(true);
    RootView& root = *scene->window().findChild<RootView*>();
    ASSERT_TRUE(waitUntil([&] { return root.sheet(RootView::Sheet::settings) != nullptr; }, 10'000));
    QDialog* sheet = root.sheet(RootView::Sheet::settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    pressShortcut(sheet->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(runUntilQuit(), 0) << "the quit key did nothing in the settings sheet";
    finishAsTheProgramDoes();
    EXPECT_FALSE(app->mcp().isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Quits, QuitWithAgentWaiting,
    ::testing::Values(Case{"FiveByTheKeyInTheAlert", 5, Quit::keyInTheAlert},
                      Case{"FiftyByTheKeyInTheAlert", 50, Quit::keyInTheAlert},
                      Case{"FiveByATerminationSignal", 5, Quit::terminationSignal},
                      Case{"FiftyByATerminationSignal", 50, Quit::terminationSignal},
                      Case{"FiftyByTheKeyInTheWindowUnderTheAlert", 50, Quit::keyInTheWindow},
                      Case{"FiftyByTheKeyInTheSettingsSheetOverTheAlert", 50, Quit::keyInTheSettingsSheet}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo
