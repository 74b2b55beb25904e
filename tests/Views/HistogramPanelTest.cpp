// The histogram panel drawn offscreen: curves, grid, level labels and the clip readout.
#include "Views/HistogramPanel.h"
#include "Views/ChromeEnvironment.h"
#include "Views/HistogramOverlay.h"
#include "Views/LoupeOverlayModel.h"

#include "ViewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QThreadPool>

#include <clocale>
#include <cmath>

using namespace tarvo;

namespace {

using test::Backdrop;

QImage grab(QWidget& widget, const char* name)
{
    return test::grabWidget(widget, QString::fromLatin1(name));
}

HistogramData sample()
{
    HistogramData data;
    // Bell-shaped channels; the upper part of the plot near the quarter lines stays empty.
    auto bell = [](int i, int centre, int spread) {
        const double d = double(i - centre) / spread;
        return int(1000 * std::exp(-d * d));
    };
    for (int i = 0; i < 256; ++i) {
        data.luma[i] = bell(i, 90, 20);
        data.red[i] = bell(i, 95, 20);
        data.green[i] = bell(i, 85, 20);
        data.blue[i] = bell(i, 75, 20);
    }
    data.highlightClipFraction = 0.00049; // shown as 0.0% but in the highlight tint
    data.shadowClipFraction = 0;
    return data;
}

// Restores locale and switches changed by a test.
class HistogramPanelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");
        ChromeAccessibility::shared().setIncreasedContrast(false);
    }
};

} // namespace

TEST(HistogramOverlay, AreaPathAndOpacities)
{
    std::array<int, 256> top{};
    top[255] = 40;
    const auto path = HistogramOverlay::areaPath(top, 40, {220, 72});
    ASSERT_TRUE(path.has_value());
    // Start, 256 bins, the bottom-right corner, and the closing point back to the start.
    // The area stays on the bottom edge up to the last step and rises to the top at the right edge.
    bool reachesTopRight = false;
    for (int i = 0; i < path->elementCount(); ++i) {
        const QPointF point = path->elementAt(i);
        if (point == QPointF(220, 0))
            reachesTopRight = true;
        else
            EXPECT_EQ(point.y(), 72) << i;
    }
    EXPECT_TRUE(reachesTopRight);
    EXPECT_EQ(path->boundingRect(), QRectF(0, 0, 220, 72));
    EXPECT_FALSE(HistogramOverlay::areaPath(top, 40, {0, 72}));
    EXPECT_FALSE(HistogramOverlay::areaPath({}, 1, {220, 72}));
    const std::array<int, 1> one{-5};
    const auto single = HistogramOverlay::areaPath(one, 0, {10, 10}); // a negative ratio stays on the bottom
    ASSERT_TRUE(single);
    EXPECT_EQ(single->boundingRect(), QRectF(0, 10, 10, 0));

    EXPECT_EQ(HistogramOverlay::curveOpacities(false),
              (HistogramOverlay::CurveOpacities{0.22, 0.55, 0.55, 0.6}));
    EXPECT_EQ(HistogramOverlay::curveOpacities(true),
              (HistogramOverlay::CurveOpacities{0.45, 0.75, 0.75, 0.75}));
}

TEST(HistogramOverlay, PercentAlwaysUsesADecimalPoint)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing; QString::number must not care anyway
    const std::pair<double, const char*> cases[] = {
        {0, "0.0%"},
        {0.00049, "0.0%"},
        {0.123, "12.3%"},
        {1, "100.0%"},
        {1.7, "100.0%"},
        {-0.2, "0.0%"},
        {std::numeric_limits<double>::quiet_NaN(), "0.0%"},
    };
    for (auto [fraction, text] : cases)
        EXPECT_EQ(HistogramOverlay::percentText(fraction), QString::fromLatin1(text)) << fraction;
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(HistogramPanelTest, GrabShowsGridLabelsAndReadout)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Backdrop backdrop(QColor(30, 30, 30), {260, 140});
    auto* overlay = new HistogramOverlay(sample(), &backdrop);
    overlay->move(10, 10);
    backdrop.show();
    const QImage image = grab(backdrop, "histogram-onDark");

    // Grid lines at 55.5, 110.5 and 165.5 inside the plot, which starts at the 8-point padding.
    const QPoint plot = overlay->mapTo(&backdrop, QPoint(8, 8));
    for (int x : {55, 110, 165}) {
        const int line = qGray(image.pixel(plot.x() + x, plot.y() + 2));
        const int beside = qGray(image.pixel(plot.x() + x - 3, plot.y() + 2));
        EXPECT_GT(line, beside) << x;
    }
    QStringList labels;
    for (QLabel* label : overlay->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, (QStringList{"0", "128", "255"}));
    for (QLabel* label : overlay->findChildren<QLabel*>())
        EXPECT_GT(label->width(), 0);

    EXPECT_EQ(overlay->shadowsLabel()->title(), QStringLiteral("Shadows"));
    EXPECT_EQ(overlay->shadowsLabel()->percentText(), QStringLiteral("0.0%"));
    EXPECT_EQ(overlay->highlightsLabel()->percentText(), QStringLiteral("0.0%"));
    EXPECT_EQ(overlay->highlightsLabel()->percentColor(), HistogramOverlay::highlightTint());
    EXPECT_EQ(overlay->shadowsLabel()->percentColor(), HistogramOverlay::readoutTextColor(false));
    EXPECT_EQ(overlay->width(), 236); // 220 + 2 × 8
}

TEST_F(HistogramPanelTest, InksAndContrast)
{
    struct Case {
        const char* name;
        ChromeInk ink;
        bool increased;
    };
    const Case cases[] = {{"histogram-onLight", ChromeInk::onLight, false},
                          {"histogram-dimmed", ChromeInk::dimmed, false},
                          {"histogram-increased-contrast", ChromeInk::onDark, true}};
    for (const Case& c : cases) {
        ChromeAccessibility::shared().setIncreasedContrast(c.increased);
        Backdrop backdrop(Qt::white, {260, 140});
        ChromeEnvironment::setInk(&backdrop, c.ink);
        auto* overlay = new HistogramOverlay(sample(), &backdrop);
        overlay->move(10, 10);
        backdrop.show();
        ChromeEnvironment::refresh(&backdrop);
        grab(backdrop, c.name);
        auto* label = overlay->findChildren<QLabel*>().front();
        const QColor expected = HistogramOverlay::readoutTextColor(c.increased);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), expected) << c.name;
        // Over a light photo the card keeps its dark glass and light ink, as an opaque
        // (increased-contrast) surface does.
        EXPECT_NE(overlay->contentInk(), ChromeInk::onLight) << c.name;
        EXPECT_EQ(expected.red(), 255) << c.name;
    }
    // The contrast switch turned while the card is up reaches its labels too.
    Backdrop backdrop(Qt::black, {260, 140});
    auto* overlay = new HistogramOverlay(sample(), &backdrop);
    ChromeAccessibility::shared().setIncreasedContrast(false);
    EXPECT_EQ(overlay->findChildren<QLabel*>().front()->palette().color(QPalette::WindowText),
              HistogramOverlay::readoutTextColor(false));
}

TEST_F(HistogramPanelTest, PanelFollowsTheHistogramSwitch)
{
    LoupeOverlayModel model;
    Backdrop backdrop(Qt::black, {260, 140});
    auto* panel = new HistogramPanel(&model, &backdrop);
    backdrop.show();
    EXPECT_FALSE(panel->isVisible()); // off: no panel at all

    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(Qt::white);
    model.setCurrentImage(photo, QStringLiteral("frame"));
    model.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return panel->overlay()->data().highlightClipFraction > 0; }));
    EXPECT_EQ(panel->overlay()->highlightsLabel()->percentText(), QStringLiteral("100.0%"));
    grab(backdrop, "histogram-panel-white-photo");
    QThreadPool::globalInstance()->waitForDone();
}
