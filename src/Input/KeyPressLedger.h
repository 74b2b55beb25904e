#pragma once
// Where the keyboard monitor decides each key press a user types, so that each is decided once, in
// the order typed, and only once it is delivered, however the toolkit delivers it.
//
// The toolkit first asks the focused object whether it overrides a shortcut; the bindings are only
// consulted then, doing nothing: a press one of them would take answers yes, so no menu shortcut
// fires for it. A press is acted on when it is delivered, in the state the application is in then:
//  - the platform's press, at the focused widget its window hands it on to: no accessibility
//    bridge took it. Without a bridge it follows its question at once, so nothing waits;
//  - a copy of it handed back to its window, without a timestamp, by an accessibility bridge: the
//    toolkit's takes every press at its window while anything listens on the accessibility bus,
//    asks the reader's registry about it, and hands back a copy once the reader let it go, or
//    everything it holds when it gives up after 100 ms, in the order it took them. A press the
//    reader consumes (a screen reader's own command, its learn mode) never comes back and is never
//    acted on. A copy taken by a binding is swallowed at its window; else the toolkit asks once
//    more as it hands the copy to the widget, and that question is the same press;
//  - a press sent straight to the focused widget.
// A menu shortcut fires at the question, before any bridge takes the press. While earlier presses
// are still held, that would act before them: such a press is held back from the menus too (the
// question answers yes) and its shortcut fires at the toolkit's second question when its copy
// comes back, in its turn, or not at all when the reader consumes it. Should it come from the
// platform after all, it is handed to the widget again as a copy, so that its shortcut still fires.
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
    // Acts on a press: true when a binding took it.
    using Decide = std::function<bool(const QKeyEvent&)>;
    // Whether a binding would take the press now, doing nothing.
    using Answer = std::function<bool(const QKeyEvent&)>;
    KeyPressLedger(Decide decide, Answer wouldTake)
        : m_decide(std::move(decide)), m_wouldTake(std::move(wouldTake))
    {
    }

    // What the application's event filter answers for `event` on its way to `watched`: true when
    // it must go no further.
    bool filter(QObject* watched, QEvent* event);

    static bool isModifierKey(int qtKey);

private:
    struct Key {
        int qtKey = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint32 nativeScanCode = 0;
        bool autoRepeat = false;
        explicit Key(const QKeyEvent& event);
        // The same key: the toolkit's second question about a copy carries no scan code.
        bool sameKey(const QKeyEvent& event) const;
    };
    // A press asked about and not yet delivered, oldest first.
    struct Asked {
        Key key;
        quint64 timestamp = 0;
        // Held back from the menus while earlier presses were held.
        bool heldFromMenus = false;
        bool accepted = false;
        // The platform's press went on past its window: a bridge behind the monitor may hold it.
        bool passedWindow = false;
        // The press the question was about: the same key at the same time.
        bool answers(const QKeyEvent& event) const;
    };
    // A press on its way from its window to the focused widget (the same event object).
    struct Delivery {
        const QKeyEvent* event = nullptr;
        Key key;
        bool decided = false; // a copy decided at its window and not taken
        bool heldFromMenus = false;
    };

    bool question(QObject* watched, QKeyEvent& event);
    bool pressAtWindow(const QKeyEvent& event);
    bool pressAtWidget(QObject* watched, const QKeyEvent& event);
    bool decide(const char* how, const QKeyEvent& event);
    void remember(Asked asked);
    std::optional<Asked> takeAsked(std::deque<Asked>::iterator found);

    Decide m_decide;
    Answer m_wouldTake;
    std::deque<Asked> m_asked;
    std::optional<Delivery> m_delivery;
    // The newest press was asked about and nothing of it has arrived since: a shortcut that fires
    // now took it, and it never comes as a press.
    bool m_justAsked = false;
};

} // namespace tarvo
