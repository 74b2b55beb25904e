// The live probes in a normal run of the application: armed by their variables, the rows they
// leave when the process is asked to end, and a file that cannot be made.

#include "ProbeProcess.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::ProbeProcess;

class LiveProbes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(p.isValid()); }
    bool waitForInstance() const
    {
        return test::waitUntil(
            [&] { return QFileInfo::exists(p.stateFolder() + QStringLiteral("/instance.sock")); }, 120'000);
    }
    ProbeProcess p;
};

TEST_F(LiveProbes, AFileThatCannotBeMadeIsOneLineOnStandardErrorAndTheApplicationRunsOn)
{
    const QString path = p.tmp.filePath(QStringLiteral("missing/l.csv"));
    QProcess app;
    p.start(app, p.environment({{QStringLiteral("TARVO_LOUPE_PROBE"), path}}));
    ASSERT_TRUE(waitForInstance());
    EXPECT_EQ(ProbeProcess::terminate(app), 0);
    QList<QByteArray> mentions;
    for (const QByteArray& line : app.readAllStandardError().split('\n'))
        if (line.contains("LOUPE_PROBE"))
            mentions << line;
    EXPECT_EQ(mentions, QList<QByteArray>{"LOUPE_PROBE: failed to open " + path.toUtf8() +
                                          ": No such file or directory"});
    EXPECT_FALSE(QFileInfo::exists(path));
}

bool containsRow(const QList<QByteArray>& rows, const QByteArray& prefix, const QByteArray& suffix)
{
    return std::any_of(rows.begin(), rows.end(),
                       [&](const QByteArray& row) { return row.startsWith(prefix) && row.endsWith(suffix); });
}

TEST_F(LiveProbes, TerminationLeavesEveryRowInTheFilesAndEndsWithStatusZero)
{
    QTemporaryDir shoot;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ASSERT_TRUE(image.save(shoot.filePath(QString::fromLatin1(name)), "JPEG"));
    }
    const QString loupe = p.tmp.filePath(QStringLiteral("l.csv"));
    const QString grid = p.tmp.filePath(QStringLiteral("g.csv"));
    const QString signposts = p.tmp.filePath(QStringLiteral("s.csv"));
    QProcess app;
    const QProcessEnvironment environment =
        p.environment({{QStringLiteral("TARVO_LOUPE_PROBE"), loupe},
                       {QStringLiteral("TARVO_LOUPE_PROBE_RSS"), QStringLiteral("1")},
                       {QStringLiteral("TARVO_GRID_INPUT_PROBE"), grid},
                       {QStringLiteral("TARVO_SIGNPOST_PROBE"), signposts}});
    p.start(app, environment, {shoot.path()});
    ASSERT_TRUE(test::waitUntil(
        [&] { return containsRow(test::liveCSVRows(signposts), "warm-open.first-publish,", ",end"); },
        120'000))
        << test::liveCSVRows(signposts).join('\n').constData();
    // A second launch with the same variables hands its folder over and leaves the files alone.
    const QList<QByteArray> before = test::liveCSVRows(signposts);
    EXPECT_EQ(p.run(environment, {shoot.path()}).status, 0);
    EXPECT_EQ(test::liveCSVRows(signposts).mid(0, before.size()), before);

    EXPECT_EQ(ProbeProcess::terminate(app), 0);
    // The application's own quit ran (it removes the instance socket last), not a shortcut that
    // ends the process at the signal before the pending decisions are written.
    EXPECT_FALSE(QFileInfo::exists(p.stateFolder() + QStringLiteral("/instance.sock")));
    EXPECT_TRUE(containsRow(test::liveCSVRows(signposts), "warm-open.open,", ",end"));
    EXPECT_TRUE(containsRow(test::liveCSVRows(loupe), "rss,,", ""))
        << "a memory row reaches the file at once";
    EXPECT_TRUE(QFileInfo::exists(grid));
}

} // namespace
} // namespace tarvo
