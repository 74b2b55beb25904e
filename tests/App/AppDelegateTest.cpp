// The open-request queue: requests that arrive before the handler is bound are handed over in
// one call, in arrival order; afterwards every request goes straight through.

#include "App/TarvoAppDelegate.h"

#include <QCoreApplication>
#include <QFileOpenEvent>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

QUrl file(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(AppDelegate, QueuesUntilBoundThenDeliversAtOnce)
{
    TarvoAppDelegate delegate;
    // Keeps the list of each call apart, so one call with three URLs can be told from three calls
    // with one.
    QList<QList<QUrl>> calls;
    delegate.application({file("/a"), file("/b")});
    // An empty request adds nothing to the queue while no handler is bound; the same request after
    // binding still reaches the handler.
    delegate.application({});
    delegate.application({file("/c")});
    EXPECT_EQ(delegate.pendingURLs().size(), 3);

    delegate.bindOpenDocuments([&](const QList<QUrl>& urls) { calls.append(urls); });
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(), (QList<QUrl>{file("/a"), file("/b"), file("/c")}));
    EXPECT_TRUE(delegate.pendingURLs().isEmpty());

    delegate.application({file("/d")});
    delegate.application({});
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.at(1), QList<QUrl>{file("/d")});
    EXPECT_TRUE(calls.at(2).isEmpty()); // passed on unchanged once bound
    EXPECT_TRUE(delegate.pendingURLs().isEmpty());
}

TEST(AppDelegate, BindingWithAnEmptyQueueCallsNothingAndAssigningDoesNotReplay)
{
    TarvoAppDelegate delegate;
    int calls = 0;
    delegate.bindOpenDocuments([&](const QList<QUrl>&) { ++calls; });
    EXPECT_EQ(calls, 0);

    TarvoAppDelegate direct;
    direct.application({file("/a")});
    // Unlike bindOpenDocuments, which empties the queue into the handler, this leaves the earlier
    // URL pending and makes no call.
    direct.setOpenDocuments([&](const QList<QUrl>&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(direct.pendingURLs().size(), 1);
}

TEST(AppDelegate, FileOpenEventsJoinTheQueue)
{
    TarvoAppDelegate delegate;
    // The delegate works as an event filter on the application object, the target of the event
    // sent below. With no handler bound, the URL taken from the event waits in the queue like one
    // passed to application().
    QCoreApplication::instance()->installEventFilter(&delegate);
    QFileOpenEvent event(file("/shoot"));
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    QCoreApplication::instance()->removeEventFilter(&delegate);
    EXPECT_EQ(delegate.pendingURLs(), QList<QUrl>{file("/shoot")});
}

} // namespace
} // namespace tarvo
