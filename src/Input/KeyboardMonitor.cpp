#include "Input/KeyboardMonitor.h"

#include "State/AppState.h"

namespace tarvo {

KeyboardMonitor::KeyboardMonitor(AppState& appState, QObject* parent) : QObject(parent), m_appState(&appState)
{
}

void KeyboardMonitor::install()
{
    if (m_installed)
        return;
    m_installed = true;
    ++m_installCount;
}

} // namespace tarvo
