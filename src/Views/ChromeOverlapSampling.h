#pragma once
// Maps a chrome rectangle, given in the points of an image viewport, to the image pixels it
// covers, through the viewport's scroll position, zoom and the image's pixel size.
//
// Viewport and document coordinates have their origin at the bottom-left with y growing upwards
// (chrome near the top of the pane has a large y); the widget edge converts once. Image pixel
// coordinates have their origin at the top-left pixel with y growing downwards.

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tarvo::ChromeOverlapSampling {

struct Viewport {
    QSizeF size;          // visible size of the viewport, points
    QRectF clipBounds;    // visible part of the document, document coordinates
    QRectF documentFrame; // the image's frame inside the document
    QSizeF imagePixelSize;

    bool operator==(const Viewport&) const = default;
};

// Where the chrome lies inside a pane.
struct Insets {
    double topLeading = 0;
    double topTrailing = 0;
    double bottomLeading = 0;
    double bottomTrailing = 0;
    bool samplesBottom = false;

    bool operator==(const Insets&) const = default;

    static const Insets loupe;       // top bar clear of the window buttons, bottom control bar
    static const Insets compareLeft; // under the compare view's single top bar
    static const Insets compareRight;
};

QRectF topChromeRect(QSizeF viewportSize, const Insets& insets);
QRectF bottomChromeRect(QSizeF viewportSize, const Insets& insets);

// The viewport rectangle in document coordinates; nothing when the viewport has no area.
std::optional<QRectF> documentRect(const QRectF& chromeInViewport, const QRectF& clipBounds,
                                   QSizeF viewportSize);

// The image pixels under a viewport rectangle, or nothing when the chrome does not cover at
// least one pixel of the image (letterbox margins, a zoomed-out image, NaN anywhere).
std::optional<QRectF> imagePixelRect(const QRectF& chromeInViewport, const Viewport& viewport);

} // namespace tarvo::ChromeOverlapSampling
