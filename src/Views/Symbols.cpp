/*
 * Turns a symbol name into a tinted pixmap: the shape is drawn from a theme icon or a bundled SVG,
 * its colour is replaced while its alpha is kept, and the result goes into a cache. symbolIcon()
 * and SymbolView both go through symbolPixmap(), so they share that cache and the same choice of
 * source. The cache is a plain static without a lock, so calls must stay on one thread.
 */
#include "Views/Symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// Only symbolic (monochrome) theme icons: they survive the tint unchanged in shape.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("star.fill"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("star"), QStringLiteral("non-starred-symbolic")},
        {QStringLiteral("camera.aperture"), QStringLiteral("camera-photo-symbolic")},
        {QStringLiteral("arrow.uturn.backward.circle"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("link.badge.plus"), QStringLiteral("insert-link-symbolic")},
    };
    return names;
}

// Holds the four values the pixels depend on; one left out would hand back a wrong pixmap. The
// colour is written as hexadecimal ARGB, so opacity counts: an opaque white star at 16 points and
// ratio 2 gives "star|ffffffff|16|2".
QString cacheKey(const QString& name, const QColor& color, int size, qreal dpr)
{
    return name % u'|' % QString::number(color.rgba(), 16) % u'|' % QString::number(size) % u'|' %
           QString::number(dpr);
}

// The symbol's shape in black (any colour: only the alpha is used), `pixels` square.
QImage shape(const QString& name, int pixels)
{
    // A new QImage has undefined contents, so it is cleared first. Left untouched, it is also the
    // result for a name with no drawable source.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (const std::optional<QString> theme = symbolThemeName(name); theme && QIcon::hasThemeIcon(*theme)) {
        // The icon may come back smaller than asked for; drawing it into the full rectangle scales
        // it up to the square.
        const QPixmap pixmap = QIcon::fromTheme(*theme).pixmap(QSize(pixels, pixels));
        QPainter painter(&image);
        painter.drawPixmap(QRect(0, 0, pixels, pixels), pixmap);
        return image;
    }
    QSvgRenderer renderer(symbolResourcePath(name));
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    return image;
}

} // namespace

std::optional<QString> symbolThemeName(const QString& name)
{
    const auto found = themeNames().constFind(name);
    if (found == themeNames().constEnd())
        return std::nullopt;
    return *found;
}

QString symbolResourcePath(const QString& name)
{
    return QStringLiteral(":/symbols/") % name % QStringLiteral(".svg");
}

bool hasSymbol(const QString& name)
{
    if (const std::optional<QString> theme = symbolThemeName(name); theme && QIcon::hasThemeIcon(*theme))
        return true;
    return QFile::exists(symbolResourcePath(name));
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    // Corrected before the key is built, so a ratio of zero or less shares the entry for 1.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QString key = cacheKey(name, color, size, dpr);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    // Points become device pixels: 16 at ratio 1.25 gives 20, and 15 at 1.5 gives 22.5, rounded to
    // 23. The minimum of 1 keeps the image from being null at size 0.
    const int pixels = std::max(1, int(std::lround(size * dpr)));
    QImage image = shape(name, pixels);
    {
        // SourceIn scales the colour by the alpha already in the image, so a half-covered edge
        // pixel gets it at half opacity. The block ends the painter before the image is moved
        // from.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    // Clearing comes before the insert, so the new entry stays. Pixmaps already handed out remain
    // valid, since QPixmap shares its data by reference count.
    if (cache.size() > 512)
        cache.clear(); // a handful of symbols in a few colours; never grows in practice
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color, int size)
{
    QIcon icon;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // At an application ratio of 1 both passes fetch the same cached pixmap.
    for (qreal dpr : {qreal(1.0), ratio}) {
        const QPixmap pixmap = symbolPixmap(name, color, size, dpr);
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Disabled);
    }
    return icon;
}

SymbolView::SymbolView(const QString& name, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), m_name(name), m_color(color), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setSymbol(const QString& name, const QColor& color)
{
    m_name = name;
    m_color = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    if (m_name.isEmpty())
        return;
    QPainter painter(this);
    // Fetched on each paint with the widget's current ratio, so a move to a screen of another
    // density gets matching pixels.
    painter.drawPixmap(0, 0, symbolPixmap(m_name, m_color, m_size, devicePixelRatioF()));
}

} // namespace tarvo
