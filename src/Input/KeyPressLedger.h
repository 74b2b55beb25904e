#pragma once
// The key presses the keyboard monitor decided and the toolkit has not yet delivered, so that each
// press a user types is decided once, in the order typed, however it is then delivered.
//
// A press is decided when the toolkit asks whether the focused object overrides a shortcut: the
// bindings run then, before any menu shortcut could, and a handled press answers yes, so no menu
// fires. The press itself comes later and is delivered or swallowed as decided, never decided
// again, however it comes:
//  - the platform's press to its window, carrying the question's timestamp. It always goes on: an
//    accessibility bridge behind the monitor may take it to ask the reader's registry (which must
//    hear every key, handled or not), and the window hands it on to the focused widget as the same
//    event, which is swallowed there when handled;
//  - a copy of it handed back to its window, without a timestamp and after presses typed since
//    were decided, by an accessibility bridge: the toolkit's holds every press while anything
//    listens on the accessibility bus until the registry has answered, and hands back everything
//    it holds when it gives up after 100 ms. Swallowed at the window when handled; else the
//    toolkit asks once more as it hands the copy to the widget, and that question is the same
//    press;
//  - a press sent straight to a widget, after its question (or without one: it is decided as it
//    arrives).
// The copies of one press handed on to the widget's parents are not the focused object's and pass.
// Presses of modifier keys are never decided.

#include <QString>
#include <Qt>

#include <deque>
#include <functional>
#include <optional>

class QEvent;
class QKeyEvent;
class QObject;

namespace tarvo {

class KeyPressLedger final {
public:
    // Decides a press: true when a binding took it.
    using Decide = std::function<bool(const QKeyEvent&)>;
    explicit KeyPressLedger(Decide decide) : m_decide(std::move(decide)) {}

    // What the application's event filter answers for `event` on its way to `watched`: true when
    // it must go no further.
    bool filter(QObject* watched, QEvent* event);

    static bool isModifierKey(int qtKey);

private:
    struct Press {
        int qtKey = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint32 nativeScanCode = 0;
        bool autoRepeat = false;
        quint64 timestamp = 0;
        bool handled = false;
        // The platform's press went on past its window: a bridge behind the monitor may hold it
        // and hand back a copy.
        bool passedWindow = false;
        // The same key: the toolkit's second question about a copy carries no scan code, a copy
        // no timestamp.
        bool sameKey(const QKeyEvent& event) const;
        // The press the question was about: the same key at the same time.
        bool answers(const QKeyEvent& event) const;
    };
    // A window's press on its way to the focused widget (the same event object).
    struct Delivery {
        const QKeyEvent* event = nullptr;
        Press press;
    };

    bool question(QObject* watched, QKeyEvent& event);
    bool pressAtWindow(const QKeyEvent& event);
    bool pressAtWidget(const QObject* watched, const QKeyEvent& event);
    Press decided(const QKeyEvent& event);
    void remember(Press press);
    std::optional<Press> takePlatformPress(const QKeyEvent& event);
    std::optional<Press> takeHandedBack(const QKeyEvent& event);

    Decide m_decide;
    std::deque<Press> m_presses; // decided and not yet delivered, oldest first
    std::optional<Delivery> m_delivery;
    // The newest press was decided and nothing of it has arrived since: a shortcut that fires now
    // took it, and it never comes as a press.
    bool m_justDecided = false;
};

} // namespace tarvo
