#pragma once
// A chrome surface: the panel behind a bar, island or floating panel. Over a photo it is a
// translucent rounded panel (our stand-in for the platform's glass) with a black scrim when the
// ink dims the bar; with reduce transparency or increased contrast it is opaque with a stroke.
// Chrome inside an opaque surface always reads light ink, whatever the photo.

#include "Views/DesignSystem.h"

#include <QWidget>

namespace tarvo {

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

    // Opacity of the translucent panel that stands in for glass.
    static constexpr double glassFillOpacity = 0.4;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ChromeSurfaceShape m_shape;
};

// An island: a capsule chrome surface.
inline ChromeSurface* makeChromeIsland(QWidget* parent = nullptr)
{
    return new ChromeSurface(ChromeSurfaceShape::capsule, parent);
}

} // namespace tarvo
