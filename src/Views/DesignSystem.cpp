/*
 * Supplies the fixed theme colours, derives chrome ink from the brightness measured under it, and
 * turns ink, tone and contrast into drawing colours. An ink from one of the resolve functions
 * feeds color, primaryColor, colorScheme and chromeControlForeground. Apart from the theme colours
 * cached on first use nothing is stored, so a result depends on its arguments alone.
 */
#include "Views/DesignSystem.h"

#include <algorithm>

namespace tarvo {

namespace {
QColor rgb(const std::array<double, 3>& c, double alpha = 1.0)
{
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(alpha));
}
QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
} // namespace

namespace Theme {
const QColor& accent()
{
    static const QColor value = rgb({0.961, 0.651, 0.137});
    return value;
}
const QColor& panelBG()
{
    static const QColor value = rgb(panelRGB);
    return value;
}
const QColor& chromeOpaque()
{
    static const QColor value = rgb(chromeOpaqueRGB);
    return value;
}
const QColor& caption()
{
    static const QColor value = white(0.45);
    return value;
}
} // namespace Theme

double opacity(ChromeTone tone, bool increasedContrast)
{
    switch (tone) {
    case ChromeTone::supportingText:
        return increasedContrast ? 0.82 : 0.48;
    case ChromeTone::icon:
        return increasedContrast ? 0.68 : 0.45;
    case ChromeTone::detent:
        return increasedContrast ? 0.45 : 0.22;
    case ChromeTone::hairline:
        return increasedContrast ? 0.45 : 0.12;
    }
    return 0.48;
}

QColor color(ChromeTone tone, bool increasedContrast, ChromeInk ink)
{
    const double base = opacity(tone, increasedContrast);
    // Black ink gains 0.22 over the tone's base, capped at 0.88: supporting text goes from 0.48 to
    // 0.70, but with increased contrast from 0.82 to 0.88, not 1.04. A dimmed bar keeps white ink.
    if (ink == ChromeInk::onLight)
        return black(std::min(base + 0.22, 0.88));
    return white(base);
}

ChromeColorScheme colorScheme(ChromeInk ink)
{
    return ink == ChromeInk::onLight ? ChromeColorScheme::light : ChromeColorScheme::dark;
}

QColor primaryColor(ChromeInk ink)
{
    return ink == ChromeInk::onLight ? black(0.88) : white(1);
}

bool dimsBar(ChromeInk ink)
{
    return ink != ChromeInk::onDark;
}

namespace ChromeInkRule {
ChromeInk resolve(double photoLuma, double brightCoverage)
{
    // Dark ink needs both tests to pass. Coverage 0.6 with mean luma 0.7 fails the second and
    // falls through to dimmed, so this stricter case has to be tested first.
    if (brightCoverage >= photoBrightCoverageThreshold && photoLuma >= photoLightThreshold)
        return ChromeInk::onLight;
    if (brightCoverage >= photoPatchCoverageThreshold)
        return ChromeInk::dimmed;
    return ChromeInk::onDark;
}

ChromeInk resolve(double photoLuma)
{
    // Coverage is all or nothing here, so the cut is at 0.84 and not 0.8: a luma of 0.82 counts as
    // coverage 0 and gives onDark.
    return resolve(photoLuma, photoLuma >= photoBrightPixelLuma ? 1.0 : 0.0);
}

ChromeInk resolveForBackgroundProminence(bool increased)
{
    return increased ? ChromeInk::onLight : ChromeInk::onDark;
}
} // namespace ChromeInkRule

ChromeSurfacePolicy resolveChromeSurfacePolicy(bool supportsLiquidGlass, bool reduceTransparency,
                                               bool increasedContrast)
{
    if (increasedContrast)
        return ChromeSurfacePolicy::highContrastOpaque;
    if (reduceTransparency)
        return ChromeSurfacePolicy::opaque;
    return supportsLiquidGlass ? ChromeSurfacePolicy::liquidGlass : ChromeSurfacePolicy::material;
}

ChromeControlPresentation ChromeControlPresentation::resolve(bool active, bool increasedContrast)
{
    // Increased contrast only strengthens the fill of an inactive control; an active one stays at
    // 0.92 either way.
    return {active ? 0.92 : (increasedContrast ? 0.24 : 0.08), active};
}

QColor chromeControlForeground(bool active, ChromeInk ink)
{
    return (active || ink == ChromeInk::onLight) ? black(0.85) : white(1);
}

} // namespace tarvo
