// Chrome surfaces rendered offscreen in each ink and under the accessibility switches.
#include "Views/ChromeSurface.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeEnvironment.h"
#include "Views/FloatingTopBar.h"
#include "Views/PrimaryButton.h"

#include "../Platform/FakeSettingsPortal.h"
#include "Platform/DesktopAppearance.h"
#include "ViewTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>

using namespace tarvo;

namespace {

using test::Backdrop;

struct Scene {
    Backdrop backdrop;
    ChromeSurface* surface;
    QLabel* title;
    QLabel* icon;

    Scene(QColor photo, ChromeInk ink) : backdrop(photo)
    {
        ChromeEnvironment::setInk(&backdrop, ink);
        surface = new ChromeSurface(ChromeSurfaceShape::roundedRect, &backdrop);
        surface->setGeometry(20, 20, 280, 80);
        auto* row = new QHBoxLayout(surface);
        title = new QLabel(QStringLiteral("Title"));
        icon = new QLabel(QStringLiteral("Icon"));
        row->addWidget(title);
        row->addWidget(icon);
        ChromeStyle::foreground(icon, ChromeTone::icon);
        ChromeEnvironment::refresh(&backdrop);
    }

    QImage grab(const char* name) { return test::grabWidget(backdrop, QString::fromLatin1(name)); }
};

// Restores the process-wide switches after each test.
class ChromeSurfaceRendering : public ::testing::Test {
protected:
    void TearDown() override
    {
        ChromeAccessibility::shared().setReduceTransparency(false);
        ChromeAccessibility::shared().setIncreasedContrast(false);
    }
};

int grey(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

} // namespace

TEST_F(ChromeSurfaceRendering, GlassTakesTheInkAndDimsBrightPhotos)
{
    struct Case {
        const char* name;
        ChromeInk ink;
        int photo; // grey level of the photo behind
        int panel; // grey level of the glass over it
        bool darkText;
    };
    const int tinted40 = int(40 * (1 - ChromeGlass::tintOpacity) + 22 * ChromeGlass::tintOpacity);
    const Case cases[] = {
        // Light ink: dark glass, a bright photo no brighter than the ceiling, a dark one seen through.
        {"glass-onDark", ChromeInk::onDark, 255, ChromeGlass::lightInkCeiling, false},
        {"glass-onDark-dark-photo", ChromeInk::onDark, 40, tinted40, false},
        {"glass-dimmed", ChromeInk::dimmed, 255, int(ChromeGlass::lightInkCeiling * 0.6), false},
        // Dark ink: light glass under the scrim.
        {"glass-onLight", ChromeInk::onLight, 255, int(255 * 0.6), true},
        {"glass-onLight-lifted", ChromeInk::onLight, 220, int(ChromeGlass::darkInkFloor * 0.6), true},
    };
    for (const Case& c : cases) {
        Scene scene(QColor(c.photo, c.photo, c.photo), c.ink);
        EXPECT_EQ(scene.surface->policy(), ChromeSurfacePolicy::liquidGlass);
        const QImage image = scene.grab(c.name);
        EXPECT_NEAR(grey(image, 160, 25), c.panel, 2) << c.name;
        EXPECT_EQ(grey(image, 5, 5), c.photo) << c.name; // outside the surface: the photo itself

        const QColor text = scene.title->palette().color(QPalette::WindowText);
        EXPECT_EQ(text.red(), c.darkText ? 0 : 255) << c.name;
        EXPECT_NEAR(text.alphaF(), c.darkText ? 0.88 : 1.0, 0.003) << c.name;
        EXPECT_EQ(ChromeEnvironment::ink(scene.icon), c.ink) << c.name;
    }
}

TEST_F(ChromeSurfaceRendering, OpaqueSurfacesForceLightInkInside)
{
    struct Case {
        const char* name;
        bool reduceTransparency;
        bool increasedContrast;
        ChromeSurfacePolicy policy;
        double iconAlpha;
        int strokeGrey;
    };
    const Case cases[] = {
        {"opaque-reduce-transparency", true, false, ChromeSurfacePolicy::opaque, 0.45, 22 + int(0.12 * 233)},
        {"opaque-increased-contrast", true, true, ChromeSurfacePolicy::highContrastOpaque, 0.68,
         22 + int(0.45 * 233)},
    };
    for (const Case& c : cases) {
        ChromeAccessibility::shared().setReduceTransparency(c.reduceTransparency);
        ChromeAccessibility::shared().setIncreasedContrast(c.increasedContrast);
        Scene scene(Qt::white, ChromeInk::onLight); // a light photo, yet the chrome inside is light ink
        EXPECT_EQ(scene.surface->policy(), c.policy) << c.name;
        const QImage image = scene.grab(c.name);
        EXPECT_NEAR(grey(image, 160, 25), 22, 2) << c.name;           // the opaque chrome colour
        EXPECT_NEAR(grey(image, 160, 20), c.strokeGrey, 6) << c.name; // the stroke along the top edge

        EXPECT_EQ(ChromeEnvironment::ink(scene.icon), ChromeInk::onDark) << c.name;
        const QColor icon = scene.icon->palette().color(QPalette::WindowText);
        EXPECT_EQ(icon.red(), 255) << c.name;
        EXPECT_NEAR(icon.alphaF(), c.iconAlpha, 0.003) << c.name;
        EXPECT_EQ(scene.title->palette().color(QPalette::WindowText), QColor(Qt::white)) << c.name;
    }
}

TEST_F(ChromeSurfaceRendering, SwitchesAndInkChangesRestyleAtOnce)
{
    QWidget bare;
    EXPECT_EQ(ChromeEnvironment::ink(&bare), ChromeInk::onDark); // nothing written above: onDark

    Scene scene(Qt::white, ChromeInk::onDark);
    scene.backdrop.show();
    EXPECT_EQ(scene.icon->palette().color(QPalette::WindowText).red(), 255);

    ChromeEnvironment::setInk(&scene.backdrop, ChromeInk::onLight);
    EXPECT_EQ(scene.icon->palette().color(QPalette::WindowText).red(), 0);

    ChromeAccessibility::shared().setReduceTransparency(true); // refreshes every window
    EXPECT_EQ(scene.icon->palette().color(QPalette::WindowText).red(), 255);
    EXPECT_EQ(ChromeEnvironment::ink(scene.icon), ChromeInk::onDark);
    EXPECT_EQ(ChromeEnvironment::ink(scene.surface),
              ChromeInk::onLight); // the surface still sees the photo's ink
}

TEST_F(ChromeSurfaceRendering, ControlsTopBarAndPrimaryButton)
{
    Backdrop window(QColor(40, 40, 40), {600, 140});
    ChromeEnvironment::setInk(&window, ChromeInk::onLight);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    auto* idle = new QLabel(QStringLiteral("Idle"));
    auto* active = new QLabel(QStringLiteral("Active"));
    row->addWidget(idle);
    row->addWidget(active);
    ChromeStyle::control(idle, false);
    ChromeStyle::control(active, true);
    auto* bar = new FloatingTopBar(content, &window);
    bar->setGeometry(0, 0, 600, 96);
    auto* button = new PrimaryButton(QStringLiteral("Open Folder"), &window);
    button->setContentsMargins(14, 6, 14, 6);
    button->adjustSize();
    button->move(20, 104);
    window.show();

    const QImage image = test::grabWidget(window, QStringLiteral("top-bar-and-button"));

    EXPECT_EQ(bar->surface()->geometry(), QRect(72, 44, 456, 52));
    // Active is black on white whatever the ink; idle over a light photo is black on a faint fill.
    EXPECT_EQ(active->palette().color(QPalette::WindowText).red(), 0);
    EXPECT_EQ(idle->palette().color(QPalette::WindowText).red(), 0);
    const QPoint activeCorner = active->mapTo(&window, QPoint(active->width() / 2, 1));
    EXPECT_GT(qGray(image.pixel(activeCorner)), 215);
    EXPECT_EQ(bar->surface()->palette().color(QPalette::Highlight).red(), 0); // tinted with the ink
    const QPoint buttonMiddle = button->geometry().center();
    const QRgb fill = image.pixel(button->geometry().left() + 4, buttonMiddle.y());
    EXPECT_NEAR(qRed(fill), 245, 3);
    EXPECT_NEAR(qGreen(fill), 166, 3);
}

// A chip with no surface around it (the loupe's top bar) carries its own in its shape: glass of
// the photo's ink, or an opaque backing with light ink while the switches ask for opaque chrome.
TEST_F(ChromeSurfaceRendering, AChipOverThePhotoCarriesItsOwnSurface)
{
    struct Case {
        const char* name;
        QColor photo;
        ChromeInk ink;
        bool reduceTransparency;
        int ground;   // grey level inside the chip, beside its text
        int textGrey; // its foreground
    };
    const int idleFill = int(0.08 * 255 + 0.92 * ChromeGlass::lightInkCeiling);
    const Case cases[] = {
        {"chip-onDark", QColor(250, 215, 90), ChromeInk::onDark, false, idleFill, 255},
        {"chip-onLight", QColor(235, 235, 235), ChromeInk::onLight, false, int(0.08 * 255 + 0.92 * 150), 0},
        {"chip-opaque", QColor(235, 235, 235), ChromeInk::onLight, true, int(0.08 * 255 + 0.92 * 22), 255},
    };
    for (const Case& c : cases) {
        ChromeAccessibility::shared().setReduceTransparency(c.reduceTransparency);
        Backdrop photo(c.photo, {200, 60});
        ChromeEnvironment::setInk(&photo, c.ink);
        auto* chip = new ChromeChip(ViewerGlyph::chevronLeft, QStringLiteral("Grid"), &photo);
        chip->move(20, 16);
        ChromeEnvironment::refresh(&photo);
        const QImage image = test::grabWidget(photo, QString::fromLatin1(c.name));
        EXPECT_NEAR(grey(image, chip->x() + chip->width() - 4, chip->y() + 14), c.ground, 3) << c.name;
        EXPECT_EQ(image.pixel(4, 4), c.photo.rgb()) << c.name; // the photo beside it is untouched
        EXPECT_EQ(chip->palette().color(QPalette::ButtonText).red(), c.textGrey) << c.name;
    }
}

// The desktop's high-contrast switch, read through the settings portal, reaches the chrome: its
// surfaces turn opaque with light ink inside, and back to glass taking the photo's ink.
TEST_F(ChromeSurfaceRendering, TheDesktopsHighContrastReachesTheChrome)
{
    Scene scene(Qt::white, ChromeInk::onLight);
    scene.backdrop.show();
    test::PrivateSessionBus bus;
    if (bus.unavailable())
        GTEST_SKIP() << bus.unavailable()->toStdString();
    const QString nameSpace = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("contrast");
    test::FakeSettingsPortal portal;
    portal.set(nameSpace, key, 0u);
    QDBusConnection side = bus.connect(QStringLiteral("fake-portal"));
    ASSERT_TRUE(portal.publish(side));
    DesktopAppearance desktop(bus.connect(QStringLiteral("reader")));
    ChromeAccessibility::shared().follow(desktop);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.isLoaded(); }, 15'000));

    const auto lightInkInside = [&] {
        return scene.surface->policy() == ChromeSurfacePolicy::highContrastOpaque &&
               ChromeEnvironment::ink(scene.icon) == ChromeInk::onDark &&
               scene.icon->palette().color(QPalette::WindowText).red() == 255;
    };
    EXPECT_EQ(scene.surface->policy(), ChromeSurfacePolicy::liquidGlass);
    EXPECT_EQ(scene.icon->palette().color(QPalette::WindowText).red(), 0);

    portal.change(nameSpace, key, 1u);
    EXPECT_TRUE(test::waitUntil(lightInkInside));
    EXPECT_TRUE(ChromeEnvironment::reduceTransparency());

    portal.change(nameSpace, key, 0u);
    EXPECT_TRUE(test::waitUntil([&] { return scene.surface->policy() == ChromeSurfacePolicy::liquidGlass; }));
    EXPECT_EQ(ChromeEnvironment::ink(scene.icon), ChromeInk::onLight);
    EXPECT_EQ(scene.icon->palette().color(QPalette::WindowText).red(), 0);
    EXPECT_FALSE(ChromeEnvironment::reduceTransparency());
}
