#pragma once
// The central state as the overlay models read it (sensitivity and the default switches). The
// models hold their settings source weakly, so the source is a child of the state and lives as
// long as it does; one per state.

#include <QObject>

namespace tarvo {

class AppState;

// The settings source of `state`, made on first use.
QObject* loupeOverlaySettings(AppState& state);

} // namespace tarvo
