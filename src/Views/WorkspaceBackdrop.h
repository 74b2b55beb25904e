#pragma once
// The ground of the workspace: the dark panel colour and, over it, an ambient field made from the
// photo under the cursor, scaled to cover the workspace, a touch desaturated, heavily blurred and
// darkened by a light scrim. With reduce transparency or increased contrast, or while no image of
// the photo is at hand, it is the plain panel colour. Decoration only: it takes no click.
//
// The picture comes from the in-memory caches: the loupe's decoded preview when cached, else a
// thumbnail of at most 480 pixels. The backdrop itself decodes nothing.

#include "Concurrency/Generation.h"
#include "Imaging/ImageLoad.h"
#include "Model/Asset.h"
#include "Views/DesignSystem.h"

#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <stop_token>

namespace tarvo {

namespace WorkspaceBackdropLook {
inline constexpr double blurRadius = 36;     // points
inline constexpr double scrimOpacity = 0.16; // black over the field
inline constexpr double chroma = 0.98;       // saturation factor of the field
} // namespace WorkspaceBackdropLook

enum class WorkspaceBackdropPolicy {
    imageDerived, // panel colour, ambient field and scrim
    opaque,       // panel colour only
};

namespace WorkspaceBackdropPolicies {
// imageDerived for glass, opaque for every other surface policy.
WorkspaceBackdropPolicy resolve(ChromeSurfacePolicy chromePolicy);
// From the accessibility switches now in force.
WorkspaceBackdropPolicy current();
} // namespace WorkspaceBackdropPolicies

namespace WorkspaceBackdropGeometry {
// The size the field is laid out at before the blur: the canvas grown by the radius on every
// side (a radius that is not finite counts as 0, a negative one as 0); 0 by 0 for a canvas with
// a side that is zero, negative or not a number.
QSizeF ambientSourceSize(QSizeF canvasSize, double blurRadius);
} // namespace WorkspaceBackdropGeometry

namespace WorkspaceBackdropSource {
inline constexpr int tilePixelBudget = 480;
// The loupe's cached preview of the photo (ready at once), else the thumbnail cache's image of at
// most tilePixelBudget pixels; nothing when neither has one.
QFuture<ImageLoad> bitmap(const Asset& asset, std::stop_token cancel = {});
} // namespace WorkspaceBackdropSource

// The field itself, `canvas` pixels large: the image scaled to fill the canvas grown by the blur
// radius, saturation multiplied by `chroma`, blurred with `blurRadius` pixels so that it stays
// opaque up to its edges, and cut back to the canvas. A null image for an empty canvas or image.
QImage renderAmbientField(const QImage& image, QSize canvas, double blurRadius, double chroma);

class WorkspaceBackdrop final : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceBackdrop(QWidget* parent = nullptr);
    ~WorkspaceBackdrop() override;

    // Loads the photo's image when its identifier differs from the current one; the field of the
    // previous photo stays until the new image (or nothing) arrives. None clears the field at once.
    void setSelectedAsset(const std::optional<Asset>& asset);
    const std::optional<Asset>& selectedAsset() const { return m_selected; }

    const std::optional<QImage>& fieldImage() const { return m_fieldImage; }
    WorkspaceBackdropPolicy policy() const { return WorkspaceBackdropPolicies::current(); }
    // True while a refresh for the current photo is running.
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    // The field image was set (also to nothing).
    void fieldImageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setFieldImage(std::optional<QImage> image);

    std::optional<Asset> m_selected;
    std::optional<QImage> m_fieldImage;
    std::stop_source m_loadStop;
    Generation m_loadGeneration;
    bool m_loading = false;
    // The rendered field for the current image and size.
    QPixmap m_field;
    qint64 m_fieldKey = 0;
    QSize m_fieldSize;
};

} // namespace tarvo
