#pragma once
// The compare notice: when a request for the two-up compare cannot be met, the reason the
// compare operations published shows as a toast at the top centre of the workspace. It fades in
// within 0.12 s, stays 1.8 s after the last notice and fades out over 0.3 s; when compare starts
// (the notice is cleared) a toast still on screen fades out over 0.25 s. Clicks pass through.

#include "State/AppState.h"
#include "Views/ToastSupport.h"

#include <optional>

class QLabel;

namespace tarvo {

class CompareFeedbackOverlay final : public ToastOverlay {
    Q_OBJECT
public:
    static constexpr int holdMs = 1800;
    static constexpr int fadeInMs = 120;
    static constexpr int fadeOutMs = 300;
    static constexpr int clearedFadeOutMs = 250;

    explicit CompareFeedbackOverlay(AppState& appState, QWidget* parent = nullptr,
                                    MainQueue& queue = MainQueue::standard());

    // The notice on the toast; kept after it faded out.
    const std::optional<CompareNotice>& current() const { return m_current; }
    QString message() const;

private:
    void noticeChanged();

    AppState& m_appState;
    std::optional<CompareNotice> m_current;
    std::optional<CompareNotice> m_seen;
    QWidget* m_capsule;
    QLabel* m_message;
};

} // namespace tarvo
