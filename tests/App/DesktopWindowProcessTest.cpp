// The built application's window on a real X server: under a window manager (openbox) on a laptop
// screen (and at twice the pixels on 2560×1600) the whole frame, title bar included, lies on the
// screen, also when the size kept from an earlier launch is larger than the screen; on bare X, with
// no window manager to hand the keyboard back, keys typed into the search bar after a sheet has
// closed change no decision in the catalogue, and neither Space in the grid nor Tab and Space in
// the search bar reach a toolbar button that would close the shoot; and Qt's own folder dialog
// leaves no completion list over the window.

#include "support/CatalogueReads.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::waitUntil;

// The frame the window manager draws around `window`, in screen coordinates; none until it has
// said how wide its frame is.
std::optional<QRect> frameOf(const test::TestDisplay& display, const QByteArray& window)
{
    const QByteArray extents =
        display.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(window),
                                              QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch sides =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(QString::fromLatin1(extents));
    if (!sides.hasMatch())
        return std::nullopt;
    const QString info = QString::fromLatin1(
        display.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(window)}));
    const auto field = [&](const char* name) {
        const QRegularExpressionMatch found =
            QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return found.hasMatch() ? std::optional(found.captured(1).toInt()) : std::nullopt;
    };
    const auto x = field("Absolute upper-left X");
    const auto y = field("Absolute upper-left Y");
    const auto width = field("Width");
    const auto height = field("Height");
    if (!x || !y || !width || !height)
        return std::nullopt;
    const QRect client(*x, *y, *width, *height);
    return client.marginsAdded(QMargins(sides.captured(1).toInt(), sides.captured(3).toInt(),
                                        sides.captured(2).toInt(), sides.captured(4).toInt()));
}

QString describe(const std::optional<QRect>& rect)
{
    if (!rect)
        return QStringLiteral("no frame");
    return QStringLiteral("%1,%2 %3x%4").arg(rect->x()).arg(rect->y()).arg(rect->width()).arg(rect->height());
}

struct Screen {
    const char* name;
    QSize size;
    std::optional<QRect> saved; // the place an earlier launch kept
    int scale = 1;              // device pixels per point
};
void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.name;
}

class FrameOnScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(FrameOnScreen, TheWholeFrameTitleBarIncludedLiesOnTheScreen)
{
    if (const auto missing = test::TestDisplay::unavailable(
            {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("openbox"),
             QStringLiteral("xprop"), QStringLiteral("xwininfo")}))
        GTEST_SKIP() << missing->toStdString();
    const Screen& screen = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::TestDisplay display(screen.size);
    ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
    ASSERT_TRUE(display.startWindowManager()) << "openbox did not take the display";

    QProcessEnvironment env = display.appEnvironment(home.path());
    if (screen.scale != 1)
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(screen.scale));
    if (screen.saved) {
        QSettings kept(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Tarvo/Tarvo.conf"),
                       QSettings::IniFormat);
        kept.setValue(QStringLiteral("window.geometry"), *screen.saved);
        kept.setValue(QStringLiteral("window.maximized"), false);
    }
    QProcess app;
    ASSERT_TRUE(display.launch(app, QStringLiteral(TARVO_EXECUTABLE), env));
    const QByteArray window = display.windowOf(app);
    ASSERT_FALSE(window.isEmpty()) << "no window";

    const QRect area(QPoint(0, 0), screen.size);
    std::optional<QRect> frame;
    EXPECT_TRUE(waitUntil(
        [&] {
            frame = frameOf(display, window);
            return frame && area.contains(*frame);
        },
        30'000))
        << "frame " << describe(frame).toStdString() << " on a screen of " << screen.size.width() << "x"
        << screen.size.height();
    // The window keeps the room it can have: it is not shrunk beyond what the frame takes.
    if (frame) {
        EXPECT_GE(frame->height(), screen.size.height() - 1);
        EXPECT_GT(frame->top(), -1);
    }
    app.terminate();
    app.waitForFinished(30'000);
}

INSTANTIATE_TEST_SUITE_P(
    LaptopScreens, FrameOnScreen,
    ::testing::Values(Screen{"Screen1366by768", {1366, 768}, std::nullopt},
                      Screen{"Screen1280by800", {1280, 800}, std::nullopt},
                      Screen{"SavedLargerThanTheScreen", {1366, 768}, QRect(-60, -40, 2400, 1500)},
                      Screen{"Screen2560by1600AtTwice", {2560, 1600}, std::nullopt, 2}),
    [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

// The application on a bare X display (no window manager: the keyboard goes where xdotool puts
// it) over a shoot of five photos, once it has opened them.
class ShootOnBareX : public ::testing::Test {
protected:
    static constexpr int photoCount = 5;
    void SetUp() override
    {
        if (const auto missing =
                test::TestDisplay::unavailable({QStringLiteral("Xvfb"), QStringLiteral("xdotool")}))
            GTEST_SKIP() << missing->toStdString();
        ASSERT_TRUE(home.isValid() && shoot.isValid());
        for (int n = 1; n <= photoCount; ++n) {
            QImage picture(600, 400, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(n * 60, 120, 180));
            ASSERT_TRUE(picture.save(
                QDir(shoot.path()).filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0')))));
        }
        ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
        ASSERT_TRUE(display.launch(app, QStringLiteral(TARVO_EXECUTABLE),
                                   display.appEnvironment(home.path(), shoot.path())));
        window = display.windowOf(app);
        ASSERT_FALSE(window.isEmpty()) << "no window";
        catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
        ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM assets;").value_or(0) == photoCount; },
                              120'000))
            << "the shoot was not opened";
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            app.waitForFinished(30'000);
        }
    }
    void key(const QStringList& keys) const
    {
        display.xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} +
                        keys);
    }
    std::optional<qint64> count(const QByteArray& sql) const { return catalogueNumber(catalogue, sql); }

    QTemporaryDir home;
    QTemporaryDir shoot;
    test::TestDisplay display;
    QProcess app;
    QByteArray window;
    QString catalogue;
};

TEST_F(ShootOnBareX, KeysTypedIntoTheSearchBarAfterASheetChangeNoDecision)
{
    // The export sheet comes up over the window and is closed with Escape.
    display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    key({QStringLiteral("ctrl+e")});
    // Up, and holding the keyboard, as the user sees it before pressing Escape.
    ASSERT_TRUE(display.waitForSheetWithTheKeyboard(app, window)) << "no export sheet";
    key({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return display.windowsOf(app).size() == 1; }, 30'000)) << "the sheet stayed";
    EXPECT_TRUE(
        waitUntil([&] { return display.xdotool({QStringLiteral("getwindowfocus")}) == window; }, 10'000))
        << "the window did not take the keyboard back";

    // The search bar, a file name typed into it and cleared again, the bar closed; then the photo
    // under the cursor is rated 5, which shows every earlier key has been handled.
    key({QStringLiteral("ctrl+f"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("3"),
         QStringLiteral("ctrl+a"), QStringLiteral("BackSpace"), QStringLiteral("Escape"),
         QStringLiteral("5")});
    ASSERT_TRUE(waitUntil(
        [&] { return count("SELECT COUNT(*) FROM assets WHERE rating = 5;").value_or(0) >= 1; }, 30'000))
        << "the rating typed after the search never came";
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE rating <> 0 OR pick <> 0;"), 1)
        << "a key typed into the search bar became a decision";
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE rating = 3;"), 0);
}

TEST_F(ShootOnBareX, NeitherSpaceNorTabInTheSearchBarClosesTheShoot)
{
    display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    // A decision first, which must stay as it is.
    key({QStringLiteral("4")});
    ASSERT_TRUE(
        waitUntil([&] { return count("SELECT COUNT(*) FROM assets WHERE rating = 4;") == 1; }, 30'000))
        << "the first rating never came";
    // Right after the folder opened: Space, which the grid gives nothing to do. Then the search bar,
    // Tab and Space in it, and the bar closed.
    key({QStringLiteral("space"), QStringLiteral("ctrl+f"), QStringLiteral("Tab"), QStringLiteral("space"),
         QStringLiteral("shift+Tab"), QStringLiteral("space"), QStringLiteral("Escape")});
    // The shoot is still open: the photo under the cursor takes the next rating.
    key({QStringLiteral("2")});
    EXPECT_TRUE(
        waitUntil([&] { return count("SELECT COUNT(*) FROM assets WHERE rating = 2;") == 1; }, 30'000))
        << "the shoot was closed: the rating typed after Space and Tab never came";
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE rating = 4;"), 1) << "the first decision changed";
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE rating <> 0 OR pick <> 0;"), 2);
    EXPECT_EQ(display.windowsOf(app).size(), 1) << "no sheet or dialog came up";
}

TEST(FolderChooserOnBareX, AReturnInTheNameFieldLeavesNoCompletionListBehind)
{
    if (const auto missing = test::TestDisplay::unavailable(
            {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xwininfo")}))
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir home;
    QTemporaryDir cards;
    ASSERT_TRUE(home.isValid() && cards.isValid());
    const QDir shoot(cards.filePath(QStringLiteral("shoot-a")));
    ASSERT_TRUE(QDir().mkpath(shoot.path()) && QDir().mkpath(cards.filePath(QStringLiteral("shoot-b"))));
    for (int n = 1; n <= 3; ++n) {
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(QColor(135, 206, 235));
        ASSERT_TRUE(picture.save(shoot.filePath(QStringLiteral("IMG_000%1.jpg").arg(n))));
    }
    test::TestDisplay display;
    ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
    QProcessEnvironment env = display.appEnvironment(home.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no portal: Qt's own dialog chooses
    QProcess app;
    ASSERT_TRUE(display.launch(app, QStringLiteral(TARVO_EXECUTABLE), env));
    const QByteArray window = display.windowOf(app);
    ASSERT_FALSE(window.isEmpty()) << "no window";

    display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray focused = display.xdotool({QStringLiteral("getwindowfocus")});
            return !focused.isEmpty() && focused != window;
        },
        30'000))
        << "the folder chooser did not come up";
    // A path typed into the name field brings up its completion list; Return chooses.
    display.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QDir(cards.path()).filePath(QStringLiteral("shoot-"))});
    ASSERT_TRUE(waitUntil([&] { return !display.popupsOf(app).isEmpty(); }, 30'000))
        << "the name field offered no completions";
    display.xdotool({QStringLiteral("type"), QStringLiteral("a")});
    display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
    ASSERT_TRUE(waitUntil(
        [&] { return catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets;").value_or(0) == 3; }, 120'000))
        << "the chosen shoot was not opened";
    EXPECT_TRUE(waitUntil([&] { return display.popupsOf(app).isEmpty(); }, 10'000))
        << "the completion list stayed over the grid";
    app.terminate();
    app.waitForFinished(30'000);
}

} // namespace
} // namespace tarvo
