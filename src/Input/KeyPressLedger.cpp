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
                                  << (handled ? ", handled" : ", passed on");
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

bool KeyPressLedger::Press::sameKey(const QKeyEvent& event) const
{
    const bool scanCodesAgree =
        nativeScanCode == 0 || event.nativeScanCode() == 0 || nativeScanCode == event.nativeScanCode();
    return qtKey == event.key() && modifiers == event.modifiers() && text == event.text() &&
           autoRepeat == event.isAutoRepeat() && scanCodesAgree;
}

bool KeyPressLedger::Press::answers(const QKeyEvent& event) const
{
    return timestamp == event.timestamp() && sameKey(event);
}

KeyPressLedger::Press KeyPressLedger::decided(const QKeyEvent& event)
{
    return {event.key(),          event.modifiers(), event.text(),    event.nativeScanCode(),
            event.isAutoRepeat(), event.timestamp(), m_decide(event), false};
}

void KeyPressLedger::remember(Press press)
{
    // Presses that never arrive (one a bridge drops, one for a window that went away) must not
    // pile up; a bridge hands back what it holds within a fraction of a second, a few dozen
    // presses even when the application is slow to take them.
    constexpr std::size_t kept = 1024;
    if (m_presses.size() == kept)
        m_presses.pop_front();
    m_presses.push_back(std::move(press));
}

// The platform's press of a decision: it carries the question's timestamp.
std::optional<KeyPressLedger::Press> KeyPressLedger::takePlatformPress(const QKeyEvent& event)
{
    const auto found = std::find_if(m_presses.begin(), m_presses.end(), [&](const Press& press) {
        return !press.passedWindow && press.answers(event);
    });
    if (found == m_presses.end())
        return std::nullopt;
    found->passedWindow = true; // kept for the copy a bridge behind the monitor may hand back
    return *found;
}

// A copy handed back by a bridge: it hands its presses back in the order they came, so the oldest
// decision of the same key is this one's, and any older one will never come.
std::optional<KeyPressLedger::Press> KeyPressLedger::takeHandedBack(const QKeyEvent& event)
{
    const auto found = std::find_if(m_presses.begin(), m_presses.end(),
                                    [&](const Press& press) { return press.sameKey(event); });
    if (found == m_presses.end())
        return std::nullopt;
    const Press press = *found;
    m_presses.erase(m_presses.begin(), found + 1);
    return press;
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
        m_justDecided = false;
        return watched->isWindowType() ? pressAtWindow(key) : pressAtWidget(watched, key);
    }
    case QEvent::KeyRelease:
        // A press's delivery is over by its release.
        m_delivery.reset();
        return false;
    case QEvent::Shortcut:
        if (m_justDecided && !m_presses.empty() && !m_presses.back().handled)
            m_presses.pop_back();
        m_justDecided = false;
        return false;
    default:
        return false;
    }
}

bool KeyPressLedger::question(QObject* watched, QKeyEvent& event)
{
    if (!event.spontaneous() && m_delivery && m_delivery->press.sameKey(event))
        return false; // asked again about a copy on its way to the widget
    if (watched != QGuiApplication::focusObject())
        return false; // handed on to a parent
    const Press press = decided(event);
    trace("decided", event, press.handled);
    remember(press);
    m_justDecided = true;
    if (!press.handled)
        return false;
    event.accept();
    return true;
}

bool KeyPressLedger::pressAtWindow(const QKeyEvent& event)
{
    if (event.spontaneous()) {
        std::optional<Press> press = takePlatformPress(event);
        if (!press) {
            press = decided(event);
            press->passedWindow = true;
            remember(*press);
            trace("decided as it came to its window", event, press->handled);
        }
        m_delivery = Delivery{&event, *press};
        return false;
    }
    const std::optional<Press> handedBack = takeHandedBack(event);
    const Press press = handedBack ? *handedBack : decided(event);
    trace(handedBack ? "handed back" : "handed back undecided, decided now", event, press.handled);
    if (press.handled) {
        m_delivery.reset();
        return true;
    }
    m_delivery = Delivery{&event, press};
    return false;
}

bool KeyPressLedger::pressAtWidget(const QObject* watched, const QKeyEvent& event)
{
    if (m_delivery && m_delivery->event == &event && m_delivery->press.sameKey(event)) {
        const Press press = m_delivery->press;
        m_delivery.reset();
        if (event.spontaneous()) {
            // The platform's press reached the widget: no bridge holds it, no copy follows.
            const auto passed = std::find_if(m_presses.begin(), m_presses.end(), [&](const Press& kept) {
                return kept.passedWindow && kept.answers(event);
            });
            if (passed != m_presses.end())
                m_presses.erase(passed);
        }
        return press.handled;
    }
    if (watched != QGuiApplication::focusObject())
        return false; // handed on to a parent
    const auto asked = std::find_if(m_presses.begin(), m_presses.end(), [&](const Press& press) {
        return !press.passedWindow && press.answers(event);
    });
    if (asked == m_presses.end()) {
        const bool handled = m_decide(event);
        trace("decided as it came to the widget", event, handled);
        return handled;
    }
    const bool handled = asked->handled;
    m_presses.erase(asked);
    return handled;
}

} // namespace tarvo
