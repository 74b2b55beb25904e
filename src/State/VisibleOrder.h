#pragma once
// The visible order as a part of the central state: the order on screen with the memo of its
// grid projection, the knowledge that the photos are already in file-name order, the delayed
// recompute that sliders ask for, and the computation that runs off the GUI thread for large
// shoots. What an order is made of and where it is installed stay with the state, given as
// services at construction; this part owns when a computation runs and whether its result may
// still be installed.
//
// GUI thread only.

#include "Concurrency/Generation.h"
#include "State/DisplayItem.h"
#include "State/OrderComputer.h"

#include <QFuture>
#include <QList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace tarvo {

class VisibleOrder final {
public:
    struct Services {
        // Off-thread results come back on this object's thread, never once it is gone.
        QObject* context = nullptr;
        // What a computation starts from, taken on the GUI thread when it starts.
        std::function<OrderComputeSnapshot()> snapshot;
        // A finished off-thread computation with the generation it started under.
        std::function<void(OrderComputeResult, std::uint64_t)> deliver;
        // What the delayed recompute runs once its wait is over.
        std::function<void()> delayedRecompute;
    };

    // The wait of a delayed recompute: long enough to take a slider's drag as one change.
    static constexpr int delayedRecomputeMs = 50;

    explicit VisibleOrder(Services services);
    // A computation in flight owns its snapshot and reports through a continuation that dies with
    // the context, so asking it to stop is enough; waiting could only wait for that continuation,
    // which needs this very thread.
    ~VisibleOrder();
    VisibleOrder(const VisibleOrder&) = delete;
    VisibleOrder& operator=(const VisibleOrder&) = delete;

    // The order on screen. Its items can be moved out so a caller edits the only copy; the caller
    // publishes again before it returns.
    const AppliedOrder& applied() const { return applied_; }
    int shownCount() const { return static_cast<int>(applied_.items.size()); }
    void setApplied(AppliedOrder order) { applied_ = std::move(order); }
    QList<Asset> takeItems();
    void detachItems() { applied_.items.detach(); }

    // Absent tables are rebuilt on read by the state's projection.
    DisplayPipelineMemo& memo() { return memo_; }
    const DisplayPipelineMemo& memo() const { return memo_; }

    // The photos are in file-name order as they stand: a scan delivered them so.
    bool assetsKnownNaturalOrdered() const { return assetsKnownNaturalOrdered_; }
    void setAssetsKnownNaturalOrdered(bool known) { assetsKnownNaturalOrdered_ = known; }

    // The natural ranks last made for the photo list, offered to the next computation, which
    // uses them only while they still fit the photos.
    const std::shared_ptr<const NaturalRanks>& naturalRanks() const { return naturalRanks_; }
    void setNaturalRanks(std::shared_ptr<const NaturalRanks> ranks) { naturalRanks_ = std::move(ranks); }

    // Starts a computation on a worker over a snapshot taken now; the one it overtakes stops where
    // it is, also in the middle of its sort.
    void startOffMain();
    // Stops the computation in flight; its result, should it still arrive, is not current.
    void cancel();
    // An off-thread computation has started and its result is not yet installed.
    bool computeInFlight() const { return computeInFlight_; }
    // Raised by every computation started and every one stopped.
    std::uint64_t computeGeneration() const { return computeGeneration_.current(); }
    // True when `generation` is still the current one; the computation is then no longer in flight.
    bool acceptResult(std::uint64_t generation);

    // A delayed recompute; starting one again replaces the pending one.
    void scheduleDelayed() { delayTimer_.start(); }
    bool hasPendingDelayed() const { return delayTimer_.isActive(); }
    void stopDelayed() { delayTimer_.stop(); }

private:
    const Services services_;
    AppliedOrder applied_;
    DisplayPipelineMemo memo_;
    bool assetsKnownNaturalOrdered_ = false;
    std::shared_ptr<const NaturalRanks> naturalRanks_;
    QTimer delayTimer_;
    QFuture<void> computeTask_;
    std::stop_source computeStop_;
    Generation computeGeneration_;
    bool computeInFlight_ = false;
};

} // namespace tarvo
