#pragma once
// The design system every view draws with: the fixed colours, radii and insets of the dark
// workspace, and the pure rules that decide how chrome (bars, panels, islands and controls
// floating over the photo) is inked and surfaced. Widget-side styling lives in ChromeStyles.h.

#include <QColor>

#include <array>

namespace tarvo {

namespace Theme {
// Colours are created once, on first use; function-local statics make that safe from any thread.
const QColor& accent();
inline constexpr std::array<double, 3> panelRGB{0.055, 0.05, 0.043};
const QColor& panelBG(); // background of the window and of the sheets
inline constexpr std::array<double, 3> chromeOpaqueRGB{0.086, 0.086, 0.086};
const QColor& chromeOpaque(); // fill of opaque chrome surfaces
const QColor& caption();

// Lengths in points (device-independent pixels).
namespace Radius {
inline constexpr double chrome = 16;
inline constexpr double card = 12;
inline constexpr double control = 8;
inline constexpr double thumbnail = 9;
inline constexpr double badge = 6;
} // namespace Radius

namespace Inset {
inline constexpr double railOuter = 8;
inline constexpr double railTop = 44;
inline constexpr double trafficLights = 72; // room for the window's own buttons
inline constexpr double titlebar = 52;
inline constexpr double canvasBelowChrome = 106;
} // namespace Inset
} // namespace Theme

// Roles of chrome foreground elements.
enum class ChromeTone { supportingText, icon, detent, hairline };

// The ink chrome uses over the photo behind it.
enum class ChromeInk {
    onDark,  // light ink on a dark backdrop (the default)
    dimmed,  // light ink on a bar dimmed by a scrim
    onLight, // dark ink on a light backdrop
};

enum class ChromeColorScheme { light, dark };

double opacity(ChromeTone tone, bool increasedContrast);
QColor color(ChromeTone tone, bool increasedContrast, ChromeInk ink);

ChromeColorScheme colorScheme(ChromeInk ink);
QColor primaryColor(ChromeInk ink); // black at 0.88 on light backdrops, opaque white otherwise
bool dimsBar(ChromeInk ink);        // a glass bar gets the black scrim

// Thresholds and resolution of the ink from the brightness measured under the chrome.
namespace ChromeInkRule {
inline constexpr double photoLightThreshold = 0.8;          // mean luma for a light backdrop
inline constexpr double photoBrightPixelLuma = 0.84;        // luma of one bright sample
inline constexpr double photoBrightCoverageThreshold = 0.5; // bright share needed for onLight
inline constexpr double photoPatchCoverageThreshold = 0.16; // bright share from which the bar dims
inline constexpr double lightBarScrimOpacity = 0.4;         // black scrim over a dimmed glass bar

// A NaN input fails every comparison and gives onDark.
ChromeInk resolve(double photoLuma, double brightCoverage);
// One luma read as a single sample: never dimmed.
ChromeInk resolve(double photoLuma);
ChromeInk resolveForBackgroundProminence(bool increased);
} // namespace ChromeInkRule

enum class ChromeSurfacePolicy { liquidGlass, material, opaque, highContrastOpaque };

// Increased contrast wins over reduce transparency; either makes the surface opaque.
ChromeSurfacePolicy resolveChromeSurfacePolicy(bool supportsLiquidGlass, bool reduceTransparency,
                                               bool increasedContrast);

enum class ChromeSurfaceShape { roundedRect, capsule };

struct ChromeControlPresentation {
    double fillOpacity = 0;
    bool usesDarkForeground = false;

    static ChromeControlPresentation resolve(bool active, bool increasedContrast);
    bool operator==(const ChromeControlPresentation&) const = default;
};

// Black at 0.85 when active or over a light photo, opaque white otherwise.
QColor chromeControlForeground(bool active, ChromeInk ink);

} // namespace tarvo
