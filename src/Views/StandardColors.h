#pragma once
// The platform's standard named colours (sRGB, opaque), for the few places the design asks for
// "the standard red" or "orange" rather than a colour of its own theme.

#include <QColor>

namespace tarvo::StandardColor {

inline QColor red(double alpha = 1)
{
    return QColor::fromRgbF(1.0f, 0.231f, 0.188f, float(alpha));
}
inline QColor orange(double alpha = 1)
{
    return QColor::fromRgbF(1.0f, 0.584f, 0.0f, float(alpha));
}
inline QColor yellow(double alpha = 1)
{
    return QColor::fromRgbF(1.0f, 0.8f, 0.0f, float(alpha));
}
inline QColor green(double alpha = 1)
{
    return QColor::fromRgbF(0.204f, 0.78f, 0.349f, float(alpha));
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
