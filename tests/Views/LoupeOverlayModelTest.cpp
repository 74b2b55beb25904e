/*
 * Checks when the overlay model starts its peaking, histogram and clipping passes and which of
 * their results it publishes. The passes run on the global thread pool and their results come back
 * through the GUI thread's event loop, so a test first waits for the pool and then processes
 * events. A gate stands in for the real computations: it can hold a pass by image number, which
 * lets a test choose the order in which old and new images finish. The last tests cover how
 * compare panes share the switches and how posted commands reach a subscriber.
 */
#include "Views/LoupeOverlayModel.h"
#include "State/NotificationCenter.h"
#include "Views/LoupeOverlayCommandSubscription.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace tarvo;
using K = LoupeCommand::Kind;

namespace {

// Images are told apart by the red level of their first pixel.
QImage imageNumbered(int n)
{
    QImage image(4, 4, QImage::Format_RGB32);
    // The number has to lie within 0 to 255, the range of a colour channel, for numberOf() to read
    // it back.
    image.fill(QColor(n, 0, 0));
    return image;
}
int numberOf(const QImage& image)
{
    return qRed(image.pixel(0, 0));
}

// Holds each computation until the test opens the gate for its image, and counts the runs.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    // Numbers stay in the set once released, so a later hold() does not close them again.
    std::set<int> open;
    // Starts open, so passes run straight through in tests that do not call hold().
    bool everything = true;
    // The counters are atomic because pool threads raise them while the test thread reads them. A
    // run is counted before it waits at the gate, so a test can see that a pass has started while
    // it is still held.
    std::atomic<int> histogramRuns{0};
    std::atomic<int> peakingRuns{0};
    std::atomic<int> clippingRuns{0};
    // Raised after the gate but before the pass returns, so the expected count does not yet mean
    // that the result was delivered.
    std::atomic<int> finished{0};
    // Stays at -1 until a peaking pass has run.
    std::atomic<double> lastSensitivity{-1};

    void wait(int n)
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return everything || open.count(n) > 0; });
    }
    void release(int n)
    {
        {
            std::lock_guard lock(mutex);
            open.insert(n);
        }
        // Notifies after the lock is gone, so woken passes can take it at once. All waiters are
        // woken because they share one condition and each checks its own number.
        opened.notify_all();
    }
    // Affects passes that reach the gate from now on; those already through it carry on.
    void hold()
    {
        std::lock_guard lock(mutex);
        everything = false;
    }
    void releaseAll()
    {
        {
            std::lock_guard lock(mutex);
            everything = true;
        }
        opened.notify_all();
    }

    // The closures keep a pointer to this gate, so it has to outlive every pass started with them.
    // Peaking and clipping hand their input image back, and the histogram stores the number in
    // luma[0], so each published result tells which image it came from.
    OverlayComputations computations()
    {
        return {[this](const QImage& image, double sensitivity) -> std::optional<QImage> {
                    ++peakingRuns;
                    lastSensitivity = sensitivity;
                    wait(numberOf(image));
                    ++finished;
                    return image;
                },
                [this](const QImage& image) {
                    ++histogramRuns;
                    wait(numberOf(image));
                    HistogramData data;
                    data.luma[0] = numberOf(image);
                    ++finished;
                    return data;
                },
                [this](const QImage& image) -> std::optional<QImage> {
                    ++clippingRuns;
                    wait(numberOf(image));
                    ++finished;
                    return image;
                }};
    }
};

// Settings with plain fields that raise no change signal: after altering one, a test has to call
// the model itself. Q_INTERFACES makes the settings interface reachable through qobject_cast.
class FakeSettings final : public QObject, public LoupeOverlaySettings {
    Q_OBJECT
    Q_INTERFACES(tarvo::LoupeOverlaySettings)
public:
    double sensitivity = 0.8;
    bool peakingDefault = true;
    bool histogramDefault = true;
    double peakingSensitivity() const override { return sensitivity; }
    bool peakingDefaultOn() const override { return peakingDefault; }
    bool histogramDefaultOn() const override { return histogramDefault; }
};

class LoupeOverlayModelTest : public ::testing::Test {
protected:
    // The gate holds an older image's passes on their threads while a newer image's run: that
    // takes four threads at once, more than a two-core machine's pool has by default.
    void SetUp() override
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        // The pool is shared by the whole process, so its limit is remembered here and put back in
        // TearDown().
        savedMaxThreads = pool->maxThreadCount();
        pool->setMaxThreadCount(std::max(savedMaxThreads, 6));
    }
    void TearDown() override
    {
        // Has to come first: waitForDone() would block for good on a pass still held at the gate.
        gate.releaseAll();
        QThreadPool::globalInstance()->waitForDone();
        // Delivers the remaining results while the model still exists.
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->setMaxThreadCount(savedMaxThreads);
    }
    int savedMaxThreads = 0;
    // Waits for the pool first and delivers events second, since a pass posts its result before it
    // ends. With a pass held at the gate this would not return.
    bool settle() // every started computation ran and its result reached the GUI thread
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        return true;
    }

    // Declared before the model, which takes its computations from the gate when it is constructed
    // and is destroyed before it.
    Gate gate;
    LoupeOverlayModel model{gate.computations()};
};

} // namespace

TEST_F(LoupeOverlayModelTest, ClippingNeedsTheHistogram)
{
    model.setCurrentImage(imageNumbered(7), QStringLiteral("a"));
    model.handle(LoupeCommand::of(K::toggleClipping)); // histogram off: nothing at all
    EXPECT_EQ(model.toggles(), OverlayToggleState{});
    settle();
    EXPECT_EQ(gate.clippingRuns, 0);

    // Nothing counted as a user toggle: seeding still applies.
    FakeSettings settings;
    // With the peaking default off, seeding turns on the histogram alone.
    settings.peakingDefault = false;
    model.bind(&settings, true);
    EXPECT_TRUE(model.histogramOn());
    model.handle(LoupeCommand::of(K::toggleHistogram)); // back off, now user-toggled

    model.handle(LoupeCommand::of(K::toggleHistogram));
    model.handle(LoupeCommand::of(K::toggleClipping));
    ASSERT_TRUE(settle());
    // The order is peaking, histogram, clipping.
    EXPECT_EQ(model.toggles(), (OverlayToggleState{false, true, true}));
    EXPECT_EQ(model.histogram().luma[0], 7);
    ASSERT_TRUE(model.clippingOverlay().has_value());

    model.handle(LoupeCommand::of(K::toggleHistogram)); // histogram off takes clipping with it
    EXPECT_EQ(model.toggles(), OverlayToggleState{});
    EXPECT_FALSE(model.clippingOverlay().has_value());
    EXPECT_EQ(model.histogram().luma[0], 7); // kept, hidden by the switch

    model.handle(LoupeCommand::of(K::toggleHistogram));
    // Clipping does not come back with the histogram; it has to be switched on again.
    EXPECT_EQ(model.toggles(), (OverlayToggleState{false, true, false}));

    settings.histogramDefault = false;
    model.bind(&settings, true); // the user's choice stays
    EXPECT_TRUE(model.histogramOn());

    // Clipping is refused without the histogram on this path too, not just for commands.
    model.applyLiveToggles({false, false, true});
    EXPECT_FALSE(model.clippingOn());
}

TEST_F(LoupeOverlayModelTest, LateResultsOfAnOlderImageAreNeverPublished)
{
    // Two switches on, so each image starts two passes. There is no image yet, so nothing runs
    // before the gate closes.
    model.applyLiveToggles({true, true, false});
    gate.hold();
    model.setCurrentImage(imageNumbered(1), QStringLiteral("first"));
    // Both passes of the first image have to be waiting at the gate before the second arrives;
    // otherwise there might be no late result to drop.
    ASSERT_TRUE(test::waitUntil([&] { return gate.histogramRuns == 1 && gate.peakingRuns == 1; }));
    model.setCurrentImage(imageNumbered(2), QStringLiteral("second"));

    gate.release(2);
    ASSERT_TRUE(test::waitUntil([&] { return model.histogram().luma[0] == 2 && model.peakingOverlay(); }));
    gate.release(1); // the first image's passes finish last
    // Two images with two passes each make four.
    ASSERT_TRUE(test::waitUntil([&] { return gate.finished == 4; }));
    settle();
    EXPECT_EQ(model.histogram().luma[0], 2);
    EXPECT_EQ(numberOf(*model.peakingOverlay()), 2);

    // A result already on its way to the GUI thread when the next image arrives is dropped too.
    model.setCurrentImage(imageNumbered(3), QStringLiteral("third"));
    gate.release(3);
    QThreadPool::globalInstance()->waitForDone(); // computed and posted, not yet delivered
    model.setCurrentImage(imageNumbered(4), QStringLiteral("fourth"));
    QCoreApplication::processEvents();
    // Still 2: the third image's results were dropped on delivery, and the fourth image's passes
    // are held at the gate.
    EXPECT_EQ(model.histogram().luma[0], 2);
    gate.release(4);
    ASSERT_TRUE(test::waitUntil([&] { return model.histogram().luma[0] == 4; }));
}

TEST_F(LoupeOverlayModelTest, NoImageEmptiesOutputsAndCancels)
{
    model.applyLiveToggles({true, true, true});
    model.setCurrentImage(imageNumbered(3), std::nullopt);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(model.peakingOverlay() && model.clippingOverlay());

    gate.hold();
    model.setCurrentImage(imageNumbered(4), std::nullopt);
    // The second histogram run belongs to image 4, so one of its passes is under way when the
    // image is taken away.
    ASSERT_TRUE(test::waitUntil([&] { return gate.histogramRuns == 2; }));
    model.setCurrentImage(std::nullopt, std::nullopt);
    // Checked without processing events: the outputs are emptied inside the call itself.
    EXPECT_FALSE(model.peakingOverlay());
    EXPECT_FALSE(model.clippingOverlay());
    EXPECT_EQ(model.histogram(), HistogramData::empty());
    EXPECT_EQ(model.toggles(), (OverlayToggleState{true, true, true})); // the switches stay

    gate.releaseAll();
    settle();
    EXPECT_EQ(model.histogram(), HistogramData::empty()); // the cancelled passes published nothing

    model.setCurrentImage(imageNumbered(5), std::nullopt); // the next image starts them again
    settle();
    EXPECT_EQ(model.histogram().luma[0], 5);
}

TEST_F(LoupeOverlayModelTest, FullFrameFallbackOnlyForAnotherFrame)
{
    model.applyLiveToggles({false, true, false});
    model.setFullFrameFallback(imageNumbered(9), QStringLiteral("f1")); // no input yet: taken
    settle();
    EXPECT_EQ(model.histogram().luma[0], 9);

    model.setCurrentImage(imageNumbered(10), QStringLiteral("f2"));
    settle();
    model.setFullFrameFallback(imageNumbered(11), QStringLiteral("f2")); // same frame: ignored
    settle();
    EXPECT_EQ(model.histogram().luma[0], 10);
    // One run for the first fallback and one for f2; the ignored fallback started none.
    EXPECT_EQ(gate.histogramRuns, 2);

    model.setFullFrameFallback(imageNumbered(12), QStringLiteral("f3"));
    settle();
    EXPECT_EQ(model.histogram().luma[0], 12);
}

TEST_F(LoupeOverlayModelTest, SensitivityRestartsOnlyPeaking)
{
    FakeSettings settings;
    model.bind(&settings, false); // stores the state without seeding
    // Both defaults of the fake are on, so empty switches show that nothing was seeded.
    EXPECT_EQ(model.toggles(), OverlayToggleState{});
    model.setCurrentImage(imageNumbered(6), std::nullopt);
    model.sensitivityChanged(); // peaking off: nothing
    settle();
    EXPECT_EQ(gate.peakingRuns, 0);

    model.applyLiveToggles({true, true, false});
    settle();
    settings.sensitivity = 0.25;
    model.sensitivityChanged();
    settle();
    // Peaking ran once when switched on and once for the new sensitivity, while the histogram ran
    // only when switched on.
    EXPECT_EQ(gate.peakingRuns, 2);
    EXPECT_EQ(gate.histogramRuns, 1);
    EXPECT_EQ(gate.lastSensitivity, 0.25);

    model.bind(nullptr, false); // the state gone: the default sensitivity
    model.sensitivityChanged();
    settle();
    EXPECT_EQ(gate.lastSensitivity, 0.5);
}

TEST(CompareOverlayAssignment, OnlyTheActivePaneShowsTheSwitches)
{
    // One open gate serves both models. It is declared first, so it is still there when they are
    // destroyed.
    Gate gate;
    LoupeOverlayModel left{gate.computations()};
    LoupeOverlayModel right{gate.computations()};
    left.setCurrentImage(imageNumbered(1), std::nullopt);
    right.setCurrentImage(imageNumbered(2), std::nullopt);
    CompareOverlayAssignment assignment;
    assignment.handle(LoupeCommand::of(K::toggleFocusPeaking));
    auto apply = [&](ComparePane active) {
        // The switches are kept once, in the assignment. Each pane is handed its view of them,
        // which has peaking off for the inactive pane.
        left.applyLiveToggles(assignment.visibleToggles(ComparePane::left, active));
        right.applyLiveToggles(assignment.visibleToggles(ComparePane::right, active));
    };
    apply(ComparePane::left);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(left.peakingOverlay());

    apply(ComparePane::right);
    EXPECT_FALSE(left.peakingOn());
    EXPECT_FALSE(left.peakingOverlay()); // its overlay vanishes at once
    EXPECT_TRUE(right.peakingOn());
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(numberOf(*right.peakingOverlay()), 2);
}

TEST(LoupeOverlayCommandSubscription, DeliversCommandsWhileEnabled)
{
    QObject owner;
    std::vector<LoupeCommand> received;
    auto* subscription = new LoupeOverlayCommandSubscription(
        &owner, true, [&](const LoupeCommand& c) { received.push_back(c); });
    LoupeCommand::magnify(1.5).post(); // every command reaches the closure
    // Neither an empty map nor a number under the command key decodes to a command, so the closure
    // is not called for these two.
    NotificationCenter::shared().post(LoupeCommand::notificationName(), {});
    NotificationCenter::shared().post(LoupeCommand::notificationName(), {{"command", 3}});
    subscription->setEnabled(false);
    LoupeCommand::of(K::toggleHistogram).post();
    // Of the four posts only the first arrives: two carry no command, and the last comes while the
    // subscription is disabled.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], LoupeCommand::magnify(1.5));
}

#include "LoupeOverlayModelTest.moc"
