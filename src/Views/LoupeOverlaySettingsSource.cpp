/*
 * Adapts AppState to the LoupeOverlaySettings interface through a QObject, which is what
 * LoupeOverlayModel needs to hold its settings by QPointer.
 */
#include "Views/LoupeOverlaySettingsSource.h"

#include "State/AppState.h"
#include "Views/LoupeOverlayModel.h"

namespace tarvo {

namespace {

class AppStateOverlaySettings final : public QObject, public LoupeOverlaySettings {
    Q_OBJECT
    Q_INTERFACES(tarvo::LoupeOverlaySettings)
public:
    explicit AppStateOverlaySettings(AppState& state) : QObject(&state), m_state(state)
    {
        setObjectName(QStringLiteral("loupeOverlaySettings"));
    }
    // Nothing is cached, so a changed sensitivity is seen at the next read.
    double peakingSensitivity() const override { return m_state.peakingSensitivity(); }
    bool peakingDefaultOn() const override { return m_state.peakingDefaultOn(); }
    bool histogramDefaultOn() const override { return m_state.histogramDefaultOn(); }

private:
    AppState& m_state;
};

} // namespace

QObject* loupeOverlaySettings(AppState& state)
{
    // Type and name must both match what the constructor sets up; a mismatch would add another
    // child on every call.
    if (auto* existing = state.findChild<AppStateOverlaySettings*>(QStringLiteral("loupeOverlaySettings"),
                                                                   Qt::FindDirectChildrenOnly))
        return existing;
    return new AppStateOverlaySettings(state);
}

} // namespace tarvo

#include "LoupeOverlaySettingsSource.moc"
