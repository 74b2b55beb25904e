// The loupe's chrome read over flat photos of the colours that defeated it: a shoot of plain
// pictures is opened, indexed and shown in the real loupe with its top bar, culling bar and
// metadata panel, or with its histogram card over them and over photos that clip; each picture is
// rendered as the window paints it and the contrast of every text, icon and curve is measured from
// the pixels. Set TARVO_GRAB_DIR to keep the pictures.

#include "ContrastMeasure.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/DesignSystem.h"
#include "Views/HistogramOverlay.h"
#include "Views/HistogramPanel.h"
#include "Views/InfoOverlay.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeControlBar.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeTopBar.h"
#include "Views/LoupeView.h"
#include "Views/OpenedShootTest.h"
#include "Views/ViewTestSupport.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <random>

namespace tarvo {
namespace {

using test::waitUntil;

struct Flat {
    const char* name;
    QColor colour;
    ChromeInk ink; // what the ink rule makes of it
};

const Flat flats[] = {
    {"cyan", QColor(64, 224, 224), ChromeInk::onDark},
    {"pink", QColor(240, 150, 200), ChromeInk::onDark},
    {"yellow", QColor(250, 215, 90), ChromeInk::onDark},
    {"grey", QColor(128, 128, 128), ChromeInk::onDark},
    {"near-white", QColor(235, 235, 235), ChromeInk::onLight},
};

// Photos that clip in the highlights, as the histogram's readout is there for.
QImage snowScene()
{
    // A glaring sky above, snow below with its grain, bright but short of white.
    QImage picture(1280, 860, QImage::Format_RGB32);
    std::minstd_rand grain(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            if (y < picture.height() * 2 / 5) {
                picture.setPixel(x, y, qRgb(255, 255, 255));
                continue;
            }
            const int level = 196 + int(grain() % 50);
            picture.setPixel(x, y, qRgb(level - 6, level, std::min(level + 8, 255)));
        }
    return picture;
}

QImage whiteWall()
{
    // Evenly lit from the right: white over most of it.
    QImage picture(1280, 860, QImage::Format_RGB32);
    for (int x = 0; x < picture.width(); ++x) {
        const int level = std::min(236 + x * 40 / picture.width(), 255);
        for (int y = 0; y < picture.height(); ++y)
            picture.setPixel(x, y, qRgb(level, level, level - 2));
    }
    return picture;
}

const struct {
    const char* name;
    QImage (*make)();
} clipping[] = {{"snow", &snowScene}, {"white-wall", &whiteWall}};

class ChromeContrastTest : public test::OpenedShootTest {
protected:
    void SetUp() override
    {
        OpenedShootTest::SetUp();
        // Pictures of the window's own shape, so the photo lies under all of the chrome.
        int n = 0;
        for (const Flat& flat : flats) {
            QImage picture(1280, 860, QImage::Format_RGB32);
            picture.fill(flat.colour);
            const QString name = QStringLiteral("%1-%2.png").arg(++n).arg(QString::fromLatin1(flat.name));
            ASSERT_TRUE(picture.save(QDir(shoot.path()).filePath(name)));
        }
        for (const auto& photo : clipping)
            ASSERT_TRUE(photo.make().save(
                QDir(shoot.path())
                    .filePath(QStringLiteral("%1-%2.png").arg(++n).arg(QString::fromLatin1(photo.name)))));
        openShoot(qsizetype(std::size(flats) + std::size(clipping)));
    }
    void TearDown() override
    {
        OpenedShootTest::TearDown();
        ChromeAccessibility::shared().setReduceTransparency(false);
        ChromeAccessibility::shared().setIncreasedContrast(false);
    }
};

QRect inWindow(const QWidget* widget, const QWidget* window, const QMargins& inset = {})
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()) - inset;
}

QRect inWindow(const QWidget* widget, const QRect& part, const QWidget* window)
{
    return QRect(widget->mapTo(window, part.topLeft()), part.size());
}

std::optional<Asset> photoNamed(const QList<Asset>& photos, const char* name)
{
    for (const Asset& asset : photos)
        if (asset.filename.contains(QString::fromLatin1(name)))
            return asset;
    return std::nullopt;
}

TEST_F(ChromeContrastTest, TextAndIconsReadOverEveryFlatPhoto)
{
    state->setShowInfo(true);
    test::Workspace window;
    LoupeOverlayModel overlays;
    ChromeInkMonitor ink;
    LoupeView loupe(*state, &overlays, &ink, &window);
    loupe.setGeometry(window.rect());
    LoupeTopBar bar(*state, &overlays, &window);
    bar.setInkSource(&ink);
    bar.setGeometry(0, 0, window.width(), 80);
    state->setView(ViewMode::loupe);

    const QList<Asset> photos = state->assets();
    for (const Flat& flat : flats) {
        SCOPED_TRACE(flat.name);
        const auto photo = std::find_if(photos.begin(), photos.end(), [&](const Asset& asset) {
            return asset.filename.contains(QString::fromLatin1(flat.name));
        });
        ASSERT_NE(photo, photos.end());
        state->navigation().select(photo->id);
        window.show();
        // The photo is on screen and the chrome has taken the ink measured under it.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QImage shown = loupe.canvas()->coordinator().displayedImage();
                return !shown.isNull() && loupe.shownAsset() && loupe.shownAsset()->id == photo->id &&
                       qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) ==
                           qGray(flat.colour.rgb()) &&
                       ink.top() == flat.ink && ink.bottom() == flat.ink;
            },
            60'000));
        QCoreApplication::processEvents(); // the chrome settles around its content
        const QImage shot = test::grabWidget(window, QStringLiteral("chrome-contrast-%1").arg(flat.name));
        // The photo itself is shown untouched beside the chrome (the preview's JPEG may be one off).
        const QRgb middle = shot.pixel(window.width() / 2, window.height() / 2);
        EXPECT_NEAR(qRed(middle), flat.colour.red(), 2);
        EXPECT_NEAR(qGreen(middle), flat.colour.green(), 2);
        EXPECT_NEAR(qBlue(middle), flat.colour.blue(), 2);

        struct Item {
            QString what;
            QRect region;
            double needed;
        };
        QList<Item> items;
        // Top bar: the chips' text and symbol, inside their rounded ends.
        for (ChromeChip* chip : {bar.backChip(), bar.focusToggle(), bar.histogramToggle(), bar.infoToggle()})
            items.append(
                {QStringLiteral("top bar ") + chip->text(), inWindow(chip, &window, {8, 6, 8, 6}), 4.5});
        // Culling bar: the empty stars, reject and pick, and the position line.
        LoupeControlBar* controls = loupe.controlBar();
        for (int n = 1; n <= 5; ++n)
            items.append(
                {QStringLiteral("empty star %1").arg(n), inWindow(controls->starButton(n), &window), 3});
        items.append({QStringLiteral("reject"), inWindow(controls->rejectButton(), &window), 3});
        items.append({QStringLiteral("pick"), inWindow(controls->pickButton(), &window), 3});
        items.append({QStringLiteral("position"), inWindow(controls->positionLabel(), &window), 4.5});
        // Metadata panel: the file name and every label and value.
        for (QLabel* label : loupe.infoOverlay()->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                items.append({QStringLiteral("info ") + label->text(), inWindow(label, &window), 4.5});
        ASSERT_GT(items.size(), 14);

        for (const Item& item : items) {
            const test::Contrast measured = test::measureContrast(shot, item.region);
            EXPECT_GE(measured.ratio, item.needed)
                << item.what.toStdString() << ": " << measured.describe().toStdString();
        }
    }
}

TEST_F(ChromeContrastTest, TheHistogramCardReadsOverEveryFlatPhotoAndOverPhotosThatClip)
{
    test::Workspace window;
    LoupeOverlayModel overlays;
    ChromeInkMonitor ink;
    LoupeView loupe(*state, &overlays, &ink, &window);
    loupe.setGeometry(window.rect());
    state->setView(ViewMode::loupe);
    overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
    HistogramOverlay* card = loupe.histogramPanel()->overlay();

    QStringList names;
    for (const Flat& flat : flats)
        names << QString::fromLatin1(flat.name);
    for (const auto& photo : clipping)
        names << QString::fromLatin1(photo.name);
    HistogramData previous = overlays.histogram();
    for (const QString& name : std::as_const(names)) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<Asset> photo = photoNamed(state->assets(), name.toLatin1().constData());
        ASSERT_TRUE(photo);
        const bool clips = name == u"snow" || name == u"white-wall";
        state->navigation().select(photo->id);
        window.show();
        // The photo is on screen and the card shows its histogram.
        ASSERT_TRUE(waitUntil(
            [&] {
                return loupe.shownAsset() && loupe.shownAsset()->id == photo->id &&
                       overlays.histogram() != previous && overlays.histogram().lumaPeak() > 1 &&
                       (!clips || card->data().highlightClipFraction > 0);
            },
            60'000));
        previous = overlays.histogram();
        QCoreApplication::processEvents(); // the chrome settles on the ink measured below it
        const QImage shot = test::grabWidget(window, QStringLiteral("histogram-contrast-%1").arg(name));

        struct Item {
            QString what;
            QRect region;
            double needed;
        };
        QList<Item> items{{QStringLiteral("curves"), inWindow(card->plot(), &window), 3}};
        for (QLabel* label : card->findChildren<QLabel*>())
            items.append({QStringLiteral("level ") + label->text(), inWindow(label, &window), 4.5});
        for (HistogramClipLabel* side : {card->shadowsLabel(), card->highlightsLabel()}) {
            items.append({side->title(), inWindow(side, side->titleRect(), &window), 4.5});
            items.append({side->title() + QStringLiteral(" ") + side->percentText(),
                          inWindow(side, side->percentRect(), &window), 4.5});
        }
        if (clips) {
            EXPECT_EQ(card->highlightsLabel()->percentColor(), HistogramOverlay::highlightTint())
                << "the clip is drawn in its tint";
        }
        for (const Item& item : items) {
            const test::Contrast measured = test::measureContrast(shot, item.region);
            EXPECT_GE(measured.ratio, item.needed)
                << item.what.toStdString() << ": " << measured.describe().toStdString();
        }
    }
}

} // namespace
} // namespace tarvo
