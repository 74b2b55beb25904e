/*
 * Computes window rectangles from a screen's free area and stores the last one in the settings.
 * Each computation first takes the frame off the area, then settles the size, then the position,
 * since the position's limits depend on the size.
 */
#include "Views/WindowPlacement.h"

#include <QSettings>

#include <algorithm>

namespace tarvo::WindowPlacement {

namespace {

const QString geometryKey = QStringLiteral("window.geometry");
const QString maximizedKey = QStringLiteral("window.maximized");

// The room the content has once the frame is inside the free area.
QRect contentRoom(const QRect& available, const QMargins& frame)
{
    return available.marginsRemoved(frame);
}

} // namespace

int minimumWidthOn(const QRect& available, const QMargins& frame)
{
    // A room 1600 wide gives 1000, one 800 wide gives 800, and one used up by the frame gives 1.
    return std::clamp(contentRoom(available, frame).width(), 1, minimumWidth);
}

QRect first(const QRect& available, const QMargins& frame)
{
    const QRect room = contentRoom(available, frame);
    QRect placed(QPoint(0, 0), defaultSize.boundedTo(room.size()).expandedTo(QSize(1, 1)));
    placed.moveCenter(room.center());
    return placed;
}

QRect restored(const QRect& saved, const QRect& available, const QMargins& frame)
{
    const QRect room = contentRoom(available, frame);
    const QSize size(std::clamp(saved.width(), minimumWidthOn(available, frame), std::max(room.width(), 1)),
                     std::clamp(saved.height(), 1, std::max(room.height(), 1)));
    QRect placed(saved.topLeft(), size);
    // QRect::right() is left + width - 1, hence the + 1. In a room from 0 to 1919, a window 1280
    // wide can start at 640 at most.
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() + 1 - size.width()));
    placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() + 1 - size.height()));
    return placed;
}

std::optional<Saved> load(const QSettings& settings)
{
    const QRect geometry = settings.value(geometryKey).toRect();
    // A missing or unreadable entry converts to a null rectangle, which is invalid too, so it also
    // counts as nothing saved.
    if (!geometry.isValid())
        return std::nullopt;
    return Saved{geometry, settings.value(maximizedKey, false).toBool()};
}

void save(QSettings& settings, const Saved& saved)
{
    settings.setValue(geometryKey, saved.geometry);
    settings.setValue(maximizedKey, saved.maximized);
}

} // namespace tarvo::WindowPlacement
