#pragma once
// The platform's standard named colours (the system colours of the dark appearance), with the
// opacity the design asks for: "the standard red at 85%", "orange at 12%" and the like.

#include "Views/ViewerGlyphs.h"

#include <QColor>

namespace tarvo::StandardColor {

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

inline QColor red(double alpha = 1)
{
    return withAlpha(SystemColor::red(), alpha);
}
inline QColor orange(double alpha = 1)
{
    return withAlpha(SystemColor::orange(), alpha);
}
inline QColor yellow(double alpha = 1)
{
    return withAlpha(SystemColor::yellow(), alpha);
}
inline QColor green(double alpha = 1)
{
    return withAlpha(SystemColor::green(), alpha);
}
inline QColor white(double alpha = 1)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
inline QColor black(double alpha = 1)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

} // namespace tarvo::StandardColor
