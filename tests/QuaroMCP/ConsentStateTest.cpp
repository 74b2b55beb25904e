/*
 * Checks which tool tiers an agent may use and which connection status is shown as clients come
 * and go. Most tests change the state directly, while events sent through the connection observer
 * are posted to a queue and take effect only when it is drained. The opt-ins for writes and
 * destructive tools can be given only while the service is enabled, and they end when it is
 * disabled, when the current connection closes or when a newer one replaces it. Events that name
 * an older connection are ignored.
 */
#include "QuaroMCP/ConsentState.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using quaro::ConsentSnapshot;
using quaro::ConsentState;
using quaro::ToolTier;
using Connection = ConsentState::Connection;
using Field = ConsentState::Field;

namespace {

// Stands in for the main thread: posted work waits in a queue until the test runs it.
struct MainQueue {
    // Guards the queue, since the observer may post from another thread while the test drains.
    std::mutex mutex;
    std::deque<std::function<void()>> work;

    // The returned function keeps a pointer to this queue, so the queue must outlive whatever
    // posts through it. The tests declare it before the state for that reason.
    ConsentState::PostToMain poster()
    {
        return [this](std::function<void()> item) {
            std::lock_guard lock(mutex);
            work.push_back(std::move(item));
        };
    }
    // Runs items until none are left, including those posted by the items themselves, and returns
    // how many ran.
    std::size_t drain()
    {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> item;
            {
                std::lock_guard lock(mutex);
                if (work.empty())
                    return ran;
                item = std::move(work.front());
                work.pop_front();
            }
            // Runs after the lock is released. An item that posts more work needs the same mutex,
            // and a std::mutex must not be locked twice by one thread.
            item();
            ++ran;
        }
    }
};

std::shared_ptr<ConsentState> makeState(MainQueue& queue)
{
    return ConsentState::create(queue.poster());
}

} // namespace

TEST(ConsentSnapshot, PermitsFollowsTheTierTable)
{
    struct Case {
        ConsentSnapshot snapshot;
        bool read, write, destructive;
    };
    // The snapshot's values are enabled, writes and destructive, in that order. The first row
    // shows that a disabled service refuses every tier, even with both opt-ins set.
    const Case cases[] = {
        {{false, true, true}, false, false, false},
        {{true, false, false}, true, false, false},
        {{true, true, false}, true, true, false},
        {{true, false, true}, true, false, true}, // destructive does not also need writes
        {{true, true, true}, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.snapshot.permits(ToolTier::read), c.read);
        EXPECT_EQ(c.snapshot.permits(ToolTier::write), c.write);
        EXPECT_EQ(c.snapshot.permits(ToolTier::destructive), c.destructive);
    }
}

TEST(ConsentState, OptInsNeedTheServiceEnabledAndAreAskedForAgainAfterEnable)
{
    MainQueue queue;
    auto state = makeState(queue);
    // An opt-in given while the service is off is dropped, not saved for later, which is why
    // enabling below still starts with both off.
    state->setAllowWrites(true);
    state->setAllowDestructive(true);
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{false, false, false}));

    state->enable();
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{true, false, false}));
    EXPECT_EQ(state->connection(), Connection::listening());

    state->setAllowWrites(true);
    state->disable();
    state->enable();
    EXPECT_EQ(state->connection(), Connection::listening());
    // The opt-in given before disable() must not come back, so the user has to grant it again.
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{true, false, false}));
    EXPECT_FALSE(state->currentConnectionID());
}

TEST(ConsentState, DisableWritesItsFieldsInOrderAndClearsTheConnection)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    state->clientConnected(1);
    state->setAllowWrites(true);
    state->setAllowDestructive(true);
    std::vector<Field> changes;
    // Registered after the setup, so the list holds only what disable() changes.
    state->addObserver([&](Field field) { changes.push_back(field); });
    state->disable();
    // By the tier table, clearing enabled already refuses every tier, so putting it first means
    // nothing is permitted while the remaining fields are still being cleared.
    EXPECT_EQ(changes, (std::vector<Field>{Field::enabled, Field::allowWrites, Field::allowDestructive,
                                           Field::connection}));
    EXPECT_EQ(state->connection(), Connection::idle());
    EXPECT_FALSE(state->currentConnectionID());
    EXPECT_EQ(state->actingCallCount(), 0);
}

TEST(ConsentState, DisconnectOfTheCurrentConnectionDropsItsOptIns)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    state->clientConnected(4);
    state->setAllowWrites(true);
    state->setAllowDestructive(true);

    state->clientDisconnected(3); // an older connection: the current one keeps its opt-ins
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{true, true, true}));
    EXPECT_EQ(state->connection(), Connection::connected());

    state->clientDisconnected(4);
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{true, false, false}));
    EXPECT_EQ(state->connection(), Connection::listening());
    EXPECT_FALSE(state->currentConnectionID());

    state->clientConnected(5);
    // Reading needs just the enabled service, so connection 5 has it at once; writing must be
    // granted anew.
    EXPECT_TRUE(state->snapshot().permits(ToolTier::read));
    EXPECT_FALSE(state->snapshot().permits(ToolTier::write));
}

TEST(ConsentState, OnlyAStrictlyNewerConnectionIsFollowed)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    state->clientConnected(5);
    state->beginActing("rate", 5);
    // Connection 3 is older than 5 and must not take over. Had either this or the repeated 5 been
    // followed as new, the running call's count and display would be lost.
    state->clientConnected(3);
    state->clientConnected(5); // the same connection again resets nothing
    EXPECT_EQ(state->currentConnectionID(), 5u);
    EXPECT_EQ(state->actingCallCount(), 1);
    EXPECT_EQ(state->connection(), Connection::acting("rate"));
}

TEST(ConsentState, ANewerConnectionReplacingTheCurrentOneStartsWithoutOptIns)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    // A grant made while nobody is connected applies to the next agent.
    state->setAllowWrites(true);
    state->clientConnected(1);
    EXPECT_TRUE(state->snapshot().permits(ToolTier::write));

    state->setAllowDestructive(true);
    state->clientConnected(2); // replaces 1 before its close event arrived
    // Both grants go: the one connection 1 started with and the one given while it was connected.
    // Otherwise they would pass to an agent they were not meant for.
    EXPECT_EQ(state->snapshot(), (ConsentSnapshot{true, false, false}));
    EXPECT_EQ(state->connection(), Connection::connected());
}

TEST(ConsentState, EventsBeforeAnyConnectionChangeNothing)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    state->beginActing("rate", 1);
    state->endActing(1);
    state->clientDisconnected(1);
    EXPECT_EQ(state->connection(), Connection::listening());
    // The call isn't counted because connection 1 was never opened, and its end doesn't push the
    // count below zero.
    EXPECT_EQ(state->actingCallCount(), 0);
}

TEST(ConsentState, OverlappingCallsShareOneActingDisplay)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    state->clientConnected(1);
    state->beginActing("rate", 1);
    state->beginActing("set_label", 1);
    state->beginActing("pick", 2); // another connection's call does not count
    state->endActing(1);
    // One end takes the count from 2 to 1, and the name of the latest call stays. endActing
    // receives just the connection, so it can't tell which of the two calls finished.
    EXPECT_EQ(state->connection(), Connection::acting("set_label"));
    state->endActing(1);
    EXPECT_EQ(state->connection(), Connection::connected());
    state->endActing(1); // more ends than begins
    // The count stops at zero. At -1, the next call to begin would bring it only to 0 and look as
    // if nothing were running.
    EXPECT_EQ(state->actingCallCount(), 0);
    EXPECT_EQ(state->connection(), Connection::connected());
}

TEST(ConsentState, WhileDisabledConnectionsAreRecordedButNotShown)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->clientConnected(7);
    state->beginActing("rate", 7);
    EXPECT_EQ(state->connection(), Connection::idle());
    EXPECT_EQ(state->actingCallCount(), 0);
    EXPECT_EQ(state->currentConnectionID(), 7u);

    // The handshake is published before the service is enabled, so a client can already be
    // there: enabling then shows it connected.
    state->enable();
    // Shown as connected, not acting, because the call that began while the service was off was
    // never counted.
    EXPECT_EQ(state->connection(), Connection::connected());
}

TEST(ConsentState, TheObserverAppliesEventsOnTheMainThreadOnly)
{
    MainQueue queue;
    auto state = makeState(queue);
    state->enable();
    quaro::MCPConnectionObserver observer = state->connectionObserver();
    EXPECT_TRUE(observer.enforcesConnectionScopedConsent());

    // A real second thread stands in for the host. It is joined before the checks, so both events
    // are in the queue and the results don't depend on timing.
    std::thread host([&] {
        observer.connectionDidOpen(1);
        observer.callDidBegin(1, "rate");
    });
    host.join();
    EXPECT_EQ(state->connection(), Connection::listening()); // nothing applied off the main thread
    // Each event posts one item, and they run in the order they were posted; a call that began
    // before its connection opened would be ignored.
    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(state->connection(), Connection::acting("rate"));

    observer.callDidEnd(1);
    observer.connectionDidClose(1);
    queue.drain();
    EXPECT_EQ(state->connection(), Connection::listening());
}

TEST(ConsentState, TheObserverOfAReleasedStateDoesNothing)
{
    MainQueue queue;
    auto state = makeState(queue);
    quaro::MCPConnectionObserver observer = state->connectionObserver();
    // A weak pointer can tell whether the state is really gone without keeping it alive.
    std::weak_ptr<ConsentState> weak = state;
    state.reset();
    EXPECT_TRUE(weak.expired()); // the observer does not keep the state alive
    observer.connectionDidOpen(1);
    observer.callDidBegin(1, "rate");
    // The events are still posted, and both items run. They must find the state released and do
    // nothing.
    EXPECT_EQ(queue.drain(), 2u);
}

TEST(MCPConnectionObserver, SharedObserversAndDefaults)
{
    EXPECT_FALSE(quaro::MCPConnectionObserver::ignore().enforcesConnectionScopedConsent());
    EXPECT_TRUE(quaro::MCPConnectionObserver::uncheckedInert().enforcesConnectionScopedConsent());
    quaro::MCPConnectionObserver observer;
    EXPECT_TRUE(observer.enforcesConnectionScopedConsent());
    observer.connectionDidOpen(1); // empty callbacks do nothing
    int opened = 0;
    // A callback can be set on an observer that started empty, and later events reach it.
    observer.setConnectionDidOpen([&](std::uint64_t id) { opened = static_cast<int>(id); });
    observer.connectionDidOpen(9);
    EXPECT_EQ(opened, 9);
}
