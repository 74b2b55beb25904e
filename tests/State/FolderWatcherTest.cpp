/*
 * Checks folder watching on real temporary directories with real inotify events. start walks the
 * tree, sets its watches and gives a lease through a future. The lease stays stable until a
 * relevant change, a stop or a restart ends it, and a change is also reported through the
 * callback. The flag of isStable makes it deliver pending events before it answers, which spares
 * the tests a wait. Some tests replace the call that adds a watch, to refuse one folder or to
 * stall the walk at a known point.
 */
#include "State/FolderWatcher.h"

#include "Platform/OwnWrites.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <string>

#include <sys/inotify.h>

using namespace tarvo;

namespace {

// The directory is declared before the watcher, so it is removed after the watcher is destroyed.
// The counter is atomic because the callback may run on another thread than the test.
struct Watched {
    QTemporaryDir root;
    FolderWatcher watcher;
    std::atomic<int> deliveries = 0;

    // result() blocks until the walk is done, so this suits tests that need a watched tree; those
    // that look at a walk in progress call watcher.start themselves.
    FolderWatcher::ObservationLease start()
    {
        return watcher.start(root.path(), [this] { ++deliveries; }).result();
    }
    QString path(const QString& relative) const { return root.path() + "/" + relative; }
};

} // namespace

TEST(FolderWatcher, LeaseStaysStableUntilAFileIsCreated)
{
    Watched w;
    const FolderWatcher::ObservationLease lease = w.start();
    ASSERT_TRUE(lease.valid);
    EXPECT_EQ(w.watcher.observationLease(), lease);
    EXPECT_TRUE(w.watcher.isStable(lease, false));
    EXPECT_TRUE(w.watcher.isStable(lease, true));

    ASSERT_TRUE(test::writeFile(w.path("IMG_0001.NEF"), "raw"));
    // The flush delivers what the coalescing window still held, before it answers.
    EXPECT_FALSE(w.watcher.isStable(lease, true));
    EXPECT_EQ(w.deliveries.load(), 1);
    EXPECT_FALSE(w.watcher.isStable(lease, false)) << "an event ends a lease for good";

    const FolderWatcher::ObservationLease later = w.watcher.observationLease();
    EXPECT_TRUE(later.valid);
    EXPECT_TRUE(w.watcher.isStable(later, true));
    EXPECT_EQ(w.deliveries.load(), 1);
}

TEST(FolderWatcher, ChangesCloseTogetherArriveAsOneDeliveryWithoutAFlush)
{
    Watched w;
    const FolderWatcher::ObservationLease lease = w.start();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(test::writeFile(w.path(QStringLiteral("IMG_%1.jpg").arg(i)), "x"));
    // Waits for the coalescing window to close by itself. A flush at this point would force the
    // delivery and hide whether it comes unasked.
    ASSERT_TRUE(test::waitUntil([&] { return w.deliveries.load() > 0; }));
    EXPECT_FALSE(w.watcher.isStable(lease, false));
    // Nothing was left behind for a second delivery.
    EXPECT_TRUE(w.watcher.isStable(w.watcher.observationLease(), true));
    EXPECT_EQ(w.deliveries.load(), 1);
}

TEST(FolderWatcher, StopAndRestartInvalidateEarlierLeases)
{
    Watched w;
    const FolderWatcher::ObservationLease first = w.start();
    w.watcher.stop();
    EXPECT_FALSE(w.watcher.isStable(first, false));
    EXPECT_FALSE(w.watcher.isStable(first, true));
    const FolderWatcher::ObservationLease stopped = w.watcher.observationLease();
    EXPECT_FALSE(stopped.valid);
    EXPECT_FALSE(w.watcher.isStable(stopped, true));

    // The same watcher starts on the same folder again, so a lease has to tell one start from the
    // next and not just name the folder.
    const FolderWatcher::ObservationLease second = w.start();
    EXPECT_TRUE(w.watcher.isStable(second, true));
    EXPECT_FALSE(w.watcher.isStable(first, true)) << "a lease from before a restart stays stale";
}

TEST(FolderWatcher, WhatCountsAsAChange)
{
    struct Case {
        const char* name;
        // Plain function pointers, so the lambdas capture nothing and get the fixture passed in. A
        // failed ASSERT inside one leaves just that lambda, and the checks after the call still
        // run.
        void (*act)(const Watched&);
        bool stable;
        // Runs after start but before the lease is taken, so its events belong to the setup and
        // not to the change under test.
        void (*afterStart)(Watched&) = nullptr;
    };
    const Case cases[] = {
        {"file in a folder created after start",
         [](const Watched& w) { ASSERT_TRUE(test::writeFile(w.path("later/x.jpg"), "x")); }, false,
         [](Watched& w) {
             // Deliver the folder's creation first, so that only the file is left to be seen.
             ASSERT_TRUE(QDir(w.root.path()).mkpath("later"));
             EXPECT_FALSE(w.watcher.isStable(w.watcher.observationLease(), true));
         }},
        {"rename of a photo",
         [](const Watched& w) { ASSERT_TRUE(QFile::rename(w.path("sub/a.jpg"), w.path("sub/b.jpg"))); },
         false},
        {"modification time set",
         [](const Watched& w) { ASSERT_TRUE(test::setMtime(w.path("sub/a.jpg"), 1000)); }, false},
        {"sidecar the program wrote itself",
         [](const Watched& w) {
             // The name has to be noted before the write, or the event could arrive while the path
             // still counts as foreign.
             OwnWrites::shared().note(w.path("sub/a.xmp"));
             ASSERT_TRUE(test::writeFile(w.path("sub/a.xmp"), "<xmp/>"));
         },
         true},
        {"atomic write by the program: hidden temporary renamed onto a noted name",
         [](const Watched& w) {
             // Noting the final name is enough: the temporary starts with a dot and is ignored as
             // hidden.
             OwnWrites::shared().note(w.path("sub/b.xmp"));
             ASSERT_TRUE(test::writeFile(w.path("sub/.b.xmp.tmp"), "<xmp/>"));
             ASSERT_TRUE(QFile::rename(w.path("sub/.b.xmp.tmp"), w.path("sub/b.xmp")));
         },
         true},
        {"copy into a Selects folder",
         [](const Watched& w) { ASSERT_TRUE(test::writeFile(w.path("SELECTS/a.jpg"), "x")); }, true},
        {"hidden file", [](const Watched& w) { ASSERT_TRUE(test::writeFile(w.path("sub/.DS_Store"), "x")); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        ASSERT_TRUE(test::writeFile(w.path("sub/a.jpg"), "x"));
        ASSERT_TRUE(QDir(w.root.path()).mkpath("SELECTS"));
        w.start();
        if (c.afterStart)
            c.afterStart(w);
        const FolderWatcher::ObservationLease lease = w.watcher.observationLease();
        const int before = w.deliveries.load();
        c.act(w);
        EXPECT_EQ(w.watcher.isStable(lease, true), c.stable);
        // inotify reports a rename as two events, moved-from and moved-to, yet they must give one
        // delivery; ignored changes give none.
        EXPECT_EQ(w.deliveries.load() - before, c.stable ? 0 : 1);
    }
}

TEST(FolderWatcher, RefusesATreeItCannotWatchInFull)
{
    // ENOSPC is what inotify_add_watch reports when the user's watch limit is reached. Other paths
    // go to the real call, so the refusal hits one folder. suffix is copied into the lambda, which
    // outlives this call.
    const auto refusingAt = [](std::string suffix) {
        return [suffix](int fd, const char* path, std::uint32_t mask) {
            if (std::string_view(path).ends_with(suffix)) {
                errno = ENOSPC;
                return -1;
            }
            return inotify_add_watch(fd, path, mask);
        };
    };

    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("day1"));
    std::atomic<int> deliveries = 0;
    {
        FolderWatcher watcher(refusingAt("/day1"));
        const FolderWatcher::ObservationLease lease =
            watcher.start(root.path(), [&] { ++deliveries; }).result();
        EXPECT_FALSE(lease.valid);
        EXPECT_FALSE(watcher.isStable(lease, true));
        // A refused start leaves nothing watched, not even the root: a write there brings no
        // delivery.
        ASSERT_TRUE(test::writeFile(root.path() + "/x.jpg", "x"));
        EXPECT_FALSE(watcher.isStable(watcher.observationLease(), true));
        EXPECT_EQ(deliveries.load(), 0);
    }
    {
        // The limit reached by a folder that appears while watching: the watcher keeps reporting
        // the rest of the tree but never calls it stable again.
        FolderWatcher watcher(refusingAt("/day2"));
        const FolderWatcher::ObservationLease lease =
            watcher.start(root.path(), [&] { ++deliveries; }).result();
        ASSERT_TRUE(lease.valid);
        ASSERT_TRUE(QDir(root.path()).mkpath("day2"));
        EXPECT_FALSE(watcher.isStable(lease, true));
        EXPECT_EQ(deliveries.load(), 1);
        const FolderWatcher::ObservationLease after = watcher.observationLease();
        EXPECT_FALSE(after.valid);
        EXPECT_FALSE(watcher.isStable(after, true));
        ASSERT_TRUE(test::writeFile(root.path() + "/day1/y.jpg", "y"));
        EXPECT_TRUE(test::waitUntil([&] { return deliveries.load() == 2; }));
        EXPECT_FALSE(watcher.isStable(after, true));
    }
    FolderWatcher watcher;
    EXPECT_FALSE(watcher.start(root.path() + "/missing", [] {}).result().valid);
}

namespace {

// A watch call that stalls on the folder ending in `suffix`, as on a mount that stopped answering.
FileEvents::AddWatch stallingAt(test::StallGate& gate, std::string suffix)
{
    // gate is held by reference, so it has to outlive the calls made through this function, while
    // suffix is copied. The real watch is still added once the gate opens, so the walk can go on.
    return [&gate, suffix](int fd, const char* path, std::uint32_t mask) {
        if (std::string_view(path).ends_with(suffix))
            gate.hold();
        return inotify_add_watch(fd, path, mask);
    };
}

} // namespace

TEST(FolderWatcher, AStalledWalkHoldsUpNobodyAndLosesNoChange)
{
    Watched w;
    ASSERT_TRUE(QDir(w.root.path()).mkpath("slow"));
    test::StallGate gate;
    w.watcher.setAddWatch(stallingAt(gate, "/slow"));
    QFuture<FolderWatcher::ObservationLease> watching =
        w.watcher.start(w.root.path(), [&] { ++w.deliveries; });
    // From here the walk is known to sit in the stalled call, so the checks below see an
    // unfinished start and not one that has yet to begin.
    ASSERT_TRUE(gate.waitReached());
    EXPECT_FALSE(watching.isFinished());
    EXPECT_FALSE(w.watcher.observationLease().valid) << "no lease is stable before the tree is watched";

    // The root is watched before the folders below it: a photo that lands there during the walk
    // ends the lease the walk gives.
    ASSERT_TRUE(test::writeFile(w.path("IMG_0001.NEF"), "raw"));
    gate.release();
    const FolderWatcher::ObservationLease lease = watching.result();
    ASSERT_TRUE(lease.valid);
    EXPECT_FALSE(w.watcher.isStable(lease, true));
    EXPECT_EQ(w.deliveries.load(), 1);
}

TEST(FolderWatcher, AWalkOvertakenByAStartOrAStopIsDropped)
{
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "restarted" : "stopped");
        Watched w;
        ASSERT_TRUE(QDir(w.root.path()).mkpath("slow"));
        test::StallGate gate;
        w.watcher.setAddWatch(stallingAt(gate, "/slow"));
        std::atomic<int> staleDeliveries = 0;
        QFuture<FolderWatcher::ObservationLease> stale =
            w.watcher.start(w.root.path(), [&] { ++staleDeliveries; });
        ASSERT_TRUE(gate.waitReached());

        // Neither waits for the stalled walk.
        std::optional<FolderWatcher::ObservationLease> current;
        if (restart) {
            // The restart needs a call that does not stall, since w.start() waits for its own walk
            // to end.
            w.watcher.setAddWatch({});
            current = w.start();
            EXPECT_TRUE(current->valid);
        } else {
            w.watcher.stop();
        }
        // Had start or stop waited for the old walk, the test would have hung before this line, as
        // the gate is released after it.
        EXPECT_TRUE(gate.holding());
        gate.release();
        EXPECT_FALSE(stale.result().valid);

        ASSERT_TRUE(test::writeFile(w.path("IMG_0002.NEF"), "raw"));
        if (current) {
            EXPECT_FALSE(w.watcher.isStable(*current, true));
            EXPECT_EQ(w.deliveries.load(), 1);
        } else {
            EXPECT_FALSE(w.watcher.observationLease().valid);
        }
        // The callback of the overtaken start must stay silent, even for a change made after its
        // walk was let go.
        EXPECT_EQ(staleDeliveries.load(), 0);
    }
}

TEST(FolderWatcher, AWatcherGoneBeforeItsWalkEndsIsLeftAlone)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("slow"));
    test::StallGate gate;
    QFuture<FolderWatcher::ObservationLease> orphan;
    {
        // The watcher is destroyed at the end of this block with its walk still stalled. Its
        // destructor cannot wait for the walk, because this same thread opens the gate afterwards.
        // The future still has to finish, with an invalid lease.
        FolderWatcher watcher(stallingAt(gate, "/slow"));
        orphan = watcher.start(root.path(), [] {});
        ASSERT_TRUE(gate.waitReached());
    }
    gate.release();
    EXPECT_FALSE(orphan.result().valid);
}
