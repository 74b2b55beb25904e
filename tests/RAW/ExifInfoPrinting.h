/*
 * Prints an ExifInfo as name=value pairs on one line, with a dash for an absent field. GoogleTest
 * finds the function by argument-dependent lookup, so it has to stay in the namespace of ExifInfo.
 */
#pragma once
// Readable ExifInfo values in test failure messages.

#include "RAW/ExifInfo.h"

#include <ostream>

namespace tarvo {

inline void PrintTo(const ExifInfo& info, std::ostream* out)
{
    const auto text = [&](const char* name, const std::optional<QString>& v) {
        *out << name << '=' << (v ? '"' + v->toStdString() + '"' : std::string("-")) << ' ';
    };
    const auto number = [&](const char* name, const auto& v) {
        *out << name << '=';
        if (v)
            *out << *v;
        else
            *out << '-';
        *out << ' ';
    };
    // At the default six digits a capture time would print as 1.68336e+09, hiding the seconds and
    // fractions that differ.
    out->precision(15);
    text("make", info.make);
    text("model", info.model);
    text("lens", info.lens);
    number("iso", info.iso);
    number("fNumber", info.fNumber);
    text("exposure", info.exposureTime);
    text("focal", info.focalLength);
    number("captureTime", info.captureTime);
    number("width", info.pixelWidth);
    number("height", info.pixelHeight);
    number("orientation", info.orientation);
}

} // namespace tarvo
