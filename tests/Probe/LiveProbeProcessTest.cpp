// The live probes in a normal run of the application: armed by their variables, the rows they
// leave when the process is asked to end, and a file that cannot be made.

#include "ProbeProcess.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

} // namespace
} // namespace tarvo
