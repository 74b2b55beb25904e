// The built application in a real window (under Xvfb, driven by xdotool) on a shoot that lies on
// a FUSE mount whose daemon is stopped: the culling keeps reaching the catalogue, and quitting,
// by a termination signal or by Ctrl+Q, ends the process within two seconds whatever waits on the
// mount, a loupe decode or an export, with the ratings typed before on disk. A launch while the
// first instance quits opens a window of its own.

#include "RAW/DngShoot.h"
#include "support/CatalogueReads.h"
#include "support/HungMount.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::integrityOf;
using test::waitUntil;

constexpr int photoCount = 20;
// How long the process may take to end after the quit request.
constexpr int quitCeilingMs = 2000;

class HungShareProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = test::TestDisplay::unavailable())
            GTEST_SKIP() << missing->toStdString();
        ASSERT_TRUE(home.isValid() && source.isValid());
        test::DngShootSpec spec;
        spec.count = photoCount;
        spec.size = {1200, 800};
        spec.previewBytes = 120'000;
        ASSERT_TRUE(test::writeDngShoot(source.path(), spec));
        share = std::make_unique<test::HungMount>(source.path());
        if (share->unavailable())
            GTEST_SKIP() << share->unavailable()->toStdString();
        ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
    }
    void TearDown() override
    {
        if (share)
            share->resume();
        for (QProcess* process : {&app, &second})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30'000);
            }
    }

    void launch(QProcess& process, bool openShare)
    {
        ASSERT_TRUE(display.launch(
            process, QStringLiteral(TARVO_EXECUTABLE),
            display.appEnvironment(home.path(), openShare ? std::optional(share->path()) : std::nullopt)));
    }
    QString catalogue() const { return home.filePath(QStringLiteral("data/Tarvo/cull.sqlite")); }

    QByteArray xdotool(const QStringList& arguments) const { return display.xdotool(arguments); }
    QByteArray windowOf(const QProcess& process) const { return display.windowOf(process); }
    void type(const QByteArray& window, const QStringList& keys) const { display.type(window, keys); }
    bool ratedOnDisk(int rating, int timeoutMs = 10'000) const
    {
        const QByteArray sql =
            "SELECT COUNT(*) FROM assets WHERE rating = " + QByteArray::number(rating) + ";";
        return waitUntil([&] { return catalogueNumber(catalogue(), sql).value_or(0) >= 1; }, timeoutMs);
    }

    // Opens the shoot on the healthy share, waits until every photo is indexed, then rates the
    // photo the loupe shows first 3.
    void openIndexAndRate()
    {
        launch(app, true);
        window = windowOf(app);
        ASSERT_FALSE(window.isEmpty()) << "no window";
        ASSERT_EQ(app.state(), QProcess::Running);
        ASSERT_TRUE(waitUntil(
            [&] {
                return catalogueNumber(catalogue(), "SELECT COUNT(*) FROM assets WHERE status = 'ready' AND "
                                                    "has_preview = 1;")
                           .value_or(0) == photoCount;
            },
            120'000))
            << "the shoot was not indexed";
        type(window, {QStringLiteral("Return"), QStringLiteral("3")});
        ASSERT_TRUE(ratedOnDisk(3));
    }

    // After openIndexAndRate: the share hangs, the loupe steps on to the next photo, which comes
    // from the cache while its full-size decode waits on the share, and that photo is rated 4.
    void hangWithALoupeDecodeWaiting()
    {
        ASSERT_NO_FATAL_FAILURE(openIndexAndRate());
        ASSERT_TRUE(share->hang());
        type(window, {QStringLiteral("Right")});
        ASSERT_TRUE(test::waitForFuseWaiters(app.processId())) << "nothing waits on the share";
        type(window, {QStringLiteral("4")});
        ASSERT_TRUE(ratedOnDisk(4)) << "culling stopped with the share";
    }

    // Sends the quit request and answers how long the process took to end (-1: it did not within
    // a minute).
    qint64 quitAndTime(const std::function<void()>& request)
    {
        QElapsedTimer clock;
        clock.start();
        request();
        if (!app.waitForFinished(60'000))
            return -1;
        return clock.elapsed();
    }

    QTemporaryDir home;
    QTemporaryDir source;
    std::unique_ptr<test::HungMount> share;
    test::TestDisplay display;
    QProcess app;
    QProcess second;
    QByteArray window;
};

TEST_F(HungShareProcess, TermWithALoupeDecodeWaitingOnTheShareEndsAtOnceAndANewLaunchGetsItsOwnWindow)
{
    ASSERT_NO_FATAL_FAILURE(hangWithALoupeDecodeWaiting());

    const qint64 took = quitAndTime([&] {
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        // A launch while the first instance quits: it must neither hand its folders to the one
        // that is going nor give up, but open a window of its own.
        launch(second, false);
    });
    ASSERT_GE(took, 0) << "the process outlived the quit by a minute";
    EXPECT_LT(took, quitCeilingMs);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(windowOf(second).isEmpty()) << "the new launch opened no window";
    EXPECT_EQ(second.state(), QProcess::Running);

    // The second instance, whose recent list has the hung share, quits as promptly.
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_LT(clock.elapsed(), quitCeilingMs);
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(share->resume());
    EXPECT_EQ(catalogueNumber(catalogue(), "SELECT COUNT(*) FROM assets WHERE rating IN (3, 4);"), 2);
    EXPECT_EQ(integrityOf(catalogue()), QStringLiteral("ok"));
}

TEST_F(HungShareProcess, CtrlQWithALoupeDecodeWaitingOnTheShareEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(hangWithALoupeDecodeWaiting());

    const qint64 took = quitAndTime([&] { type(window, {QStringLiteral("ctrl+q")}); });
    ASSERT_GE(took, 0) << "the process outlived the quit by a minute";
    EXPECT_LT(took, quitCeilingMs);
    EXPECT_EQ(app.exitCode(), 0);
    ASSERT_TRUE(share->resume());
    EXPECT_EQ(catalogueNumber(catalogue(), "SELECT COUNT(*) FROM assets WHERE rating IN (3, 4);"), 2);
}

TEST_F(HungShareProcess, TermDuringAnExportWaitingOnTheShareEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(openIndexAndRate());
    type(window, {QStringLiteral("Escape")}); // back to the grid
    ASSERT_TRUE(share->hang());
    const int waitingBefore = test::threadsWaitingOnFuse(app.processId());
    // The export sheet, and its default button: the run writes ratings files onto the share.
    type(window, {QStringLiteral("ctrl+e")});
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray focused = xdotool({QStringLiteral("getwindowfocus")});
            return !focused.isEmpty() && focused != window;
        },
        10'000))
        << "the export sheet did not come up";
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(test::waitForFuseWaiters(app.processId(), waitingBefore + 1)) << "the export does not wait";

    const qint64 took = quitAndTime([&] { ::kill(static_cast<pid_t>(app.processId()), SIGTERM); });
    ASSERT_GE(took, 0) << "the process outlived the quit by a minute";
    EXPECT_LT(took, quitCeilingMs);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    ASSERT_TRUE(share->resume());
    EXPECT_EQ(catalogueNumber(catalogue(), "SELECT COUNT(*) FROM assets WHERE rating = 3;"), 1);
    EXPECT_EQ(integrityOf(catalogue()), QStringLiteral("ok"));
}

} // namespace
} // namespace tarvo
