#pragma once
// The cull feedback badge: after every culling edit that changed or skipped a photo (from the
// keyboard, a menu or an assistant), a dark capsule at the top centre of the workspace says what
// the edit did and, for several photos, how many took it and how many were skipped; when none
// could take it because decisions are paused, it says why. It fades in within 0.12 s, stays
// until 0.9 s after the last edit and fades out over 0.3 s; a newer edit replaces its content at
// once and restarts the hold. Information only: every click passes.

#include "State/AppState.h"
#include "Views/ToastSupport.h"

#include <optional>

namespace tarvo {

class TarvoFeedbackOverlay final : public ToastOverlay {
    Q_OBJECT
public:
    static constexpr int holdMs = 900;
    static constexpr int fadeInMs = 120;
    static constexpr int fadeOutMs = 300;

    explicit TarvoFeedbackOverlay(AppState& appState, QWidget* parent = nullptr,
                                  MainQueue& queue = MainQueue::standard());

    // The feedback on the badge; kept after it faded out.
    const std::optional<TarvoFeedback>& current() const { return m_current; }

    // The badge's contents for one feedback (the capsule and everything in it).
    static QWidget* makeBadge(const TarvoFeedback& feedback, QWidget* parent = nullptr);

private:
    void feedbackChanged();

    AppState& m_appState;
    std::optional<TarvoFeedback> m_current;
    std::optional<TarvoFeedback> m_seen; // the value last observed, shown or not
    QWidget* m_badge = nullptr;
};

} // namespace tarvo
