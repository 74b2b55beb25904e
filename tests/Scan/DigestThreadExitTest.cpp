// A thread that made photo identifiers may still be ending when the process exits (the pools'
// threads are let go just before main returns): the exit must neither free that thread's
// digest state for it, which the thread then frees again, nor leave it behind.

#include <gtest/gtest.h>

#include <QProcess>

namespace {

TEST(DigestThreadExitTest, AThreadStillEndingAtExitFreesItsDigestStateOnce)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only the address and leak checkers see what the exit frees or leaves behind";
#endif
    QProcess child;
    child.start(QStringLiteral(TARVO_DIGEST_THREAD_EXIT_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(60'000)) << "the child did not end";
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains(u"Sanitizer")) << "the child's report is above";
}

} // namespace
