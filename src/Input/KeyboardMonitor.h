#pragma once
// The window's key handler: every key press of the application passes it before the window and
// the menus see it. Created with the application object, it handles nothing until the launch
// work installs it, once; a later install does nothing. The bindings themselves are still to
// come: installing only marks the monitor as installed.

#include <QObject>
#include <QPointer>

namespace tarvo {

class AppState;

class KeyboardMonitor final : public QObject {
    Q_OBJECT
public:
    // Holds the state weakly.
    explicit KeyboardMonitor(AppState& appState, QObject* parent = nullptr);

    void install();
    bool isInstalled() const { return m_installed; }
    // How many installs took effect (at most one).
    int installCount() const { return m_installCount; }

private:
    QPointer<AppState> m_appState;
    bool m_installed = false;
    int m_installCount = 0;
};

} // namespace tarvo
