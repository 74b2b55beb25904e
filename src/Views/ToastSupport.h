#pragma once
// What the workspace's short-lived toasts share: a capsule to draw them on, and an overlay that
// fills the workspace without taking a single click, holds one card at the top centre and fades it
// in and out. When a toast hides is decided by a check run on the GUI thread after its hold time;
// the check is scheduled on a MainQueue so tests can drive the clock.

#include "Concurrency/MainQueue.h"

#include <QColor>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tarvo {

// A capsule (fully rounded ends) filled with one colour, with an optional hairline drawn inside
// its border and an optional soft shadow below. Its contents go in its layout; with a shadow, the
// layout's margins count from the capsule's edge.
class CapsuleFrame final : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor stroke = Qt::transparent; // drawn 1 point wide inside the border
        bool shadow = false;             // black at 35%, blur 8 points, 2 points down
    };
    explicit CapsuleFrame(Look look, QWidget* parent = nullptr);

    // How far the shadow reaches beyond the capsule; a frame with a shadow keeps this much room
    // as its contents margins, outside the capsule.
    static constexpr int shadowReach = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// The overlay of one toast. Subclasses build the card's contents and decide when to show or hide.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    // `topPadding`: the distance from the overlay's top edge to the card.
    ToastOverlay(int topPadding, MainQueue& queue, QWidget* parent = nullptr);

    // Whether the card is (or is becoming) visible.
    bool isShown() const { return m_shown; }
    // The card's current opacity, 0 to 1 (animations included).
    double cardOpacity() const;
    QWidget* card() const { return m_card; }

protected:
    // Becomes visible, fading in over `ms` with an ease-out curve (nothing visible happens when
    // it is already shown).
    void fadeIn(int ms);
    // Hides, fading out over `ms` with an ease-in curve; the card keeps its contents.
    void fadeOut(int ms);
    // Runs `check` on the GUI thread `ms` from now; it cannot be cancelled.
    void after(int ms, std::function<void()> check);
    // Fades in over `fadeInMs`, then fades out over `fadeOutMs` once `holdMs` have passed, unless
    // by then `newestToken` answers another token than `token`: a newer toast, whose own hold
    // decides.
    void showHeld(const QUuid& token, int fadeInMs, int holdMs, int fadeOutMs,
                  std::function<std::optional<QUuid>()> newestToken);
    // Call after the card's contents changed.
    void relayoutCard();
    // Runs before the card is laid out, with the overlay's current size.
    virtual void prepareCardLayout() {}
    MainQueue& queue() const { return m_queue; }

    void resizeEvent(QResizeEvent* event) override;

private:
    void animateTo(double opacity, int ms, bool easeOut);

    const int m_topPadding;
    MainQueue& m_queue;
    QWidget* m_card;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_animation;
    bool m_shown = false;
};

} // namespace tarvo
