/*
 * Sends synthetic wheel and pinch events to a real zoomable image widget and checks the zoom
 * document and the painted pixels. The fixture puts a photo into the preview cache and hands it to
 * the view, whose decode services answer with failure, so the pixels come from the cache. Events
 * are sent synchronously, so a test reads the document straight after the input that changed it.
 */
#include "Views/Loupe/ZoomableImageView.h"
#include "ZoomableImageTestSupport.h"

#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;
using test::solid;

// The view's services hold pointers to the queue and the cache, so both are declared before it:
// they exist when services() runs in the initialiser list, and they outlive the view on
// destruction.
struct ViewFixture {
    explicit ViewFixture(bool interactive = true) : cache(24), view(interactive, false, services())
    {
        view.resize(1000, 700);
        QImage image = solid(6000, 4000, Qt::darkGreen);
        // One-pixel white columns, 500 apart, give the painting test a landmark at x = 3000.
        for (int x = 0; x < 6000; x += 500)
            for (int y = 0; y < 4000; ++y)
                image.setPixelColor(x, y, Qt::white);
        // Has to precede setInputs(): the decodes fail, so a photo missing from the cache would
        // have no image to show.
        cache.insert(image, QStringLiteral("a"));
        ZoomableImageInputs inputs;
        inputs.asset = photo(QStringLiteral("a"));
        inputs.interactiveZoom = interactive;
        view.setInputs(inputs);
    }
    ZoomableImageCoordinator::Services services()
    {
        ZoomableImageCoordinator::Services s;
        s.cache = &cache;
        s.queue = &queue;
        s.animates = false;
        const auto none = [](const Asset&) -> LoupeImageSources::Image {
            return std::unexpected(ImageError{ImageError::Code::noPreview, {}});
        };
        s.sources.phaseA = none;
        s.sources.prefetch = none;
        s.sources.uprightFullImage = [](const QString&, int) {
            return ImageLoad::failed({QStringLiteral("no full image")});
        };
        return s;
    }
    void wheel(QPoint angle, Qt::KeyboardModifiers modifiers, QPointF at = {500, 350})
    {
        // The pixel delta stays empty, which leaves the view only the angle delta to go by, as
        // with a notched mouse wheel.
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }
    const ZoomDocument& doc() { return view.coordinator().document(); }

    test::ManualQueue queue;
    LoupePreviewCache cache;
    ZoomableImageView view;
};

TEST(ZoomableImageViewTest, PlainScrollPansAltScrollZoomsAndOtherModifiersScroll)
{
    ViewFixture f;
    // At 1:1 the 6000 × 4000 photo is larger than the 1000 × 700 view, which leaves room to pan.
    f.view.coordinator().zoomToActualSize(false);
    const QPointF origin = f.doc().boundsOrigin();
    f.wheel({0, -120}, Qt::NoModifier); // wheel towards the user: the lower part comes into view
    EXPECT_DOUBLE_EQ(f.doc().magnification(), 1.0);
    // Document y grows upwards, so moving towards the lower part makes the origin smaller.
    EXPECT_LT(f.doc().boundsOrigin().y(), origin.y());

    f.wheel({0, 120}, Qt::AltModifier);
    EXPECT_GT(f.doc().magnification(), 1.0);

    const double m = f.doc().magnification();
    f.wheel({0, 120}, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(f.doc().magnification(), m);
}

TEST(ZoomableImageViewTest, APinchZoomsAndItsEndCountsAsAUserZoom)
{
    ViewFixture f;
    const double fit = f.doc().magnification();
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    const QPointF at(500, 350);
    for (auto [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, 0.5},
                               std::pair{Qt::ZoomNativeGesture, 0.5}, std::pair{Qt::EndNativeGesture, 0.0}}) {
        QNativeGestureEvent event(type, device, 2, at, at, f.view.mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(&f.view, &event);
    }
    // Each of the two zoom steps multiplies by 1 + 0.5, and 1.5 × 1.5 = 2.25; from a fit of 1000 /
    // 6000 that ends at 0.375.
    EXPECT_NEAR(f.doc().magnification(), fit * 2.25, 1e-9);
    EXPECT_TRUE(f.view.coordinator().userZoomed());
}

TEST(ZoomableImageViewTest, ASurfaceWithoutZoomIgnoresAltScroll)
{
    ViewFixture f(false);
    EXPECT_FALSE(f.view.coordinator().hasOverlayLayers());
    const double m = f.doc().magnification();
    f.wheel({0, 120}, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(f.doc().magnification(), m);
}

TEST(ZoomableImageViewTest, PaintsTheVisiblePartOfThePhoto)
{
    ViewFixture f;
    f.view.coordinator().setMagnification(2, true, false, false); // nearest-neighbour beyond 1:1
    const QImage grabbed = f.view.grab().toImage();
    if (const QByteArray out = qgetenv("TARVO_ZOOM_GRAB"); !out.isEmpty())
        grabbed.save(QString::fromLocal8Bit(out));
    // At 2× about the centre, the white column at x = 3000 sits at the middle of the view.
    EXPECT_EQ(grabbed.pixelColor(500, 350), QColor(Qt::white));
    // At 2× image column 3000 covers view columns 500 and 501, so 503 already shows the green
    // column 3001.
    EXPECT_EQ(grabbed.pixelColor(503, 350), QColor(Qt::darkGreen));
}

TEST(ZoomableImageViewTest, TheTopOfThePhotoIsPaintedAtTheTop)
{
    ViewFixture f;
    QImage image = solid(600, 400, Qt::darkGreen);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 600; ++x)
            image.setPixelColor(x, y, Qt::red);
    f.cache.insert(image, QStringLiteral("top"));
    ZoomableImageInputs inputs = f.view.inputs();
    inputs.asset = photo(QStringLiteral("top"));
    f.view.setInputs(inputs); // fits 600 × 400 into 1000 × 700 at 1.6667: 640 high, 30 from the top
    const QImage grabbed = f.view.grab().toImage();
    // At 1.6667 the 400 rows take about 666.7 of the view's 700, which leaves about 16.7 above.
    // View row 40 is then image row 14, inside the red band, row 600 is image row 350, and row 10
    // lies above the photo.
    EXPECT_EQ(grabbed.pixelColor(500, 40), QColor(Qt::red));
    EXPECT_EQ(grabbed.pixelColor(500, 600), QColor(Qt::darkGreen));
    EXPECT_NE(grabbed.pixelColor(500, 10), QColor(Qt::red)) << "the margin above the photo";
}

} // namespace
} // namespace tarvo
