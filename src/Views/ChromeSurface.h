#pragma once
// A chrome surface: the panel behind a bar, island or floating panel. Over a photo it is a
// see-through rounded panel (our stand-in for the platform's glass in the dark scheme) with a black
// scrim when the ink dims the bar; with reduce transparency or increased contrast it is opaque with
// a stroke. Chrome inside an opaque surface always reads light ink, whatever the photo.

#include "Views/DesignSystem.h"

#include <QWidget>

class QPainter;
class QPainterPath;
class QRectF;

namespace tarvo {

// The stand-in for the platform's glass as the dark colour scheme renders it, painted in `path`
// over whatever already lies there. Like that glass it keeps chrome readable over any photo: under
// light ink (onDark, dimmed) the photo shows through a dark tint and no brighter than
// `lightInkCeiling`, so a bright sky or a pastel wall reads as dark glass; under dark ink (onLight)
// it shows no darker than `darkInkFloor`, a frosted light glass. The scrim of a dimmed bar comes
// on top. Only what lies inside `path` changes; the photo around it is never touched.
namespace ChromeGlass {
// Share of the surface's dark colour laid over the photo, as a tint.
inline constexpr double tintOpacity = 0.4;
// Brightest grey level (per channel, 0-255) the glass lets through under light ink: white text at
// the faintest tone reads at 4.5:1 on it.
inline constexpr int lightInkCeiling = 36;
// Darkest grey level the glass lets through under dark ink, before the scrim.
inline constexpr int darkInkFloor = 250;

void paint(QPainter& painter, const QPainterPath& path, ChromeInk ink);
// The opaque surface of reduce transparency and increased contrast: the chrome colour with the
// stroke of the contrast setting inside the border, in a rounded rectangle of `radius`.
void paintOpaque(QPainter& painter, const QRectF& bounds, double radius);
// Whether the accessibility switches make chrome surfaces opaque now.
bool surfacesAreOpaque();
} // namespace ChromeGlass

class ChromeSurface : public QWidget {
    Q_OBJECT
public:
    explicit ChromeSurface(ChromeSurfaceShape shape, QWidget* parent = nullptr);

    ChromeSurfaceShape shape() const { return m_shape; }
    ChromeSurfacePolicy policy() const;
    // The ink the surface's contents draw with.
    ChromeInk contentInk() const;

    // Re-reads ink and accessibility switches (ChromeEnvironment::refresh calls it).
    void restyle();

protected:
    // For contents whose colours only read on a dark ground (bright tints, channels added towards
    // white): the surface stays dark glass with light ink where the photo below would give it the
    // light glass. The dark glass holds what shows through to a near-black over any photo.
    void keepDarkGlass();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The ink the glass is drawn for: the environment's, unless it is kept dark.
    ChromeInk glassInk() const;

    ChromeSurfaceShape m_shape;
    bool m_keepsDarkGlass = false;
};

// An island: a capsule chrome surface.
inline ChromeSurface* makeChromeIsland(QWidget* parent = nullptr)
{
    return new ChromeSurface(ChromeSurfaceShape::capsule, parent);
}

} // namespace tarvo
