// The banners read on a real screen: the window, styled as the application styles it, on an X
// display of the test's own, shows the relink offer's banner, the banner of decisions that wait on
// missing photos and the red banner of a failed write, with and without increased contrast; the
// screen is read back from the X server and the contrast of each banner's text and symbol is
// measured from its pixels, as a person checking it with a colour picker would. The bands keep
// their colours. Set TARVO_GRAB_DIR to keep the screenshots.
//
// The test process shows nothing on a display itself (the tests run offscreen): it starts a display
// of its own and runs this test again there, in a process of its own, on the real X platform.

#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ContrastMeasure.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/Window/WindowTestSupport.h"
#include "Views/WindowStyling.h"
#include "support/AppStateHarness.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

constexpr char onDisplayRole[] = "TARVO_TEST_BANNERS_ON_X";

// Orange as a photographer names it: a strong, bright hue between red and yellow.
bool isOrange(QRgb colour)
{
    const QColor hsv = QColor(colour).toHsv();
    return hsv.hue() >= 20 && hsv.hue() <= 45 && hsv.saturation() >= 150 && hsv.value() >= 180;
}
// Red: a strong hue on either side of pure red, not so dark that it reads as brown.
bool isRed(QRgb colour)
{
    const QColor hsv = QColor(colour).toHsv();
    return (hsv.hue() <= 10 || hsv.hue() >= 350) && hsv.saturation() >= 150 && hsv.value() >= 150;
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The whole screen as the X server holds it.
QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

void measureTheBanners()
{
    WindowStyling::styleApplication(*qApp);
    QTemporaryDir shoot;
    ASSERT_TRUE(shoot.isValid());
    InteractionMonitor monitor;
    auto state = test::makeAppState(test::openCatalogue(), monitor);
    MainWindow window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                      ExportController::shared(), nullptr,
                      {QStringLiteral("Check for Updates\u2026"), [] { return false; }, [] {}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
    state->showPhotos(test::photosIn(shoot.path(), 12), shoot.path());
    RootView& root = window.rootView();

    const struct {
        const char* name;
        RootBannerChoice::Kind kind;
        bool (*hue)(QRgb);
        std::function<void()> show;
    } banners[] = {
        {"relink-offer", RootBannerChoice::Kind::relinkOffer, isOrange,
         [&] { state->setRelinkOffer(test::relinkOfferOf(7)); }},
        {"waiting-decisions", RootBannerChoice::Kind::missingPhotoDecisions, isOrange,
         [&] {
             state->setRelinkOffer(std::nullopt);
             state->setMissingPhotoDecisions(4);
         }},
        {"write-failed", RootBannerChoice::Kind::writeFailed, isRed,
         [&] {
             state->setMissingPhotoDecisions(0);
             state->markPersistenceWriteFailed();
         }},
    };
    // Banner by banner (a failed write is not taken back), each with and without increased contrast.
    for (const auto& banner : banners) {
        banner.show();
        for (const bool increased : {false, true}) {
            ChromeAccessibility::shared().setIncreasedContrast(increased);
            ChromeAccessibility::shared().setReduceTransparency(increased);
            SCOPED_TRACE(std::string(banner.name) + (increased ? ", increased contrast" : ""));
            ASSERT_EQ(root.banner().kind, banner.kind);
            const QLabel* text = root.bannerWidget()->findChild<QLabel*>(QStringLiteral("bannerText"));
            const QLabel* symbol = root.bannerWidget()->findChild<QLabel*>(QStringLiteral("bannerSymbol"));
            ASSERT_TRUE(text && symbol);
            // Read once the server shows this banner as the window draws it now.
            const QWidget* band = root.bannerWidget();
            const QImage drawn = window.grab(QRect(band->mapTo(&window, QPoint(0, 0)), band->size()))
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            QImage shot;
            const bool shown = test::waitUntil(
                [&] {
                    shot = screenshot();
                    return shot.copy(onScreen(band)) == drawn;
                },
                30'000);
            if (const QString dir = qEnvironmentVariable("TARVO_GRAB_DIR"); !dir.isEmpty())
                shot.save(QDir(dir).filePath(QStringLiteral("banner-%1%2.png")
                                                 .arg(QString::fromLatin1(banner.name),
                                                      increased ? QStringLiteral("-increased") : QString())));
            ASSERT_TRUE(shown) << "the screen did not show the banner";
            const test::Contrast words = test::measureContrast(shot, onScreen(text));
            EXPECT_TRUE(banner.hue(words.ground))
                << "the band is no longer its colour: " << words.describe().toStdString();
            const test::Contrast glyph = test::contrastAgainst(shot, onScreen(symbol), words.ground);
            std::printf("%s%s: text %s, symbol %s\n", banner.name, increased ? " (increased contrast)" : "",
                        qPrintable(words.describe()), qPrintable(glyph.describe()));
            EXPECT_GE(words.ratio, 4.5) << words.describe().toStdString();
            EXPECT_GE(glyph.ratio, 4.5) << glyph.describe().toStdString();
        }
    }
    ChromeAccessibility::shared().setIncreasedContrast(false);
    ChromeAccessibility::shared().setReduceTransparency(false);
}

TEST(BannersOnX, TheirTextReadsAtLeastFourAndAHalfToOneWithAndWithoutIncreasedContrast)
{
    if (qEnvironmentVariableIsSet(onDisplayRole)) {
        measureTheBanners();
        return;
    }
    if (const auto missing =
            test::TestDisplay::unavailable({QStringLiteral("Xvfb"), QStringLiteral("xdotool")}))
        GTEST_SKIP() << missing->toStdString();
    test::TestDisplay display;
    ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const test::TestDisplay::TestRun run = display.runTestOnDisplay(
        QStringLiteral("BannersOnX.*"), QString::fromLatin1(onDisplayRole), home.path(), 240'000);
    for (const QByteArray& line : run.output.split('\n'))
        if (line.contains(": text "))
            std::printf("%s\n", line.constData()); // the figures measured
    EXPECT_TRUE(run.passed) << run.output.toStdString();
}

} // namespace
} // namespace tarvo
