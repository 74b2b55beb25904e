#pragma once
// The texts a grid tile draws (its caption, badge counts, label cues), each laid out once and
// drawn from then on: tiles show the same few texts from one paint to the next, and shaping text
// is most of a tile's cost otherwise. Any thread that draws tiles into images may call these: each
// has fonts and laid-out texts of its own, and a returned reference serves the calling thread.

#include <QFontMetricsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QFont;
class QPainter;

namespace tarvo::GridCellText {

enum class Role { badge, soft, caption, cue };

const QFont& font(Role role);
const QFontMetricsF& metrics(Role role);

// The size of `text` laid out in the role's font.
QSizeF size(const QString& text, Role role);
// Draws `text` in the role's font and the painter's pen: centred in `box` or at its left, at its
// top or centred vertically, as `align` says.
void draw(QPainter& painter, const QString& text, Role role, const QRectF& box, Qt::Alignment align);

// The file name shortened in the middle to the caption's width, worked out once per name and width.
const QString& elidedCaption(const QString& filename, double width);

} // namespace tarvo::GridCellText
