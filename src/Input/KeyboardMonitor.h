#pragma once
// The single place where key presses become actions. Once installed, it sees every key press of
// the application before the focused widget and the menus do, reduces it to a KeyStroke, and
// either performs one of its bindings on the central state, the loupe or compare zoom or the
// settings sheet and swallows the press, or lets it go on unchanged.
//
// Strokes with Command (Ctrl) or Control (Meta) go on to the menus, except the two command
// intercepts: Command-F opens the search, even while a text field has the focus, and Command-A
// selects every shown photo in the grid. While a text field or an enabled control has the focus,
// the keys are its own; while a menu or popup is open, they are the popup's. While the search panel
// is shown, only Escape (which closes it) and the command intercepts are taken.
//
// Each press a user types is decided once, in the order typed, when the toolkit delivers it
// (KeyPressLedger): while a screen reader listens, the accessibility bridge holds every press and
// hands back a copy later, or never when the reader consumes it.
//
// Created with the application object, it handles nothing until the launch work installs it, once;
// a later install does nothing. It holds the state weakly: once the state is gone, every key
// passes.

#include "Input/KeyPressLedger.h"
#include "Input/KeyStroke.h"
#include "State/CullingEditService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QKeyEvent;

namespace tarvo {

class AppState;

class KeyboardMonitor final : public QObject {
    Q_OBJECT
public:
    // A letter pressed with Command alone that the monitor claims before the menus.
    struct CommandIntercept {
        QString glyph;
        bool claimsWhileTyping = false;     // runs even while a text field or control has the focus
        bool (*takes)(AppState&) = nullptr; // whether it has something to do now
        void (*run)(AppState&) = nullptr;
        // "cmd+f": the notation the shortcut catalogue lists the intercept under.
        QString catalogToken() const { return QStringLiteral("cmd+") + glyph; }
    };
    // Command-F (search, claims while typing), then Command-A (select all).
    static const QList<CommandIntercept>& commandIntercepts();

    // Every key the bindings take, in the shortcut catalogue's notation: the glyphs as typed ("p",
    // "]", "+", " " for the space bar), then the command intercepts ("cmd+f", "cmd+a"). Digits and
    // the positional keys (arrows, Tab, Return, Escape, Home, End) have no such notation.
    static QStringList boundTokens();
    // The glyphs the glyph bindings take, in the order they are tested.
    static QStringList glyphBindings();

    // Holds the state weakly; installs nothing.
    explicit KeyboardMonitor(AppState& appState, QObject* parent = nullptr);
    ~KeyboardMonitor() override;

    // Watches the application's key presses from now on; once.
    void install();
    bool isInstalled() const { return m_installed; }
    // How many installs took effect (at most one).
    int installCount() const { return m_installCount; }

    // What the installed monitor does with one key press, for callers that deliver key events
    // themselves: true when a binding took it (it must not be delivered further).
    bool handle(const QKeyEvent& event);
    // What handle() would answer for the press now, doing nothing.
    bool wouldHandle(const QKeyEvent& event);
    // The dispatcher: true when the stroke was handled.
    bool respond(const KeyStroke& stroke);

    // Whether the focused widget keeps the keys: an editable text field, or an enabled control that
    // takes focus on a click (or a widget inside one); a control only Tab reaches does not. The
    // application's focus by default; tests give their own.
    using FocusProbe = std::function<bool()>;
    void setFocusProbe(FocusProbe probe);
    static bool focusedControlKeepsKeys();

    // The edit of a digit key: 1-5 stars, 0 no stars, Shift-0 clear, 6-9 red, yellow, green and
    // blue labels (purple has no key); nothing for anything else.
    static std::optional<CullingEditService::Edit> cullingEdit(int digit, bool shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Work = std::function<void()>;
    // What the bindings make of a stroke: the work of the one that takes it (none when the stroke
    // goes on), and whether the stroke is a keyboard move or decision, handled or not.
    struct Resolution {
        Work work;
        bool keyboardMove = false;
    };
    Resolution resolve(const KeyStroke& stroke);
    static bool bindingsHear(const QKeyEvent& event);
    Work commandIntercept(const KeyStroke& stroke, bool claimingWhileTyping);

    QPointer<AppState> m_appState;
    FocusProbe m_focusProbe;
    KeyPressLedger m_presses{[this](const QKeyEvent& event) { return handle(event); },
                             [this](const QKeyEvent& event) { return wouldHandle(event); }};
    bool m_installed = false;
    int m_installCount = 0;
};

} // namespace tarvo
