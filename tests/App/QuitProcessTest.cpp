// The built application in a real window (under Xvfb, driven by xdotool): after a normal quit, by
// a termination signal or by Ctrl+Q, in the window or in the settings sheet (which on bare X takes
// the keyboard itself), the decisions of the session are in the catalogue file alone, as a
// photographer who backs up or moves that one file takes it, and its write-ahead log is empty;
// beside another program that still reads the catalogue, standard error names the log that holds
// them.
//
// With the state folder and the settings on a FUSE mount whose daemon is stopped, as a home folder
// on a network share or a USB disk that stopped answering, the quit ends the process within its
// bounds all the same and standard error names the log that keeps the latest decisions; once the
// disk answers again, the files the process held are let go at once and every decision is in the
// catalogue's three files, whole. A decision typed while the disk did not answer never reached the
// catalogue, and standard error says so.

#include "RAW/DngShoot.h"
#include "support/CatalogueReads.h"
#include "support/HungMount.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::processesHolding;
using test::waitUntil;

constexpr int photoCount = 6;
// The ratings the catalogue holds, lowest first, as the digits of one number: 345 once the three
// photos the loupe shows first are rated 3, 4 and 5.
constexpr char decided[] =
    "SELECT group_concat(rating, '') FROM (SELECT rating FROM assets WHERE rating > 0 ORDER BY rating);";
constexpr qint64 threeDecisions = 345;

class QuitProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = test::TestDisplay::unavailable())
            GTEST_SKIP() << missing->toStdString();
        ASSERT_TRUE(home.isValid());
        shoot = home.filePath(QStringLiteral("Shoot"));
        ASSERT_TRUE(QDir().mkpath(shoot));
        test::DngShootSpec spec;
        spec.count = photoCount;
        spec.size = {1200, 800};
        spec.previewBytes = 120'000;
        ASSERT_TRUE(test::writeDngShoot(shoot, spec));
        ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(30'000);
        }
    }

    virtual QString catalogue() const { return home.filePath(QStringLiteral("data/Tarvo/cull.sqlite")); }
    virtual QProcessEnvironment environment() const { return display.appEnvironment(home.path(), shoot); }

    // Opens the shoot, waits until it is indexed, runs `beforeDeciding`, and rates the loupe's
    // first three photos 3, 4 and 5; they are in the catalogue (its file and log together) before
    // this returns. The application's standard error is kept for errorOutput().
    void openAndDecide(const std::function<void()>& beforeDeciding = {})
    {
        ASSERT_TRUE(display.launch(app, QStringLiteral(TARVO_EXECUTABLE), environment(),
                                   QProcess::ForwardedOutputChannel));
        window = display.windowOf(app);
        ASSERT_FALSE(window.isEmpty()) << "no window";
        ASSERT_TRUE(waitUntil(
            [&] {
                return catalogueNumber(catalogue(), "SELECT COUNT(*) FROM assets WHERE status = 'ready';")
                           .value_or(0) == photoCount;
            },
            120'000))
            << "the shoot was not indexed";
        if (beforeDeciding)
            beforeDeciding();
        display.type(window, {QStringLiteral("Return"), QStringLiteral("3"), QStringLiteral("Right"),
                              QStringLiteral("4"), QStringLiteral("Right"), QStringLiteral("5")});
        ASSERT_TRUE(
            waitUntil([&] { return catalogueNumber(catalogue(), decided) == threeDecisions; }, 30'000))
            << "the decisions did not reach the catalogue";
    }

    // Quits with `request`; then the catalogue file, copied without its log, holds all three.
    void quitAndFindTheDecisionsInTheFileAlone(const std::function<void()>& request)
    {
        ASSERT_NO_FATAL_FAILURE(openAndDecide());
        request();
        ASSERT_TRUE(app.waitForFinished(60'000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);

        QTemporaryDir copy;
        const QString alone = copy.filePath(QStringLiteral("cull.sqlite"));
        ASSERT_TRUE(QFile::copy(catalogue(), alone));
        EXPECT_EQ(catalogueNumber(alone, decided), threeDecisions);
        EXPECT_EQ(catalogueNumber(alone, "SELECT COUNT(*) FROM assets;"), photoCount);
        EXPECT_EQ(test::integrityOf(alone), QStringLiteral("ok"));
        EXPECT_EQ(QFile(catalogue() + QStringLiteral("-wal")).size(), 0) << "the log still holds pages";
        EXPECT_FALSE(errorOutput().contains(QStringLiteral("-wal"))) << errorOutput().toStdString();
    }

    // What standard error says of a log that was not folded into the catalogue file.
    QString unfolded() const
    {
        return QStringLiteral("write-ahead log ") + catalogue() + QStringLiteral("-wal was not folded");
    }
    // What the application wrote to standard error so far.
    QString errorOutput()
    {
        errors += app.readAllStandardError();
        return QString::fromLocal8Bit(errors);
    }
    // The catalogue file copied without its companions: the number `sql` reads from it.
    std::optional<qint64> numberInTheFileAlone(const QByteArray& sql) const
    {
        QTemporaryDir copy;
        const QString alone = copy.filePath(QStringLiteral("cull.sqlite"));
        if (!QFile::copy(catalogue(), alone))
            return std::nullopt;
        return catalogueNumber(alone, sql);
    }

    QTemporaryDir home;
    QString shoot;
    QByteArray errors;
    test::TestDisplay display;
    QProcess app;
    QByteArray window;
};

TEST_F(QuitProcess, AfterTermTheDecisionsAreInTheCatalogueFileAlone)
{
    quitAndFindTheDecisionsInTheFileAlone([&] { ::kill(static_cast<pid_t>(app.processId()), SIGTERM); });
}

TEST_F(QuitProcess, AfterCtrlQTheDecisionsAreInTheCatalogueFileAlone)
{
    quitAndFindTheDecisionsInTheFileAlone([&] { display.type(window, {QStringLiteral("ctrl+q")}); });
}

// On a machine that lets the application use one CPU (a small virtual machine, a container limited
// to one, a CI runner) every pool it has holds one thread: the shoot opens all the same, the
// decisions reach the catalogue, and the quit ends the process.
TEST_F(QuitProcess, OnOneCpuTheShootOpensAndAfterCtrlQTheDecisionsAreInTheCatalogueFileAlone)
{
    if (!test::bindToCpus(app, 1))
        GTEST_SKIP() << "the test may use no CPU of its own choosing";
    quitAndFindTheDecisionsInTheFileAlone([&] { display.type(window, {QStringLiteral("ctrl+q")}); });
}

// Another program (a backup, a sqlite3 shell left inside a transaction) reads the catalogue from
// before the decisions until after the quit: the log cannot be folded past what its snapshot holds,
// and standard error names the log that holds the decisions, which are all there with it.
TEST_F(QuitProcess, AQuitBesideAReaderFromBeforeTheDecisionsNamesTheLogThatHoldsThem)
{
    std::optional<test::CatalogueReader> reader;
    ASSERT_NO_FATAL_FAILURE(openAndDecide([&] {
        reader.emplace(catalogue());
        ASSERT_TRUE(reader->holding());
    }));
    display.type(window, {QStringLiteral("ctrl+q")});
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    EXPECT_NE(numberInTheFileAlone(decided), threeDecisions) << "the fold went past the reader's snapshot";
    const QString said = errorOutput();
    EXPECT_TRUE(said.contains(unfolded())) << said.toStdString();
    reader.reset();
    EXPECT_EQ(catalogueNumber(catalogue(), decided), threeDecisions)
        << "the log beside the file lost a decision";
}

TEST_F(QuitProcess, AfterCtrlQInTheSettingsSheetTheDecisionsAreInTheCatalogueFileAlone)
{
    quitAndFindTheDecisionsInTheFileAlone([&] {
        display.type(window, {QStringLiteral("comma")});
        ASSERT_TRUE(display.waitForSheetWithTheKeyboard(app, window))
            << "the settings sheet did not take the keyboard";
        // Typed where the keyboard is, as the user types it.
        display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    });
}

enum class Quit { terminationSignal, ctrlQ };

// How long the process may take to end after the quit request while the disk does not answer: the
// quit waits at most 10 s for the writes still queued and 2 s for the log to be folded; the rest
// of it overlaps those waits.
constexpr qint64 hungQuitCeilingMs = 10'000 + 2'000 + 1'500;

class QuitWithTheStateFolderHung : public QuitProcess, public ::testing::WithParamInterface<Quit> {
protected:
    void SetUp() override
    {
        QuitProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString disk = home.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(disk + QStringLiteral("/config")));
        state = std::make_unique<test::HungMount>(disk);
        if (state->unavailable())
            GTEST_SKIP() << state->unavailable()->toStdString();
    }
    void TearDown() override
    {
        if (state)
            state->resume();
        QuitProcess::TearDown();
        // Nothing of the application may hold the mount when it goes.
        if (state)
            waitUntil([&] { return processesHolding(state->path()).isEmpty(); }, 30'000);
    }

    // Read through the mount, as the application reads it: the catalogue's locks and its shared
    // index live in the mount's view of the files.
    QString catalogue() const override { return state->path() + QStringLiteral("/Tarvo/cull.sqlite"); }
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment hung = QuitProcess::environment();
        hung.insert(QStringLiteral("XDG_DATA_HOME"), state->path());
        hung.insert(QStringLiteral("XDG_CONFIG_HOME"), state->path() + QStringLiteral("/config"));
        return hung;
    }

    // Asks for the quit and answers how long the process took to end (-1: not within a minute).
    qint64 quitAndTime()
    {
        QElapsedTimer clock;
        clock.start();
        if (GetParam() == Quit::terminationSignal)
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        else
            display.type(window, {QStringLiteral("ctrl+q")});
        if (!app.waitForFinished(60'000))
            return -1;
        return clock.elapsed();
    }

    // The disk answers again: the files the process left open are let go of at once.
    void resumeTheDisk()
    {
        ASSERT_TRUE(state->resume());
        EXPECT_TRUE(waitUntil([&] { return processesHolding(state->path()).isEmpty(); }, 5'000))
            << "the application's files stayed open after the disk answered";
    }

    std::unique_ptr<test::HungMount> state;
};

TEST_P(QuitWithTheStateFolderHung, TheQuitEndsWithinItsBoundsAndTheLogKeepsEveryDecision)
{
    ASSERT_NO_FATAL_FAILURE(openAndDecide());
    ASSERT_TRUE(state->hang(60'000));

    const qint64 took = quitAndTime();
    RecordProperty("quit_ms", static_cast<int>(took));
    ASSERT_GE(took, 0) << "the process outlived the quit by a minute";
    EXPECT_LT(took, hungQuitCeilingMs);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    const QString said = errorOutput();
    EXPECT_TRUE(said.contains(unfolded())) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("did not reach the catalogue"))) << said.toStdString();

    ASSERT_NO_FATAL_FAILURE(resumeTheDisk());
    EXPECT_EQ(catalogueNumber(catalogue(), decided), threeDecisions);
    EXPECT_EQ(test::integrityOf(catalogue()), QStringLiteral("ok"));
}

TEST_P(QuitWithTheStateFolderHung, ADecisionTypedWhileTheDiskDoesNotAnswerIsSaidToBeLost)
{
    ASSERT_NO_FATAL_FAILURE(openAndDecide());
    ASSERT_TRUE(state->hang(60'000));
    display.type(window, {QStringLiteral("Right"), QStringLiteral("2")});
    ASSERT_TRUE(test::waitForFuseWaiters(app.processId())) << "the decision did not wait on the disk";

    const qint64 took = quitAndTime();
    RecordProperty("quit_ms", static_cast<int>(took));
    ASSERT_GE(took, 0) << "the process outlived the quit by a minute";
    EXPECT_LT(took, hungQuitCeilingMs);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString said = errorOutput();
    EXPECT_TRUE(said.contains(QStringLiteral("quit: 1 decision did not reach the catalogue ") + catalogue()))
        << said.toStdString();

    ASSERT_NO_FATAL_FAILURE(resumeTheDisk());
    EXPECT_EQ(catalogueNumber(catalogue(), decided), threeDecisions);
    EXPECT_EQ(test::integrityOf(catalogue()), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitWithTheStateFolderHung,
                         ::testing::Values(Quit::terminationSignal, Quit::ctrlQ),
                         [](const ::testing::TestParamInfo<Quit>& info) {
                             return info.param == Quit::terminationSignal ? "ByATerminationSignal"
                                                                          : "ByCtrlQ";
                         });

} // namespace
} // namespace tarvo
