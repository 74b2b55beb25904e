#pragma once
// The widget of a zoomable image surface: the loupe, or one compare pane. It paints the
// coordinator's document (nearest-neighbour when enlarged beyond actual size, smooth below) with
// the peaking and clipping layers laid exactly over the photo, and forwards resizes, scrolls,
// Alt+scroll and pinches to the coordinator. It observes the surface's overlay model and the
// compare zoom state and runs the update pass again whenever either publishes a change.

#include "Views/Loupe/ZoomableImageCoordinator.h"

#include <QList>
#include <QMetaObject>
#include <QWidget>

namespace tarvo {

class ZoomableImageView final : public QWidget {
    Q_OBJECT
public:
    // `interactiveZoom` and whether this is a compare pane are fixed for the widget's life.
    ZoomableImageView(bool interactiveZoom, bool comparePane, ZoomableImageCoordinator::Services services,
                      QWidget* parent = nullptr);
    explicit ZoomableImageView(bool interactiveZoom = true, bool comparePane = false,
                               QWidget* parent = nullptr);
    ~ZoomableImageView() override;

    // The update pass with new inputs; later changes of the overlay model or the compare zoom
    // state re-run it with these inputs.
    void setInputs(const ZoomableImageInputs& inputs);
    const ZoomableImageInputs& inputs() const { return m_inputs; }

    ZoomableImageCoordinator& coordinator() { return *m_coordinator; }

    // Where the document's rectangle lies in widget coordinates (y down).
    QRectF widgetRect(const QRectF& documentRect) const;
    QPointF viewportPoint(QPointF widgetPoint) const; // y up

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void observeInputs();
    void runUpdatePass();

    ZoomableImageCoordinator* m_coordinator;
    ZoomableImageInputs m_inputs;
    QList<QMetaObject::Connection> m_inputConnections;
    bool m_pinching = false;
    bool m_inUpdatePass = false;
};

} // namespace tarvo
