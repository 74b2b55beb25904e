#pragma once
// The property map of one image: what the decoders and Exiv2 know about image 0 of a file,
// copied into plain Qt values so that reading metadata stays a pure function of a map.
//
// Values are, in practice, integers (qint64), doubles, strings, lists (QVariantList) or nested
// maps (QVariantMap). The keys below are the only ones the decoders fill.

#include <QString>
#include <QVariantMap>

namespace tarvo::imageio {

using PropertyMap = QVariantMap;

namespace key {

// Top level.
inline const QString pixelWidth = QStringLiteral("PixelWidth");
inline const QString pixelHeight = QStringLiteral("PixelHeight");
inline const QString orientation = QStringLiteral("Orientation"); // EXIF/TIFF code 1 to 8

// Nested maps at the top level.
inline const QString exifDictionary = QStringLiteral("{Exif}");
inline const QString tiffDictionary = QStringLiteral("{TIFF}");
inline const QString dngDictionary = QStringLiteral("{DNG}");
inline const QString exifAuxDictionary = QStringLiteral("{ExifAux}");

namespace exif {
inline const QString pixelXDimension = QStringLiteral("PixelXDimension");
inline const QString pixelYDimension = QStringLiteral("PixelYDimension");
inline const QString isoSpeedRatings = QStringLiteral("ISOSpeedRatings"); // a list
inline const QString fNumber = QStringLiteral("FNumber");
inline const QString apertureValue = QStringLiteral("ApertureValue"); // APEX
inline const QString exposureTime = QStringLiteral("ExposureTime");   // seconds
inline const QString focalLength = QStringLiteral("FocalLength");     // millimetres
inline const QString lensModel = QStringLiteral("LensModel");
inline const QString dateTimeOriginal = QStringLiteral("DateTimeOriginal");
inline const QString dateTimeDigitized = QStringLiteral("DateTimeDigitized");
inline const QString subsecTimeOriginal = QStringLiteral("SubsecTimeOriginal");
inline const QString offsetTimeOriginal = QStringLiteral("OffsetTimeOriginal");
} // namespace exif

namespace tiff {
inline const QString make = QStringLiteral("Make");
inline const QString model = QStringLiteral("Model");
inline const QString orientation = QStringLiteral("Orientation");
inline const QString dateTime = QStringLiteral("DateTime");
} // namespace tiff

namespace dng {
inline const QString uniqueCameraModel = QStringLiteral("UniqueCameraModel");
} // namespace dng

// Maker-note and XMP "aux" facts about the lens and body.
namespace exifAux {
inline const QString lensModel = QStringLiteral("LensModel");
} // namespace exifAux

} // namespace key
} // namespace tarvo::imageio
