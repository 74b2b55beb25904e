#pragma once
// How a hand-off to the studio application ended, as a toast at the top centre of the workspace:
// a green paper plane and the message when the photos reached the studio, an orange warning
// triangle and the message otherwise. Every new feedback switches the toast at once, fades it in
// within 0.12 s and restarts its 1.6 s hold; it then fades out over 0.3 s unless a newer feedback
// arrived meanwhile. Feedback published before the overlay existed is not shown. Clicks pass
// through.

#include "State/AppState.h"
#include "Views/ToastSupport.h"

#include <optional>

class QLabel;

namespace tarvo {

class SymbolView;

class StudioFeedbackOverlay final : public ToastOverlay {
    Q_OBJECT
public:
    static constexpr int holdMs = 1600;
    static constexpr int fadeInMs = 120;
    static constexpr int fadeOutMs = 300;

    explicit StudioFeedbackOverlay(AppState& appState, QWidget* parent = nullptr,
                                   MainQueue& queue = MainQueue::standard());

    // The feedback drawn; kept after the toast faded out.
    const std::optional<StudioFeedback>& current() const { return m_current; }
    QString message() const;
    // The symbol drawn and its tint.
    const SymbolView* symbol() const { return m_symbol; }

private:
    void feedbackChanged();

    AppState& m_appState;
    std::optional<StudioFeedback> m_current;
    SymbolView* m_symbol;
    QLabel* m_message;
    QWidget* m_capsule;
};

} // namespace tarvo
