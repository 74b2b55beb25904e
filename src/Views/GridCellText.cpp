/*
 * Shapes each text once per thread and serves later paints from a cache. Measuring and drawing go
 * through the same laid-out text, so a size asked for beforehand matches what is drawn. Shortened
 * file names have a cache of their own. Fonts and caches are thread_local, so no locks are needed.
 */
#include "Views/GridCellText.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QStaticText>

#include <array>
#include <cmath>
#include <utility>

namespace tarvo::GridCellText {

namespace {

QFont fontOf(double pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setWeight(weight);
    return f;
}

// Fonts, their metrics and laid-out texts are made once per thread that draws tiles (the GUI
// thread and the grid's fitting threads), one of each per role: a font or a laid-out text is used
// by one thread only.
struct Face {
    // The metrics are built from the member font, so font must stay declared before metrics:
    // members are initialised in declaration order.
    explicit Face(QFont f) : font(std::move(f)), metrics(font) {}
    QFont font;
    QFontMetricsF metrics;
};
const Face& face(Role role)
{
    thread_local const std::array<Face, 4> faces{
        Face(fontOf(10, QFont::Bold)), Face(fontOf(9, QFont::DemiBold)), Face(fontOf(10, QFont::Normal)),
        Face(fontOf(8, QFont::Black))};
    // The array is indexed by the role's number, so reordering the enum without the array would
    // give roles each other's fonts.
    static_assert(int(Role::badge) == 0 && int(Role::soft) == 1 && int(Role::caption) == 2 &&
                  int(Role::cue) == 3);
    return faces[size_t(role)];
}

const QStaticText& laidOut(const QString& text, Role role)
{
    thread_local QHash<std::pair<QString, int>, QStaticText> cache;
    const std::pair<QString, int> key{text, int(role)};
    auto found = cache.find(key);
    if (found == cache.end()) {
        // Emptying the cache past 4096 entries bounds its memory. This, like an insertion that
        // rehashes, invalidates references handed out earlier, so finish with one before asking
        // for another text.
        if (cache.size() > 4096)
            cache.clear();
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font(role));
        found = cache.insert(key, laid);
    }
    return found.value();
}

} // namespace

const QFont& font(Role role)
{
    return face(role).font;
}

const QFontMetricsF& metrics(Role role)
{
    return face(role).metrics;
}

QSizeF size(const QString& text, Role role)
{
    return laidOut(text, role).size();
}

void draw(QPainter& painter, const QString& text, Role role, const QRectF& box, Qt::Alignment align)
{
    const QStaticText& laid = laidOut(text, role);
    const QSizeF size = laid.size();
    const double x =
        align.testFlag(Qt::AlignHCenter) ? box.left() + (box.width() - size.width()) / 2 : box.left();
    const double y =
        align.testFlag(Qt::AlignTop) ? box.top() : box.top() + (box.height() - size.height()) / 2;
    painter.setFont(font(role));
    painter.drawStaticText(QPointF(x, y), laid);
}

const QString& elidedCaption(const QString& filename, double width)
{
    thread_local QHash<std::pair<QString, int>, QString> cache;
    // Widths are keyed in quarter pixels: 120.0 and 120.1 both give 480 and share an entry, while
    // 120.2 gives 481.
    const std::pair<QString, int> key{filename, int(std::lround(width * 4))};
    auto found = cache.find(key);
    if (found == cache.end()) {
        if (cache.size() > 4096)
            cache.clear();
        found = cache.insert(key, metrics(Role::caption).elidedText(filename, Qt::ElideMiddle, width));
    }
    return found.value();
}

} // namespace tarvo::GridCellText
