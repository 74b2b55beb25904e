#pragma once
// Two-up compare: two photos side by side, one pane active. The keys step the active pane through
// the visible order while the other stays put. Compare never moves the cursor or the
// multi-selection; leaving it returns to the view it started from.
//
// What it shows (the compare, its refusal notice) is published through the central state's
// properties, which the views observe. GUI thread only.

#include "State/CompareState.h"

#include <QString>

#include <optional>

namespace tarvo {

class AppState;
class InteractionMonitor;

class CompareController final {
public:
    // `interactionMonitor` hears of every pane change, as of any other user input.
    CompareController(AppState& state, InteractionMonitor& interactionMonitor);
    CompareController(const CompareController&) = delete;
    CompareController& operator=(const CompareController&) = delete;

    void enterCompare();
    void enterCompareFromLoupe();
    void exitCompare();
    void toggleComparePane();
    void setComparePane(CompareState::Pane pane);
    void stepCompareActive(int delta);
    std::optional<QString> compareTarvoKeyTargetID() const;

private:
    void postCompareNotice(const QString& message);
    void startCompare(const QString& leftID, const QString& rightID);

    AppState& state_;
    InteractionMonitor& interactionMonitor_;
};

} // namespace tarvo
