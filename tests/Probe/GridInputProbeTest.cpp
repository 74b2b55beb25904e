// The grid input probe's rows and its input-to-paint interval, fed recorder events as the grid and
// the state send them.

#include "Probe/GridInputProbe.h"
#include "Platform/LiveCSVSink.h"
#include "Platform/LoupeProbe.h"
#include "Platform/PerfSignpost.h"
#include "State/GridInputRecorder.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace GridInputRecorder;

class GridInputProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probeSink = std::make_shared<LiveCSVSink>(dir.filePath(QStringLiteral("grid.csv")),
                                                  QStringLiteral("GRID_INPUT_PROBE"), 3, 2048);
        signposts = std::make_shared<LiveCSVSink>(dir.filePath(QStringLiteral("signposts.csv")),
                                                  QStringLiteral("SIGNPOST_PROBE"), 1000, 1 << 20);
        PerfSignpost::setSink(signposts);
        probe = std::make_unique<GridInputProbe>(probeSink);
    }
    void TearDown() override { PerfSignpost::setSink(nullptr); }

    QList<QByteArray> rows()
    {
        probeSink->flush();
        return test::liveCSVRows(dir.filePath(QStringLiteral("grid.csv")));
    }
    // The interval records as "<phase>" per row, all of "grid.input-paint".
    QList<QByteArray> intervals()
    {
        signposts->flush();
        QList<QByteArray> phases;
        for (const QByteArray& row : test::liveCSVRows(dir.filePath(QStringLiteral("signposts.csv")))) {
            EXPECT_TRUE(row.startsWith("grid.input-paint,"));
            phases << row.split(',').value(2);
        }
        return phases;
    }

    QTemporaryDir dir;
    std::shared_ptr<LiveCSVSink> probeSink;
    std::shared_ptr<LiveCSVSink> signposts;
    std::unique_ptr<GridInputProbe> probe;
};

TEST_F(GridInputProbeTest, InputModelAndTheFirstActivePaintWithItsImage)
{
    probe->handle(Input{QStringLiteral("a"), QStringLiteral("click")});
    probe->handle(Model{QStringLiteral("a")});
    probe->handle(Cell{QStringLiteral("b"), true, true});  // another photo's cell
    probe->handle(Cell{QStringLiteral("a"), true, false}); // active but no image yet
    probe->handle(Cell{QStringLiteral("a"), false, true}); // image but not the cursor's cell
    EXPECT_EQ(intervals(), (QList<QByteArray>{"begin"}));
    probe->handle(Cell{QStringLiteral("a"), true, true});
    probe->handle(Cell{QStringLiteral("a"), true, true}); // painted already
    EXPECT_EQ(rows(), (QList<QByteArray>{"input,a,click", "model,a,", "paint,a,"}));
    EXPECT_EQ(intervals(), (QList<QByteArray>{"begin", "end"}));
}

TEST_F(GridInputProbeTest, ANewInputClosesTheOpenIntervalAndTheOldPhotoNeverPaints)
{
    probe->handle(Model{QStringLiteral("z")}); // a model event with no input before it still counts
    probe->handle(Input{QStringLiteral("a"), QStringLiteral("key|move")});
    probe->handle(Input{QStringLiteral("b"), QStringLiteral("key|tab")});
    probe->handle(Cell{QStringLiteral("a"), true, true});
    probe->handle(Cell{QStringLiteral("b"), true, true});
    EXPECT_EQ(rows(), (QList<QByteArray>{"model,z,", "input,a,key|move", "input,b,key|tab", "paint,b,"}));
    EXPECT_EQ(intervals(), (QList<QByteArray>{"begin", "end", "begin", "end"}));
}

TEST(LiveProbeArming, WithoutTheirVariablesTheProbesAreOffAndTheRecorderHasNoReceiver)
{
    qunsetenv("TARVO_GRID_INPUT_PROBE");
    GridInputProbe::armIfRequested();
    EXPECT_FALSE(GridInputProbe::isArmed());
    EXPECT_FALSE(GridInputRecorder::isArmed());
    GridInputRecorder::note(Input{QStringLiteral("a"), QStringLiteral("click")}); // goes nowhere
    GridInputProbe::flush();
    // Nor is the loupe probe armed without its variable; its events write nothing anywhere.
    qunsetenv("TARVO_LOUPE_PROBE");
    EXPECT_FALSE(LoupeProbe::isArmed());
    LoupeProbe::event(QStringLiteral("nav"), QStringLiteral("a"));
    LoupeProbe::emitRSS();
    LoupeProbe::flush();
}

} // namespace
} // namespace tarvo
