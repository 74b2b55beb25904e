#pragma once
// Reads EXIF, TIFF, DNG and XMP facts through Exiv2 into the nested maps of a property map
// ({Exif}, {TIFF}, {DNG}, {ExifAux}). The top level (pixel size, orientation) is left to the
// decoder, which knows the stored image best.

#include "Platform/ImageIO/ImageProperties.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo::imageio {

struct ExifProperties {
    PropertyMap dictionaries; // only the nested maps that have at least one entry
    QByteArray iccProfile;    // embedded colour profile, empty when none
};

// Nothing when Exiv2 cannot read the file (unknown format, damaged structure).
std::optional<ExifProperties> readExifProperties(const QString& path);
std::optional<ExifProperties> readExifProperties(const QByteArray& fileBytes);
// From a bare TIFF-structured EXIF block ("II*\0..." or "MM\0*..."), as HEIF files carry it.
std::optional<ExifProperties> readExifBlock(const QByteArray& tiffBlock);

// Puts `value` under `name` in the nested map `dictionary` of `properties`, creating the map.
void setNested(PropertyMap& properties, const QString& dictionary, const QString& name,
               const QVariant& value);
bool hasNested(const PropertyMap& properties, const QString& dictionary, const QString& name);

} // namespace tarvo::imageio
