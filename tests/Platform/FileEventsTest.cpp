/*
 * Runs the folder watcher against real temporary folders and the kernel's inotify queue. The
 * watcher tests open a tree with watchTree, change files on disk and count what readPending
 * reports. Reading takes events off the queue, so a step has to read what it caused before the
 * next step's count means anything. Failures that are hard to bring about, such as a used-up watch
 * limit, are injected through Options::addWatch. OwnWrites, which tells the program's own writes
 * from others, is tested through the watcher and also directly.
 */
#include "Platform/FileEvents.h"
#include "Platform/OwnWrites.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <fstream>

#include <sys/inotify.h>
#include <unistd.h>

using namespace tarvo;
using namespace std::chrono_literals;

namespace {

// Goes by the leading dot alone and ignores the second argument, so .hidden and .partial.tmp are
// treated alike.
bool hidden(std::string_view name, bool)
{
    return name.starts_with('.');
}

// Reads batches until one reports a change or the deadline passes; answers the changes seen.
std::size_t changesWithin(FileEvents& events, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    std::size_t changes = 0;
    while (changes == 0 && !deadline.hasExpired()) {
        // The deadline can pass between the loop's check and this call, so the timeout is kept at
        // 1 ms or more.
        events.wait(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        changes += events.readPending().changes;
    }
    return changes;
}

// Everything queued up to now: the kernel queues events during the triggering system call.
std::size_t changesNow(FileEvents& events)
{
    return events.readPending().changes;
}

FileEvents::Options options(const OwnWrites* ownWrites = nullptr)
{
    FileEvents::Options result;
    result.skip = hidden;
    // Options holds a plain pointer, so the OwnWrites object must outlive the watcher; the tests
    // declare it first.
    result.ownWrites = ownWrites;
    return result;
}

} // namespace

TEST(FileEvents, WatchesEveryFolderOfTheTreeButSkippedAndLinkedOnes)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(root.path()).mkpath("a/b/c"));
    ASSERT_TRUE(QDir(root.path()).mkpath(".hidden/inner"));
    ASSERT_TRUE(QDir(outside.path()).mkpath("elsewhere"));
    ASSERT_TRUE(QFile::link(outside.path() + "/elsewhere", root.path() + "/linked"));

    auto events = FileEvents::watchTree(root.path(), options());
    ASSERT_TRUE(events.has_value()) << events.error().what().toStdString();
    // Neither .hidden with its inner folder nor the link adds a watch.
    EXPECT_EQ((*events)->watchCount(), 4u) << "root, a, a/b, a/b/c";

    struct Case {
        const char* path;
        bool counts;
    };
    for (const Case& c : {Case{"a/b/c/deep.jpg", true}, Case{"top.jpg", true},
                          Case{".hidden/inner/x.jpg", false}, Case{"a/.partial.tmp", false}}) {
        ASSERT_TRUE(test::writeFile(root.path() + "/" + c.path, "x"));
        EXPECT_EQ(changesNow(**events) > 0, c.counts) << c.path;
    }
    ASSERT_TRUE(test::writeFile(outside.path() + "/elsewhere/x.jpg", "x"));
    EXPECT_EQ(changesNow(**events), 0u) << "a linked folder is not followed";
}

TEST(FileEvents, FoldersCreatedOrMovedInLaterAreWatched)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    auto events = FileEvents::watchTree(root.path(), options());
    ASSERT_TRUE(events.has_value());

    ASSERT_TRUE(QDir(root.path()).mkpath("new/deeper"));
    // Once this batch is read, both folders must be watched, even though deeper may have been made
    // before new had a watch of its own.
    EXPECT_GT(changesWithin(**events), 0u);
    ASSERT_TRUE(test::writeFile(root.path() + "/new/deeper/x.jpg", "x"));
    EXPECT_GT(changesNow(**events), 0u);

    // A whole tree moved in from elsewhere, then out again.
    ASSERT_TRUE(QDir(outside.path()).mkpath("shoot/day1"));
    // The kernel reports the rename for shoot only and says nothing of day1 inside it, so the
    // watcher has to walk what was moved in.
    ASSERT_TRUE(QDir().rename(outside.path() + "/shoot", root.path() + "/shoot"));
    EXPECT_GT(changesNow(**events), 0u);
    ASSERT_TRUE(test::writeFile(root.path() + "/shoot/day1/x.jpg", "x"));
    EXPECT_GT(changesNow(**events), 0u);
    // An inotify watch follows the folder itself and not its path. Unless the watches are removed,
    // the write to y.jpg below would still be reported from outside the tree.
    ASSERT_TRUE(QDir().rename(root.path() + "/shoot", outside.path() + "/shoot"));
    EXPECT_GT(changesNow(**events), 0u);
    ASSERT_TRUE(test::writeFile(outside.path() + "/shoot/day1/y.jpg", "y"));
    EXPECT_EQ(changesNow(**events), 0u) << "a folder moved out of the tree is no longer watched";
}

TEST(FileEvents, OwnWritesAreNotChangesWithinTheWindow)
{
    QTemporaryDir root;
    OwnWrites own(60s);
    auto events = FileEvents::watchTree(root.path(), options(&own));
    ASSERT_TRUE(events.has_value());

    const QString sidecar = root.path() + "/IMG_1.xmp";
    // Noted before the write, because the events are queued while the write is going on.
    own.note(sidecar);
    ASSERT_TRUE(test::writeFile(sidecar, "<xmp/>"));
    EXPECT_EQ(changesNow(**events), 0u);

    {
        // A write that outlasts the window stays ours while it runs.
        OwnWrites brief(0ms);
        // A second watcher has a queue of its own, so reading it takes nothing from the first.
        auto shortEvents = FileEvents::watchTree(root.path(), options(&brief));
        ASSERT_TRUE(shortEvents.has_value());
        const QString copy = root.path() + "/IMG_2.NEF";
        {
            // With a window of 0 ms only the open scope covers the path, which is why the events
            // are read before the block ends.
            OwnWrites::Scope writing(copy, brief);
            ASSERT_TRUE(test::writeFile(copy, "raw"));
            EXPECT_EQ(changesNow(**shortEvents), 0u);
        }
        ASSERT_TRUE(test::writeFile(copy, "raw, rewritten by another program"));
        EXPECT_GT(changesNow(**shortEvents), 0u) << "once the window has passed, writes count again";
    }

    ASSERT_TRUE(test::writeFile(root.path() + "/IMG_3.jpg", "x"));
    EXPECT_GT(changesNow(**events), 0u) << "a path nobody noted counts";
}

TEST(OwnWrites, KeysNameTheCanonicalFolderAndKeepTheName)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("real"));
    ASSERT_TRUE(QFile::link(root.path() + "/real", root.path() + "/alias"));
    // The temporary folder's path may itself run through a link, so the expected keys start from
    // its canonical form.
    const std::string canonicalRoot = OwnWrites::canonicalKey(root.path());

    OwnWrites own(60s);
    // The file x.xmp does not exist, so only its folder can be resolved: alias/../alias becomes
    // real and the name is kept as given.
    own.note(root.path() + "/alias/../alias/x.xmp");
    EXPECT_TRUE(own.isOwn(canonicalRoot + "/real/x.xmp"));
    EXPECT_FALSE(own.isOwn(canonicalRoot + "/real/y.xmp"));
    // Asking about a moment 61 s ahead tests the end of the 60 s window without waiting for it.
    EXPECT_FALSE(own.isOwn(canonicalRoot + "/real/x.xmp", OwnWrites::Clock::now() + 61s))
        << "the window ends";
}

TEST(FileEvents, LackOfWatchesFailsTheTreeButAnUnreadableFolderIsSkipped)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("a/locked"));
    ASSERT_TRUE(QDir(root.path()).mkpath("b"));

    // Refuses one folder with `code`, watching the others.
    const auto refusing = [](std::string suffix, int code) {
        // Fails the way the system call does, with -1 and errno set, so neither real limits nor
        // permissions need changing. The suffix is captured by value because this lambda outlives
        // the call that made it.
        return [suffix, code](int fd, const char* path, std::uint32_t mask) {
            if (std::string_view(path).ends_with(suffix)) {
                errno = code;
                return -1;
            }
            return inotify_add_watch(fd, path, mask);
        };
    };

    FileEvents::Options limited = options();
    // ENOSPC is what inotify_add_watch gives when the user's limit on watches is reached.
    limited.addWatch = refusing("/b", ENOSPC);
    auto refused = FileEvents::watchTree(root.path(), limited);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FileEventsError::Kind::watchLimit);
    EXPECT_TRUE(refused.error().what().contains("limit")) << refused.error().what().toStdString();

    FileEvents::Options unreadable = options();
    unreadable.addWatch = refusing("/locked", EACCES);
    auto partial = FileEvents::watchTree(root.path(), unreadable);
    ASSERT_TRUE(partial.has_value()) << "a folder no scan can enter either does not fail the tree";
    // The root, a and b; only a/locked is left out.
    EXPECT_EQ((*partial)->watchCount(), 3u);
    EXPECT_FALSE((*partial)->failure().has_value());

    // An unreadable folder inside the tree is tolerated, but a root that cannot be watched is an
    // error.
    auto missing = FileEvents::watchTree(root.path() + "/nothing-here", options());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FileEventsError::Kind::notWatchable);

    // The limit reached later, by a folder that appears while watching.
    FileEvents::Options later = options();
    // No folder named c exists yet, so watchTree succeeds and the refusal comes only when c is
    // made and its event is read.
    later.addWatch = refusing("/c", ENOSPC);
    auto events = FileEvents::watchTree(root.path(), later);
    ASSERT_TRUE(events.has_value());
    ASSERT_TRUE(QDir(root.path()).mkpath("c"));
    const FileEvents::Batch batch = (*events)->readPending();
    EXPECT_GT(batch.changes, 0u);
    ASSERT_TRUE(batch.failure.has_value());
    EXPECT_EQ(batch.failure->kind, FileEventsError::Kind::watchLimit);
    // The failure is reported in the batch and also stays available from the watcher afterwards.
    EXPECT_EQ((*events)->failure(), batch.failure);
}

TEST(FileEvents, OverflowCountsAsAChangeAndWatchesFoldersItHid)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    if (limit <= 0 || limit > 200000)
        GTEST_SKIP() << "queue limit " << limit << " too large to fill quickly";

    QTemporaryDir root;
    auto events = FileEvents::watchTree(root.path(), options());
    ASSERT_TRUE(events.has_value());

    // Alternate between two files so that the kernel cannot merge consecutive events.
    QFile first(root.path() + "/one.jpg");
    QFile second(root.path() + "/two.jpg");
    // Unbuffered, so that each one-byte write is a system call with an event of its own.
    ASSERT_TRUE(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Two events a round fill the queue about twice over: a limit of 16384 gives 16400 rounds and
    // 32800 events.
    for (long i = 0; i < limit + 16; ++i) {
        ASSERT_EQ(first.write("x", 1), 1);
        ASSERT_EQ(second.write("x", 1), 1);
    }
    // Its creation event is lost in the overflow.
    ASSERT_TRUE(QDir(root.path()).mkpath("hidden-by-overflow"));

    const FileEvents::Batch batch = (*events)->readPending();
    EXPECT_TRUE(batch.overflowed);
    EXPECT_GT(batch.changes, 0u);
    // Empties the queue, so that the count below can only come from x.jpg.
    changesNow(**events);
    // This write is noticed only if the watcher searched the tree again after the overflow and
    // found the folder.
    ASSERT_TRUE(test::writeFile(root.path() + "/hidden-by-overflow/x.jpg", "x"));
    EXPECT_GT(changesNow(**events), 0u);
}

TEST(FileEvents, RootGoingAwayIsAChangeAndEndsTheWatch)
{
    QTemporaryDir parent;
    // The watched root lies below the temporary folder, so it can be removed while its parent
    // stays.
    const QString root = parent.path() + "/card";
    ASSERT_TRUE(QDir().mkpath(root + "/DCIM"));
    auto events = FileEvents::watchTree(root, options());
    ASSERT_TRUE(events.has_value());

    ASSERT_TRUE(QDir(root).removeRecursively());
    std::size_t changes = 0;
    std::optional<FileEventsError> failure;
    QDeadlineTimer deadline(5000);
    // The failure may come in a later batch than the first deletions, so batches are read until it
    // appears and their changes are added up.
    while (!failure && !deadline.hasExpired()) {
        (*events)->wait(50);
        const FileEvents::Batch batch = (*events)->readPending();
        changes += batch.changes;
        failure = batch.failure;
    }
    EXPECT_GT(changes, 0u);
    ASSERT_TRUE(failure.has_value()) << "a folder made again under the same path would go unwatched";
    EXPECT_EQ((*events)->failure(), failure);
}
