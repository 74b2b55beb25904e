// Decisions from the keyboard while another program holds the catalogue locked: the window keeps
// answering, every decision lands once the lock goes, and one still unwritten at quit is named in
// the system log.

#include "KeyboardInTheAppSupport.h"

#include "MCP/TarvoMCPAdapter.h"
#include "Platform/SystemLog.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <future>
#include <mutex>

namespace tarvo {
namespace {

using test::waitUntil;

class KeyboardWhileTheCatalogueIsLocked : public test::KeyboardInTheApp {
public:
    // Decisions from the keyboard and from an assistant's tool while another program holds the
    // catalogue locked for `hold`: the window answers all along, the assistant's answer waits for
    // the disk, and afterwards every decision is in the catalogue, the last of each photo.
    void decideWhileTheCatalogueIsLocked(std::chrono::milliseconds hold)
    {
        test::CatalogueLock lock(app->stateFolder().production->databaseURL());
        if (lock.unavailable())
            GTEST_SKIP() << lock.unavailable()->toStdString();
        QElapsedTimer held;
        held.start();
        // The longest the GUI thread went without serving its timers.
        qint64 longestGapMs = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout,
                         [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
        ticks.start(50);

        press('3');
        press(Qt::Key_Right);
        press('p');
        press(Qt::Key_Left);
        press('1'); // the first photo's last word
        TarvoMCPAdapter assistant(state());
        const quaro::MCPObject arguments{{"id", {id(2).toStdString()}}, {"rating", 4}};
        std::future<quaro::MCPToolCallOutcome> answer = std::async(std::launch::async, [&] {
            return assistant.executePreparedToolCall("rate", assistant.prepareToolCall("rate", arguments));
        });
        state().navigation().select(id(3));
        // More decisions keep coming while the lock lasts; each shows at once.
        int rating = 0;
        while (held.elapsed() < hold.count()) {
            rating = rating % 5 + 1;
            press(static_cast<char>('0' + rating));
            EXPECT_EQ(live(id(3)).rating, rating);
            QTest::qWait(250);
        }
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the assistant heard back before its decision was on disk";
        EXPECT_TRUE(state().persistenceWriteFailed());
        EXPECT_EQ(root().banner().kind, RootBannerChoice::Kind::writeFailed);
        lock.release();

        ASSERT_TRUE(
            waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      test::keyboardWaitMs));
        const quaro::MCPToolCallOutcome outcome = answer.get();
        EXPECT_EQ(outcome.status, quaro::MCPToolCallOutcome::Status::success);
        const QHash<QString, Asset> rows = stored();
        EXPECT_EQ(rows.value(id(0)).rating, 1);
        EXPECT_EQ(rows.value(id(1)).pick, Pick::pick);
        EXPECT_EQ(rows.value(id(2)).rating, 4);
        EXPECT_EQ(rows.value(id(3)).rating, rating);
        EXPECT_EQ(live(id(2)).rating, 4);
        EXPECT_LT(longestGapMs, 2000) << "the window stopped answering while the catalogue was locked";
        EXPECT_EQ(root().banner().kind, RootBannerChoice::Kind::writeFailed) << "the banner stays up";
    }
};

TEST_F(KeyboardWhileTheCatalogueIsLocked,
       DecisionsMadeWhileAnotherProgramLocksTheCatalogueForFourSecondsAllLand)
{
    decideWhileTheCatalogueIsLocked(std::chrono::seconds(4));
}

TEST_F(KeyboardWhileTheCatalogueIsLocked,
       DecisionsMadeWhileAnotherProgramLocksTheCatalogueForTwentyFiveSecondsAllLand)
{
    decideWhileTheCatalogueIsLocked(std::chrono::seconds(25));
}

TEST_F(KeyboardWhileTheCatalogueIsLocked,
       AQuitWhileTheCatalogueStaysLockedNamesTheUnwrittenDecisionInTheSystemLog)
{
    std::mutex logLock;
    QStringList logged;
    SystemLog::setObserverForTesting([&](const QString& category, const QString& message) {
        std::lock_guard guard(logLock);
        logged << category + QStringLiteral(": ") + message;
    });
    {
        test::CatalogueLock lock(app->stateFolder().production->databaseURL());
        if (lock.unavailable()) {
            SystemLog::setObserverForTesting({});
            GTEST_SKIP() << lock.unavailable()->toStdString();
        }
        press('2');
        press('8');
        EXPECT_FALSE(app->drainBeforeQuit(std::chrono::seconds(2)));
    }
    SystemLog::setObserverForTesting({});
    const QString line = QStringLiteral("persistence: setCulling(") + id(0) +
                         QStringLiteral(") failed \u2014 the decision did not reach disk: ");
    const QString named = QStringLiteral("; still unsaved when the application ended: rating 2, label Green, "
                                         "flag none");
    const qsizetype unsaved = std::count_if(logged.cbegin(), logged.cend(), [&](const QString& entry) {
        return entry.startsWith(line) && entry.endsWith(named);
    });
    EXPECT_EQ(unsaved, 1) << logged.join(u'\n').toStdString();
    // Said to the user as well, with the catalogue it did not reach.
    EXPECT_TRUE(logged.contains(QStringLiteral("persistence: quit: 1 decision did not reach the catalogue ") +
                                app->stateFolder().production->databaseURL() +
                                QStringLiteral(" in time (the disk did not answer, or another program kept "
                                               "the catalogue locked), so it is not saved; the system log "
                                               "names each")))
        << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.last().startsWith(QStringLiteral("persistence: quit failed \u2014 ")))
        << logged.join(u'\n').toStdString();
}

} // namespace
} // namespace tarvo
