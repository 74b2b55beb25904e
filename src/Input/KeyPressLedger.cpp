#include "Input/KeyPressLedger.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>

#include <algorithm>

namespace tarvo {

// Where each press was decided and how it came: QT_LOGGING_RULES="tarvo.input.keyboard.debug=true".
Q_LOGGING_CATEGORY(lcKeyboard, "tarvo.input.keyboard", QtInfoMsg)

namespace {

void trace(const char* what, const QKeyEvent& key, bool handled)
{
    qCDebug(lcKeyboard).nospace() << what << ": key " << Qt::hex << key.key() << Qt::dec << " " << key.text()
                                  << " at " << key.timestamp() << (key.spontaneous() ? "" : ", posted")
                                  << (handled ? ", taken" : ", passed on");
}

} // namespace

bool KeyPressLedger::isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

KeyPressLedger::Key::Key(const QKeyEvent& event)
    : qtKey(event.key()), modifiers(event.modifiers()), text(event.text()),
      nativeScanCode(event.nativeScanCode()), autoRepeat(event.isAutoRepeat())
{
}

bool KeyPressLedger::Key::sameKey(const QKeyEvent& event) const
{
    const bool scanCodesAgree =
        nativeScanCode == 0 || event.nativeScanCode() == 0 || nativeScanCode == event.nativeScanCode();
    return qtKey == event.key() && modifiers == event.modifiers() && text == event.text() &&
           autoRepeat == event.isAutoRepeat() && scanCodesAgree;
}

bool KeyPressLedger::Asked::answers(const QKeyEvent& event) const
{
    return timestamp == event.timestamp() && key.sameKey(event);
}

bool KeyPressLedger::decide(const char* how, const QKeyEvent& event)
{
    const bool handled = m_decide(event);
    trace(how, event, handled);
    return handled;
}

void KeyPressLedger::remember(Asked asked)
{
    // Presses that never arrive (one a reader consumes as the last it is given, one for a window
    // that went away) must not pile up; a bridge hands back what it holds within a fraction of a
    // second, a few dozen presses even when the application is slow to take them.
    constexpr std::size_t kept = 1024;
    if (m_asked.size() == kept)
        m_asked.pop_front();
    m_asked.push_back(std::move(asked));
}

// The press `found` and every one asked before it, which will never come: a bridge hands back its
// presses in the order it took them, so an older one it did not hand back was consumed.
std::optional<KeyPressLedger::Asked> KeyPressLedger::takeAsked(std::deque<Asked>::iterator found)
{
    if (found == m_asked.end())
        return std::nullopt;
    Asked asked = std::move(*found);
    m_asked.erase(m_asked.begin(), found + 1);
    return asked;
}

bool KeyPressLedger::filter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto& key = *static_cast<QKeyEvent*>(event);
        return !isModifierKey(key.key()) && question(watched, key);
    }
    case QEvent::KeyPress: {
        const auto& key = *static_cast<const QKeyEvent*>(event);
        if (isModifierKey(key.key()))
            return false;
        m_justAsked = false;
        return watched->isWindowType() ? pressAtWindow(key) : pressAtWidget(watched, key);
    }
    case QEvent::KeyRelease:
        // A press's delivery is over by its release.
        m_delivery.reset();
        return false;
    case QEvent::Shortcut:
        if (m_justAsked && !m_asked.empty() && !m_asked.back().accepted)
            m_asked.pop_back();
        m_justAsked = false;
        return false;
    default:
        return false;
    }
}

bool KeyPressLedger::question(QObject* watched, QKeyEvent& event)
{
    if (!event.spontaneous() && m_delivery && m_delivery->decided && m_delivery->key.sameKey(event))
        return false;   // asked again about a copy on its way to the widget: decided and not taken
    m_delivery.reset(); // a new press: the one on its way before went no further
    if (watched != QGuiApplication::focusObject())
        return false; // handed on to a parent
    const bool taken = m_wouldTake(event);
    if (!event.spontaneous()) {
        trace("asked", event, taken);
        // Sent straight to the widget: it follows at once.
        if (taken)
            event.accept();
        return taken;
    }
    const bool heldFromMenus = !taken && !m_asked.empty();
    const bool accepted = taken || heldFromMenus;
    trace(heldFromMenus ? "asked, held from the menus" : "asked", event, taken);
    remember({Key(event), event.timestamp(), heldFromMenus, accepted});
    m_justAsked = true;
    if (accepted)
        event.accept();
    return accepted;
}

bool KeyPressLedger::pressAtWindow(const QKeyEvent& event)
{
    m_delivery.reset();
    if (event.spontaneous()) {
        // Decided where the window hands it on, unless a bridge behind the monitor takes it now.
        const auto found = std::find_if(m_asked.begin(), m_asked.end(), [&](const Asked& asked) {
            return !asked.passedWindow && asked.answers(event);
        });
        bool heldFromMenus = false;
        if (found != m_asked.end()) {
            found->passedWindow = true;
            heldFromMenus = found->heldFromMenus;
        }
        m_delivery = Delivery{&event, Key(event), false, heldFromMenus};
        return false;
    }
    // A copy handed back: the oldest press of the same key asked about is this one's.
    const std::optional<Asked> asked = takeAsked(std::find_if(
        m_asked.begin(), m_asked.end(), [&](const Asked& asked) { return asked.key.sameKey(event); }));
    if (decide(asked ? "handed back" : "handed back unasked", event))
        return true;
    m_delivery = Delivery{&event, Key(event), true, false};
    return false;
}

bool KeyPressLedger::pressAtWidget(QObject* watched, const QKeyEvent& event)
{
    if (m_delivery && m_delivery->event == &event && m_delivery->key.sameKey(event)) {
        const Delivery delivery = *m_delivery;
        m_delivery.reset();
        if (delivery.decided)
            return false;
        // The platform's press reached the widget: no bridge holds it, no copy follows.
        takeAsked(std::find_if(m_asked.begin(), m_asked.end(), [&](const Asked& asked) {
            return asked.passedWindow && asked.answers(event);
        }));
        if (decide("delivered", event))
            return true;
        if (!delivery.heldFromMenus)
            return false;
        // Its question kept it from the menus: handed on as a copy, whose question they hear.
        QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.nativeScanCode(),
                       event.nativeVirtualKey(), event.nativeModifiers(), event.text(), event.isAutoRepeat(),
                       event.count());
        m_delivery = Delivery{&copy, Key(copy), true, false};
        QCoreApplication::sendEvent(watched, &copy);
        m_delivery.reset();
        return true;
    }
    if (watched != QGuiApplication::focusObject())
        return false; // handed on to a parent
    return decide("delivered to the widget", event);
}

} // namespace tarvo
