// The symbols the window draws (open screen, banners, toasts, feedback badge) are bundled with the
// program: a desktop whose icon theme has none of them still shows every one, in its tint.

#include "Views/Symbols.h"

#include <QImage>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(WindowSymbols, EverySymbolTheWindowNamesIsBundledAndDrawsInItsTint)
{
    const QStringList names{
        QStringLiteral("camera.aperture"),     QStringLiteral("folder.badge.plus"),
        QStringLiteral("folder.fill"),         QStringLiteral("folder.badge.questionmark"),
        QStringLiteral("xmark.circle.fill"),   QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("arrow.clockwise"),     QStringLiteral("magnifyingglass"),
        QStringLiteral("link.badge.plus"),     QStringLiteral("star"),
        QStringLiteral("star.fill"),           QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("checkmark.seal.fill"), QStringLiteral("flag.slash"),
        QStringLiteral("circle.slash"),        QStringLiteral("arrow.uturn.backward.circle"),
        QStringLiteral("rectangle.split.2x1"), QStringLiteral("paperplane.fill"),
    };
    const QColor tint(255, 149, 0);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The resource is loaded straight from its bundled path, so a symbol that only an
        // installed icon theme could supply fails here even if the pixmap below comes out well.
        QSvgRenderer bundled(symbolResourcePath(name));
        EXPECT_TRUE(bundled.isValid()) << "no bundled drawing";
        const QImage image = symbolPixmap(name, tint, 16, 2.0).toImage();
        // A 16 point symbol at scale 2.0 must fill 16 * 2 = 32 device pixels a side.
        EXPECT_EQ(image.size(), QSize(32, 32));
        int inked = 0;
        bool tinted = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Faint edge pixels are left out because premultiplied storage rounds their
                // colour: at alpha 20 a channel can be off by about 6, at alpha 200 by less than
                // 1, which the tolerance of 2 absorbs.
                if (pixel.alpha() < 200)
                    continue;
                ++inked;
                tinted = tinted && std::abs(pixel.red() - tint.red()) <= 2 &&
                         std::abs(pixel.green() - tint.green()) <= 2 &&
                         std::abs(pixel.blue() - tint.blue()) <= 2;
            }
        // The count has to be checked as well as the tint: with no solid pixel at all, `tinted`
        // would keep its initial true and a blank image would pass.
        EXPECT_GT(inked, 10) << "drawn, not blank";
        EXPECT_TRUE(tinted);
    }
}

} // namespace
} // namespace tarvo
