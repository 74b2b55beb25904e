#pragma once
// Contrast read from a rendered picture, as a person checking it with a colour picker would: the
// ground is the colour most pixels of a region have, the core is the pixel that stands out from it
// most (the fully inked middle of a stroke), and the ratio is WCAG's of their relative luminances.

#include <QImage>
#include <QRect>
#include <QString>

#include <cmath>
#include <unordered_map>

namespace tarvo::test {

inline double relativeLuminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Contrast {
    QRgb ground = 0;
    QRgb core = 0;
    double ratio = 1;

    QString describe() const
    {
        return QStringLiteral("%1 on %2: %3:1")
            .arg(QColor(core).name(), QColor(ground).name())
            .arg(ratio, 0, 'f', 2);
    }
};

// The pixel of `region` that stands out most from a given ground.
inline Contrast contrastAgainst(const QImage& image, const QRect& region, QRgb ground)
{
    Contrast result;
    result.ground = ground | 0xff000000u;
    const QRect area = region & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const double ratio = contrastRatio(image.pixel(x, y), result.ground); ratio > result.ratio) {
                result.ratio = ratio;
                result.core = image.pixel(x, y) | 0xff000000u;
            }
    return result;
}

inline Contrast measureContrast(const QImage& image, const QRect& region)
{
    const QRect area = region & image.rect();
    std::unordered_map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            ground = colour;
        }
    return contrastAgainst(image, area, ground);
}

} // namespace tarvo::test
