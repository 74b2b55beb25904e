/*
 * Paints a blurred, saturated and darkened copy of the selected photo behind the workspace, or the
 * plain panel colour when the policy or a missing image rules that out. A change of selection
 * cancels the running load and starts another; its result goes through setFieldImage(), which
 * drops the rendered field and asks for a repaint. The field itself is rendered lazily in
 * paintEvent() and kept until the image or the size in device pixels changes.
 */
#include "Views/WorkspaceBackdrop.h"

#include "Imaging/LoupePreviewCache.h"
#include "Imaging/ThumbnailCache.h"
#include "State/StateTask.h"
#include "Views/ChromeEnvironment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo {

namespace WorkspaceBackdropPolicies {
WorkspaceBackdropPolicy resolve(ChromeSurfacePolicy chromePolicy)
{
    return chromePolicy == ChromeSurfacePolicy::liquidGlass ? WorkspaceBackdropPolicy::imageDerived
                                                            : WorkspaceBackdropPolicy::opaque;
}

WorkspaceBackdropPolicy current()
{
    return resolve(resolveChromeSurfacePolicy(true, ChromeEnvironment::reduceTransparency(),
                                              ChromeEnvironment::increasedContrast()));
}
} // namespace WorkspaceBackdropPolicies

namespace WorkspaceBackdropGeometry {
QSizeF ambientSourceSize(QSizeF canvasSize, double blurRadius)
{
    // The photo is laid out larger than the canvas by one blur radius on each side, so that the
    // blur near the canvas edge draws on real picture. A canvas of 1000 by 600 with radius 40
    // gives 1080 by 680. A negative, infinite or NaN radius counts as 0.
    const double w = canvasSize.width();
    const double h = canvasSize.height();
    if (!(w > 0) || !(h > 0)) // NaN fails both
        return {0, 0};
    const double r = std::isfinite(blurRadius) ? std::max(blurRadius, 0.0) : 0.0;
    return {w + 2 * r, h + 2 * r};
}
} // namespace WorkspaceBackdropGeometry

namespace WorkspaceBackdropSource {
QFuture<ImageLoad> bitmap(const Asset& asset, std::stop_token cancel)
{
    // A preview already in memory needs no load and comes back as a finished future; `cancel`
    // matters only for the thumbnail request.
    if (std::optional<QImage> preview = LoupePreviewCache::shared().image(asset.id))
        return QtFuture::makeReadyFuture(ImageLoad::loaded(std::move(*preview)));
    return ThumbnailCache::shared().thumbnail(asset, tilePixelBudget, std::move(cancel));
}
} // namespace WorkspaceBackdropSource

namespace {

// Multiplies the saturation of every pixel by `chroma` around its Rec. 709 luma.
void saturate(QImage& image, double chroma)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const double r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // A chroma of 1 keeps the colour, 0 gives grey, and more than 1 moves the channels
            // away from the luma. For (200, 100, 100) the luma is 121.26, and a chroma of 1.5
            // gives (239, 89, 89). The clamp catches channels pushed out of range.
            auto mix = [&](double c) {
                return std::clamp(int(std::lround(luma + chroma * (c - luma))), 0, 255);
            };
            line[x] = qRgb(mix(r), mix(g), mix(b));
        }
    }
}

// One box pass along rows (or columns) with the edge pixels repeated, so the result stays opaque
// and undimmed up to its edges.
void boxPass(QImage& image, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int length = horizontal ? image.width() : image.height();
    const int lines = horizontal ? image.height() : image.width();
    const int window = 2 * radius + 1;
    // Results are written in place, yet the window still needs the original values behind it, so
    // each line is copied here first.
    std::vector<QRgb> source(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(line))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[line];
        };
        for (int i = 0; i < length; ++i)
            source[static_cast<std::size_t>(i)] = at(i);
        auto sample = [&](int i) { return source[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        int sumR = 0, sumG = 0, sumB = 0;
        // Fills the window for pixel 0; the part before the line repeats its first pixel. From
        // then on each step subtracts the pixel leaving and adds the one entering, so the cost per
        // pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i) {
            const QRgb p = sample(i);
            sumR += qRed(p);
            sumG += qGreen(p);
            sumB += qBlue(p);
        }
        for (int i = 0; i < length; ++i) {
            at(i) = qRgb(sumR / window, sumG / window, sumB / window);
            const QRgb out = sample(i - radius);
            const QRgb in = sample(i + radius + 1);
            sumR += qRed(in) - qRed(out);
            sumG += qGreen(in) - qGreen(out);
            sumB += qBlue(in) - qBlue(out);
        }
    }
}

// Three box passes each way approximate a Gaussian of standard deviation `sigma`.
void gaussianBlur(QImage& image, double sigma)
{
    if (!(sigma > 0))
        return;
    // A box of width w has variance (w * w - 1) / 12, and the variances of three passes add up;
    // solved for w, this gives the ideal width. Sigma 10 gives about 20.02, so a radius of 10 and
    // a window of 21. A small sigma such as 0.5 rounds to radius 0 and leaves the image as it is.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    const int radius = std::max(0, int(std::lround((ideal - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

// The blur hides detail, so the field is worked out small and scaled up when drawn.
constexpr double workingEdge = 256;

} // namespace

QImage renderAmbientField(const QImage& image, QSize canvas, double blurRadius, double chroma)
{
    const QSizeF source = WorkspaceBackdropGeometry::ambientSourceSize(QSizeF(canvas), blurRadius);
    if (image.isNull() || source.isEmpty())
        return {};
    const double margin = (source.width() - canvas.width()) / 2;
    // The longer side shrinks to 256 pixels, and a smaller source is not enlarged. A canvas of
    // 2560 by 1440 with radius 80 has a source of 2720 by 1600 and is worked out at 256 by 151.
    const double scale = std::min(1.0, workingEdge / std::max(source.width(), source.height()));
    const QSize small(std::max(1, int(std::lround(source.width() * scale))),
                      std::max(1, int(std::lround(source.height() * scale))));

    QImage work(small, QImage::Format_RGB32);
    work.fill(Qt::black);
    {
        QPainter painter(&work);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaled to fill, keeping its proportions; the overflow is cut off.
        const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(small), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF((small.width() - fitted.width()) / 2, (small.height() - fitted.height()) / 2,
                                 fitted.width(), fitted.height()),
                          image);
    }
    saturate(work, chroma);
    // The margin equals the cleaned blur radius, and it shrinks with the picture: 80 pixels become
    // about 7.5 here, which look like 80 again once scaled up.
    gaussianBlur(work, margin * scale);

    QImage field(canvas, QImage::Format_RGB32);
    QPainter painter(&field);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The target reaches past the canvas by the margin on all sides, so the outer band is cut off.
    // It covers the whole canvas, which is why the field is not filled beforehand.
    painter.drawImage(QRectF(-margin, -margin, source.width(), source.height()), work);
    return field;
}

WorkspaceBackdrop::WorkspaceBackdrop(QWidget* parent) : QWidget(parent)
{
    // Decoration: no clicks, no keyboard focus, nothing for assistive technology to read.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Qt then skips clearing the background, so paintEvent() must cover the whole widget itself,
    // as its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this, [this] { update(); });
}

WorkspaceBackdrop::~WorkspaceBackdrop()
{
    m_loadStop.request_stop();
}

void WorkspaceBackdrop::setSelectedAsset(const std::optional<Asset>& asset)
{
    const std::optional<QString> oldID = m_selected ? std::optional<QString>(m_selected->id) : std::nullopt;
    const std::optional<QString> newID = asset ? std::optional<QString>(asset->id) : std::nullopt;
    m_selected = asset;
    if (oldID == newID)
        return; // the same photo keeps the image it loaded

    // Stopping is only a request, and an old load may still finish; the generation number makes
    // its callback return without effect. A stopped source cannot be reused, so the next load gets
    // a new one.
    m_loadStop.request_stop();
    m_loadStop = std::stop_source();
    const std::uint64_t generation = m_loadGeneration.bump();
    if (!asset) {
        m_loading = false;
        setFieldImage(std::nullopt);
        return;
    }
    // The previous photo's image stays on show until this load ends. A failed or empty result then
    // clears it, leaving the panel colour.
    m_loading = true;
    StateTasks::whenFinished(this, WorkspaceBackdropSource::bitmap(*asset, m_loadStop.get_token()),
                             [this, generation](const QFuture<ImageLoad>& done) {
                                 if (!m_loadGeneration.isCurrent(generation))
                                     return; // the selection has moved on
                                 m_loading = false;
                                 const bool loaded = done.resultCount() > 0 && done.result().isLoaded();
                                 setFieldImage(loaded ? std::optional(done.result().image()) : std::nullopt);
                             });
}

void WorkspaceBackdrop::setFieldImage(std::optional<QImage> image)
{
    m_fieldImage = std::move(image);
    m_field = QPixmap();
    update();
    Q_EMIT fieldImageChanged();
}

void WorkspaceBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::panelBG());
    if (policy() != WorkspaceBackdropPolicy::imageDerived || !m_fieldImage || m_fieldImage->isNull())
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // Rendering is too costly to repeat at each repaint, so the field is reused while image and
    // pixel size match. The size is in device pixels, so a changed pixel ratio renders it anew as
    // well; the blur radius is multiplied by the ratio to look the same on either screen.
    if (m_field.isNull() || m_fieldSize != pixels || m_fieldKey != m_fieldImage->cacheKey()) {
        m_field = QPixmap::fromImage(renderAmbientField(
            *m_fieldImage, pixels, WorkspaceBackdropLook::blurRadius * dpr, WorkspaceBackdropLook::chroma));
        m_field.setDevicePixelRatio(dpr);
        m_fieldSize = pixels;
        m_fieldKey = m_fieldImage->cacheKey();
    }
    if (!m_field.isNull())
        painter.drawPixmap(0, 0, m_field);
    // The scrim darkens the field alone: without an image the method has returned above, and the
    // panel colour stays as it is.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(WorkspaceBackdropLook::scrimOpacity)));
}

} // namespace tarvo
