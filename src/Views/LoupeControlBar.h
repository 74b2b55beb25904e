#pragma once
// The loupe's culling bar: reject, one to five stars, pick and the five colour labels for the one
// photo the loupe shows, with its position in the visible order below. Every control toggles
// (clicking the value the photo already has clears it), edits only that photo and never moves the
// selection on. While the photo cannot be edited the controls are disabled; the position stays.

#include "Model/Asset.h"
#include "Views/NextTurnUpdate.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace tarvo {

class AppState;

// The click-again-to-clear rules.
namespace LoupeControlToggle {
int rating(int current, int clicked);
Pick pick(Pick current, Pick clicked);
std::optional<LabelColor> label(std::optional<LabelColor> current, LabelColor clicked);
} // namespace LoupeControlToggle

class LoupeControlBar final : public QWidget {
    Q_OBJECT
public:
    explicit LoupeControlBar(AppState& state, QWidget* parent = nullptr);

    // The photo the bar acts on and shows; the pointer's star preview is forgotten when it changes.
    void setAsset(const Asset& asset);
    const Asset& asset() const { return m_asset; }

    // What the photo's own state reads as, and the star the pointer rests on.
    std::optional<int> hoverStar() const { return m_hoverStar; }
    void setHoverStar(std::optional<int> star);
    // Whether star n (1...5) is drawn filled: up to the hovered star, else up to the rating.
    bool isStarFilled(int n) const;
    // The photo cannot be edited: ratings failed to merge, it is quarantined or not catalogued.
    bool controlsDisabled() const;

    QAbstractButton* rejectButton() const { return m_reject; }
    QAbstractButton* pickButton() const { return m_pick; }
    QAbstractButton* starButton(int n) const { return m_stars[size_t(n - 1)]; }
    QAbstractButton* labelButton(LabelColor label) const { return m_labels[size_t(label)]; }
    QLabel* positionLabel() const { return m_position; }
    QWidget* controlRow() const { return m_row; }

    // Re-reads the guard and the position from the state.
    void refresh();

private:
    void click(const std::function<void(const QString& id)>& edit);
    void syncControls();

    AppState& m_state;
    Asset m_asset;
    std::optional<int> m_hoverStar;
    QWidget* m_row;
    QAbstractButton* m_reject;
    QAbstractButton* m_pick;
    std::array<QAbstractButton*, 5> m_stars{};
    std::array<QAbstractButton*, 5> m_labels{};
    QLabel* m_position;
    NextTurnUpdate m_update{this, [this] { refresh(); }};
};

} // namespace tarvo
