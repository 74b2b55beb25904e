// A process that ends through ProcessEnd while a file it holds open, and mapped with changes, lies
// on a FUSE mount whose daemon is stopped: it ends at once all the same, with its status; a pipe it
// held is let go at once; the file is let go once the disk answers again, and the change made in
// the mapping after the disk stopped reaches the file.

#include "support/HungMount.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvo {
namespace {

using test::processesHolding;
using test::waitUntil;

// Whether the pipe's other end has been closed by every process that held it, within `timeoutMs`.
bool hungUp(int readEnd, int timeoutMs)
{
    pollfd watched{readEnd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1 && (watched.revents & POLLHUP) != 0;
}

TEST(ProcessEnd, EndsAtOnceWhileItsMappedFileWaitsOnADiskThatDoesNotAnswer)
{
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    test::HungMount disk(source.path());
    if (disk.unavailable())
        GTEST_SKIP() << disk.unavailable()->toStdString();

    // The pipe's write end goes to the helper alone.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // What the file holds on the disk behind the mount.
    const auto held = [&] {
        QFile file(source.filePath(QStringLiteral("held")));
        return file.open(QIODevice::ReadOnly) ? QByteArray(file.read(12).constData()) : QByteArray();
    };
    QProcess helper;
    const int given = ends[1];
    helper.setChildProcessModifier([given] { ::fcntl(given, F_SETFD, 0); });
    helper.start(QStringLiteral(TARVO_PROCESS_END_HELPER), {disk.path() + QStringLiteral("/held")});
    ::close(ends[1]);
    ASSERT_TRUE(helper.waitForStarted());
    ASSERT_TRUE(waitUntil(
        [&] {
            helper.waitForReadyRead(50);
            return helper.canReadLine();
        },
        30'000));
    ASSERT_EQ(helper.readLine(), "ready\n");

    ASSERT_TRUE(disk.hang(30'000));
    QElapsedTimer clock;
    clock.start();
    helper.write("go\n");
    ASSERT_TRUE(helper.waitForFinished(10'000)) << "the process did not end while its disk did not answer";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 7);
    EXPECT_TRUE(hungUp(ends[0], 5'000)) << "the pipe was held until the disk answered";
    EXPECT_FALSE(processesHolding(disk.path()).isEmpty()) << "nothing kept the folder for its disk";

    ASSERT_TRUE(disk.resume());
    EXPECT_TRUE(waitUntil([&] { return processesHolding(disk.path()).isEmpty(); }, 5'000))
        << "the folder stayed open after the disk answered";
    EXPECT_TRUE(waitUntil([&] { return held() == "before after"; }, 5'000)) << held().toStdString();
    ::close(ends[0]);
}

} // namespace
} // namespace tarvo
