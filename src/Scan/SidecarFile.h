#pragma once
// Where a photo's XMP sidecar lives and the modification time a sidecar is checked by: shared by
// the export, which writes sidecars, and by identity, which carries them along when a photo moves.

#include <QString>

#include <optional>

namespace tarvo::SidecarFile {

// The sidecar beside a photo: a RAW file's extension is replaced ("DSC_1234.NEF" ->
// "DSC_1234.xmp"), any other file keeps its name and gains ".xmp" ("photo.JPG.xmp").
QString sidecarURL(const QString& photoPath);

// The file's modification time in milliseconds since 1970 (following links); nothing when its
// attributes cannot be read.
std::optional<double> mtimeMsOrNil(const QString& path);

} // namespace tarvo::SidecarFile
