#pragma once
// The decoder-backed sources, one per family of formats; openImageSource picks among them.

#include "Platform/ImageIO/ImageSource.h"

#include <QByteArray>

namespace tarvo::imageio {

using SourceResult = std::expected<std::unique_ptr<ImageSource>, ImageIOError>;

// `bytes` is the whole file.
std::unique_ptr<ImageSource> openJpegSource(const QString& path, QByteArray bytes);
// Camera RAW through LibRaw; Code::unsupported when LibRaw does not recognise the file.
SourceResult openRawSource(const QString& path);
SourceResult openHeifSource(const QString& path);
// PNG, TIFF and the other formats Qt's image plugins read; Code::unsupported when none does.
SourceResult openQtSource(const QString& path);

// The EXIF/TIFF orientation code as a top-level property when `value` holds one (1 to 8).
void setTopLevelOrientation(PropertyMap& properties, const QVariant& value);

} // namespace tarvo::imageio
