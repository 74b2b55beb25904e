/*
 * Checks how the rectangle to be measured is chosen: detected objects are turned into one pixel
 * rectangle, and the centred third stands in when none results. The two geometric steps are tested
 * on plain numbers, then the whole request on drawn images. Requests return futures, so the tests
 * wait with result() before comparing.
 */
#include "Analysis/SubjectRegion.h"
#include "SyntheticScene.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

using SubjectRegion::SalientObject;

TEST(SubjectRegion, PixelRectFromSalientObjects)
{
    const ImageDims dims{1600, 1067};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<SalientObject> objects;
        std::optional<QRectF> rect;
    };
    // Boxes are fractions of the image, with the origin at the bottom left. For the first, the top
    // edge is 1 - 0.1 - 0.4 = 0.5 of 1067, or 533.5, rounded to 534; the height 0.4 * 1067 = 426.8
    // becomes 427. Boxes without positive size or finite confidence are passed over, but once the
    // most confident is picked there is no second try: 0.0002 * 1600 = 0.32 pixels rounds to 0 and
    // gives no rectangle, though a full-frame box follows.
    const Case cases[] = {
        {"box turned to the top-left origin",
         {{QRectF(0.25, 0.1, 0.5, 0.4), 0.9f}},
         QRectF(400, 534, 800, 427)},
        {"first of equal confidences",
         {{QRectF(0.25, 0.1, 0.5, 0.4), 0.7f},
          {QRectF(0, 0, 0.5, 0.5), 0.7f},
          {QRectF(0, 0, 0.1, 0.1), 0.2f}},
         QRectF(400, 534, 800, 427)},
        {"zero width skipped",
         {{QRectF(0.1, 0.1, 0.0, 0.5), 1.0f}, {QRectF(0.25, 0.1, 0.5, 0.4), 0.3f}},
         QRectF(400, 534, 800, 427)},
        {"non-finite confidence skipped",
         {{QRectF(0.1, 0.1, 0.5, 0.5), nan}, {QRectF(0.25, 0.1, 0.5, 0.4), 0.3f}},
         QRectF(400, 534, 800, 427)},
        {"most confident under half a pixel",
         {{QRectF(0.5, 0.5, 0.0002, 0.3), 0.9f}, {QRectF(0, 0, 1, 1), 0.5f}},
         std::nullopt},
        {"box past the edges is cut", {{QRectF(-0.1, -0.3, 1.2, 1.5), 0.5f}}, QRectF(0, 0, 1600, 1067)},
        {"empty list", {}, std::nullopt},
        {"no candidate", {{QRectF(0.1, 0.1, 0.5, -0.5), 0.5f}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubjectRegion::pixelRect(c.objects, dims), c.rect);
    }
    EXPECT_FALSE(SubjectRegion::pixelRect(cases[0].objects, ImageDims{0, 100}));
}

TEST(SubjectRegion, CentredThird)
{
    // A third of 1600 rounds to 533 and of 1067 to 356; the margins, (1600 - 533) / 2 = 533.5 and
    // 355.5, round up to 534 and 356. At 1 x 1 a third would round to 0, yet the region keeps one
    // pixel.
    EXPECT_EQ(SubjectRegion::centerRegion({1600, 1067}), QRectF(534, 356, 533, 356));
    EXPECT_EQ(SubjectRegion::centerRegion({2, 2}), QRectF(1, 1, 1, 1));
    EXPECT_EQ(SubjectRegion::centerRegion({1, 1}), QRectF(0, 0, 1, 1));
    EXPECT_FALSE(SubjectRegion::centerRegion({0, 100}));
}

// Nothing stands out in a flat frame: the detector proposes nothing and the
// centred third is measured. An image without pixels gives no rectangle at all.
TEST(SubjectRegion, FallsBackToTheCentredThird)
{
    QImage flat(1600, 1067, QImage::Format_RGB32);
    flat.fill(QColor(40, 90, 160));
    EXPECT_TRUE(SubjectRegion::salientObjects(flat).result().empty());
    EXPECT_EQ(SubjectRegion::measurementRect(flat).result(), QRectF(534, 356, 533, 356));
    EXPECT_EQ(SubjectRegion::measurementRect(QImage()).result(), std::nullopt);
}

// A finely textured subject on smooth surroundings is found where it was drawn, whichever
// corner it is in (so the box's bottom-left origin is turned the right way).
TEST(SubjectRegion, FindsTheTexturedSubject)
{
    const QRect subjects[] = {QRect(100, 80, 400, 300), QRect(1000, 650, 450, 350),
                              QRect(1100, 60, 380, 330)};
    for (const QRect subject : subjects) {
        SCOPED_TRACE(testing::Message() << subject.x() << "," << subject.y());
        QImage image(1600, 1067, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is handed to the detector.
            QPainter p(&image);
            QLinearGradient sky(0, 0, 0, 1067);
            sky.setColorAt(0, QColor(120, 160, 220));
            sky.setColorAt(1, QColor(60, 110, 70));
            p.fillRect(image.rect(), sky);
            QRandomGenerator rng(3);
            for (int i = 0; i < 4000; ++i) {
                const int level = int(rng.bounded(256));
                p.setPen(QPen(QColor(level, level, level), 2));
                const QPointF a(subject.left() + subject.width() * rng.generateDouble(),
                                subject.top() + subject.height() * rng.generateDouble());
                p.drawLine(a, a + QPointF(rng.bounded(13) - 6, rng.bounded(13) - 6));
            }
        }
        const std::optional<QRectF> rect = SubjectRegion::measurementRect(image).result();
        ASSERT_TRUE(rect);
        const QRectF overlap = rect->intersected(QRectF(subject));
        // The share is taken of the rectangle found, not of the subject, so a frame-sized answer
        // fails: for the 400 x 300 subject the area found must stay under 240000 pixels.
        EXPECT_GT(overlap.width() * overlap.height(), 0.5 * rect->width() * rect->height())
            << rect->x() << "," << rect->y() << " " << rect->width() << "x" << rect->height();
        EXPECT_TRUE(rect->contains(QRectF(subject).center()));
    }
}

// Several requests run side by side on the shared queue, each with its own answer.
TEST(SubjectRegion, ConcurrentRequests)
{
    std::vector<QImage> images;
    std::vector<QFuture<std::optional<QRectF>>> futures;
    for (unsigned seed = 0; seed < 8; ++seed)
        images.push_back(test::photoScene(800, 533, seed).image);
    for (const QImage& image : images)
        futures.push_back(SubjectRegion::measurementRect(image));
    // All requests are started before the first result is read, so they can overlap. The expected
    // answer is put together from the separate steps, with the centred third where pixelRect gives
    // none.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::optional<QRectF> expected = SubjectRegion::pixelRect(
            SubjectRegion::salientObjects(images[i]).result(), {images[i].width(), images[i].height()});
        EXPECT_EQ(futures[i].result(), expected ? expected : SubjectRegion::centerRegion({800, 533}));
    }
    EXPECT_EQ(SubjectRegion::queue().objectName(), QStringLiteral("com.quaro.tarvo.subject-region"));
}

} // namespace
} // namespace tarvo
