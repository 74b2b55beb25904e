#pragma once
// A view's catch-up with the central state: one user action changes several properties in a row,
// and some (the photo index) are brought up to date after the others, so the view reads the state
// once it has settled, on the next turn of the event loop, however many changes asked for it.

#include <QObject>

#include <functional>

namespace tarvo {

class NextTurnUpdate final {
public:
    // `action` runs on `context`'s thread and never after `context` is gone.
    NextTurnUpdate(QObject* context, std::function<void()> action);

    void request();
    bool isPending() const { return m_pending; }
    // Called by the action itself when it runs, also when run directly.
    void clear() { m_pending = false; }

private:
    QObject* m_context;
    std::function<void()> m_action;
    bool m_pending = false;
};

} // namespace tarvo
