#pragma once
// Capture metadata of image 0 of a camera file, as the indexer stores it in the catalogue.

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// Every field is optional: absent means the file did not say or the value could not be read.
struct ExifInfo {
    std::optional<QString> make;
    std::optional<QString> model;
    std::optional<QString> lens;
    std::optional<std::int64_t> iso;
    std::optional<double> fNumber;          // 5.6
    std::optional<QString> exposureTime;    // "1/250", "2s"
    std::optional<QString> focalLength;     // "50 mm"
    std::optional<double> captureTime;      // seconds since 1970-01-01 00:00 UTC
    std::optional<std::int64_t> pixelWidth; // of image 0, before orientation
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation; // EXIF/TIFF code 1 to 8 as stored, not interpreted

    bool operator==(const ExifInfo&) const = default;
};

} // namespace tarvo
