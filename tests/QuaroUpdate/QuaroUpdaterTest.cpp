// The updater facade over a scripted session: its published state, the launch check's one-shot
// rule and readiness wait, the feed delegate's address, channels and result mapping, and the
// package's channel rule.

#include "QuaroUpdate/QuaroUpdater.h"
#include "QuaroUpdate/QuaroUpdateChannel.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quaro {
namespace {

using Outcome = QuaroUpdateLaunchCheckOutcome;
using State = QuaroUpdateCheckState;

// A session whose engine answers what the test says and counts what it is asked.
struct ScriptedEngine {
    // The session closures read these plain fields when they are called, so a test can change an
    // answer while a check is under way.
    bool canCheck = true;
    bool inProgress = false;
    int canCheckReads = 0;
    int userChecks = 0;
    int backgroundChecks = 0;
    // Empty until the session's setter runs, so comparing it with false also proves that the
    // setter was called.
    std::optional<bool> automatic;
    std::optional<bool> profile;
    std::function<void(bool)> observer;
    std::function<void()> onUserCheck;
    QuaroUpdateEngineDelegate* delegate = nullptr;

    // Changes the answer and notifies the observer. Assigning canCheck directly changes only what
    // the next read returns and notifies nobody.
    void setCanCheck(bool value)
    {
        canCheck = value;
        if (observer)
            observer(value);
    }
};

// The session must be installed before an updater is made, which is why SetUp does it and
// makeUpdater is left to each test. gtest builds a new fixture per test, so the counts start at
// zero.
class QuaroUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The closures hold their own copy of the shared pointer instead of the fixture, so the
        // engine lives as long as any of them does.
        QuaroUpdaterSession::install([engine = engine](QuaroUpdateEngineDelegate* delegate) {
            // When a test makes two updaters, the delegate and the observer kept here are those of
            // the later session.
            engine->delegate = delegate;
            return QuaroUpdaterSession{
                [engine](bool on) { engine->automatic = on; },
                [engine](bool on) { engine->profile = on; },
                [engine] {
                    ++engine->canCheckReads;
                    return engine->canCheck;
                },
                [engine] { return engine->inProgress; },
                [engine] {
                    ++engine->userChecks;
                    if (engine->onUserCheck)
                        engine->onUserCheck();
                },
                [engine] { ++engine->backgroundChecks; },
                [engine](std::function<void(bool)> handler) {
                    // The handler is stored and then called at once with the current answer, so
                    // the updater learns the starting value without waiting for a change.
                    engine->observer = handler;
                    handler(engine->canCheck);
                },
            };
        });
    }
    // The session is installed through a static call, so it is removed here before the next test
    // installs its own.
    void TearDown() override { QuaroUpdaterSession::reset(); }

    std::unique_ptr<QuaroUpdater>
    makeUpdater(QuaroUpdateLaunchCheckPolicy policy = QuaroUpdateLaunchCheckPolicy::checkOnce)
    {
        return std::make_unique<QuaroUpdater>(
            QStringLiteral("tarvo"), QUrl(QStringLiteral("https://updates.example/functions/v1/appcast")),
            QStringLiteral("beta"), false, policy);
    }

    // Gives nothing when the future does not finish in time or was cancelled, so a comparison with
    // an expected outcome fails instead of hanging. Cancellation is checked before result(),
    // because a cancelled future may hold no result. The limit has to exceed the full forty-poll
    // wait.
    static std::optional<Outcome> outcomeOf(QFuture<Outcome> future)
    {
        if (!tarvo::test::waitUntil([&] { return future.isFinished(); }, 10'000) || future.isCanceled())
            return std::nullopt;
        return future.result();
    }

    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
};

TEST_F(QuaroUpdaterTest, CreationConfiguresTheEngineAndMirrorsWhetherItCanCheck)
{
    engine->canCheck = false;
    auto updater = makeUpdater();
    EXPECT_EQ(updater->updateCheckState(), State::idle());
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_EQ(engine->automatic, false);
    EXPECT_EQ(engine->profile, false) << "no system profile is ever sent";

    // The spy is attached after creation, so the value handed over while observing starts is not
    // counted: only true and then false are, which makes two.
    QSignalSpy changes(updater.get(), &QuaroUpdater::canCheckForUpdatesChanged);
    engine->setCanCheck(true);
    EXPECT_TRUE(updater->canCheckForUpdates());
    engine->setCanCheck(false);
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(QuaroUpdaterTest, AUserCheckIsCheckingBeforeTheEngineIsAskedWhateverItCanDo)
{
    engine->canCheck = false;
    auto updater = makeUpdater();
    std::optional<State> seen;
    // The hook runs inside the engine's own check call, so it captures the state published at that
    // moment. It stays empty if the engine is never asked.
    engine->onUserCheck = [&] { seen = updater->updateCheckState(); };
    updater->checkForUpdates();
    EXPECT_EQ(seen, State::checking());
    EXPECT_EQ(engine->userChecks, 1);

    // Results reach the state through the delegate, also without a check before them.
    engine->delegate->didAbortWithError(
        {QuaroUpdateEngine::errorDomain, QuaroUpdateEngine::networkError, QStringLiteral("offline")});
    EXPECT_EQ(updater->updateCheckState(), State::failed(QStringLiteral("offline")));
    engine->delegate->didFindValidUpdate({});
    EXPECT_EQ(updater->updateCheckState(), State::updateAvailable());
    engine->delegate->didNotFindUpdate({});
    EXPECT_EQ(updater->updateCheckState(), State::upToDate());
}

TEST_F(QuaroUpdaterTest, TheLaunchCheckRunsOncePerUpdater)
{
    auto updater = makeUpdater();
    EXPECT_EQ(outcomeOf(updater->checkForUpdatesAtLaunch()), Outcome::started);
    EXPECT_EQ(updater->updateCheckState(), State::checking());
    EXPECT_EQ(engine->backgroundChecks, 1);
    EXPECT_EQ(outcomeOf(updater->checkForUpdatesAtLaunch()), Outcome::skippedAlreadyAttempted);
    EXPECT_EQ(engine->backgroundChecks, 1);

    // A second updater has its own attempt, so the one already used above does not decide this
    // answer.
    auto disabled = makeUpdater(QuaroUpdateLaunchCheckPolicy::disabled);
    // Taken after creation, so that reads made while the updater was built do not count.
    const int reads = engine->canCheckReads;
    // The second round shows that the disabled policy comes before the one-shot rule: the answer
    // stays skippedDisabled and does not turn into skippedAlreadyAttempted.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(outcomeOf(disabled->checkForUpdatesAtLaunch()), Outcome::skippedDisabled);
    EXPECT_EQ(engine->canCheckReads, reads) << "the engine is not touched";
    EXPECT_EQ(engine->backgroundChecks, 1);
}

TEST_F(QuaroUpdaterTest, AnEngineInASessionSkipsTheLaunchCheckForTheWholeProcess)
{
    engine->inProgress = true;
    auto updater = makeUpdater();
    const int reads = engine->canCheckReads;
    QFuture<Outcome> first = updater->checkForUpdatesAtLaunch();
    // Must be tested before outcomeOf, which would wait and so hide a future that finishes late.
    EXPECT_TRUE(first.isFinished()) << "no waiting";
    EXPECT_EQ(outcomeOf(first), Outcome::skippedUpdaterNotReady);
    EXPECT_EQ(engine->canCheckReads, reads);
    // The engine is free again, yet the skipped attempt has already used up this updater's one
    // launch check.
    engine->inProgress = false;
    EXPECT_EQ(outcomeOf(updater->checkForUpdatesAtLaunch()), Outcome::skippedAlreadyAttempted);
    EXPECT_EQ(engine->backgroundChecks, 0);
    // A skipped launch check must not leave the published state at checking, since no result would
    // follow to end it.
    EXPECT_EQ(updater->updateCheckState(), State::idle());
}

TEST_F(QuaroUpdaterTest, TheWaitGivesUpAfterFortyPolls)
{
    engine->canCheck = false;
    auto updater = makeUpdater();
    const int reads = engine->canCheckReads;
    EXPECT_EQ(outcomeOf(updater->checkForUpdatesAtLaunch()), Outcome::skippedUpdaterNotReady);
    // The first look plus forty polls gives 41 reads. A loop that paused before its first look
    // would give 40.
    EXPECT_EQ(engine->canCheckReads - reads, 41) << "one look before the first pause, then one per pause";
    EXPECT_EQ(engine->backgroundChecks, 0);
}

TEST_F(QuaroUpdaterTest, TheLaunchCheckStartsOnceTheEngineBecomesReady)
{
    engine->canCheck = false;
    auto updater = makeUpdater();
    QFuture<Outcome> launch = updater->checkForUpdatesAtLaunch();
    EXPECT_FALSE(launch.isFinished());
    // Set directly and not through setCanCheck, so the observer hears nothing and the start can
    // only come from the wait's own polling.
    engine->canCheck = true;
    EXPECT_EQ(outcomeOf(launch), Outcome::started);
    EXPECT_EQ(engine->backgroundChecks, 1);
}

TEST_F(QuaroUpdaterTest, CancellingTheWaitEndsItWithoutACheck)
{
    engine->canCheck = false;
    auto updater = makeUpdater();
    QFuture<Outcome> launch = updater->checkForUpdatesAtLaunch();
    launch.cancel();
    // Cancelling marks the future at once, but the wait behind it still has to end, so finishing
    // is awaited separately.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return launch.isFinished(); }));
    EXPECT_TRUE(launch.isCanceled());
    const int reads = engine->canCheckReads;
    // From here a wait that was still alive would find the engine ready and start a check, which
    // the last two expectations would catch.
    engine->canCheck = true;
    EXPECT_EQ(outcomeOf(updater->checkForUpdatesAtLaunch()), Outcome::skippedAlreadyAttempted);
    // Runs events that are already due, so a leftover poll among them would show up in the read
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->canCheckReads, reads) << "the wait stopped polling";
    EXPECT_EQ(engine->backgroundChecks, 0);
}

TEST(QuaroLaunchUpdateCheckCoordinator, AnEngineThatIsNoLongerReadyAtTheStartIsNotAsked)
{
    QuaroLaunchUpdateCheckCoordinator coordinator(QuaroUpdateLaunchCheckPolicy::checkOnce);
    int started = 0;
    // The wait reports ready, but the second look directly before the start says no. The start
    // callback must then not run, and the attempt still counts as used.
    QFuture<Outcome> outcome =
        coordinator.perform([](QFuture<void>) { return QtFuture::makeReadyFuture(true); },
                            [] { return false; }, [&] { ++started; });
    ASSERT_TRUE(outcome.isFinished());
    EXPECT_EQ(outcome.result(), Outcome::skippedUpdaterNotReady);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(coordinator.hasAttempted());
}

TEST(UpdateFeedDelegate, TheFeedAddressCarriesOneAppItemLast)
{
    // Both app items of the given address are dropped, v=2 is kept and the delegate's own key goes
    // last. With two app items left in, the server's choice between them would be open.
    UpdateFeedDelegate delegate(
        QStringLiteral("tarvo"),
        QUrl(QStringLiteral("https://u.example/functions/v1/appcast?app=a&v=2&app=b")), std::nullopt);
    EXPECT_EQ(delegate.feedURLString(),
              QStringLiteral("https://u.example/functions/v1/appcast?v=2&app=tarvo"));
    UpdateFeedDelegate plain(QStringLiteral("a&b=c"),
                             QUrl(QStringLiteral("https://u.example/functions/v1/appcast")),
                             QStringLiteral("beta"));
    EXPECT_EQ(plain.feedURLString(), QStringLiteral("https://u.example/functions/v1/appcast?app=a%26b%3Dc"))
        << "a key cannot add a query item of its own";

    // No channel gives an empty set, not a set holding an empty name.
    EXPECT_EQ(delegate.configuredChannels(), QSet<QString>());
    EXPECT_EQ(plain.configuredChannels(), QSet<QString>{QStringLiteral("beta")});
}

TEST(UpdateFeedDelegate, OnlyTheEnginesNoUpdateErrorMeansUpToDate)
{
    // Code 1001 counts as up to date only together with the engine's domain. The same number from
    // another domain is a failure that carries its own message.
    EXPECT_EQ(UpdateFeedDelegate::state({QuaroUpdateEngine::errorDomain, 1001, QStringLiteral("none")}),
              State::upToDate());
    EXPECT_EQ(UpdateFeedDelegate::state({QStringLiteral("Other"), 1001, QStringLiteral("elsewhere")}),
              State::failed(QStringLiteral("elsewhere")));

    UpdateFeedDelegate delegate(QStringLiteral("tarvo"), QUrl(QStringLiteral("https://u.example/")),
                                std::nullopt);
    // The dropped result is not kept for later either: the handler set below receives only the
    // abort that follows it.
    delegate.didFindValidUpdate({}); // no handler yet: dropped
    std::vector<State> reported;
    delegate.setStateHandler([&](const State& state) { reported.push_back(state); });
    delegate.didAbortWithError({QuaroUpdateEngine::errorDomain, 1001, QStringLiteral("none")});
    EXPECT_EQ(reported, std::vector<State>{State::upToDate()});
}

TEST(QuaroUpdateChannel, ThePackagesRuleTrims)
{
    // Anything but a string with visible characters falls back to beta. QVariant(42) could convert
    // to "42", so the type has to be checked first. Trimming comes before the comparison with
    // "stable", which gives no extra channel. The comparison respects case, so "Stable" passes
    // through as a channel name.
    const QList<std::pair<QVariant, std::optional<QString>>> cases{
        {QVariant(), QStringLiteral("beta")},
        {QVariant(42), QStringLiteral("beta")},
        {QVariant(QString()), QStringLiteral("beta")},
        {QVariant(QStringLiteral(" \n\t")), QStringLiteral("beta")},
        {QVariant(QStringLiteral("stable")), std::nullopt},
        {QVariant(QStringLiteral("  stable\n")), std::nullopt},
        {QVariant(QStringLiteral("Stable")), QStringLiteral("Stable")},
        {QVariant(QStringLiteral(" nightly ")), QStringLiteral("nightly")},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(QuaroUpdateChannel::updaterChannel(value), expected) << value.toString().toStdString();
}

} // namespace
} // namespace quaro
