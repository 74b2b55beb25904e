#pragma once
// Shared pieces of the indexer tests: one derivative root per test process, photo files made at
// run time, and catalogue rows for them.

#include "Model/Asset.h"
#include "Store/Database.h"

#include <QImage>
#include <QString>

#include <memory>

namespace tarvo::test {

// The process's derivative root (configured once, inside the test's own HOME).
QString derivativeRoot();

// A catalogue in memory with the size accounting recording into it.
std::shared_ptr<Database> memoryCatalogue();

// A scanned, pending record for the file at `path` (identifier: SHA-1 of the path).
Asset pendingAsset(const QString& path);

// Writes a DNG-style file with an embedded JPEG preview of `previewSize`, EXIF orientation and a
// capture time of 2024-05-17 10:20:30 UTC.
bool writeDng(const QString& path, QSize previewSize, int orientation = 1);

// Size of the JPEG at `path` and the first luminance quantiser of its DQT (quality check), or
// an invalid size when it is not a JPEG.
struct JpegFacts {
    QSize size;
    int firstLumaQuantiser = -1;
    bool hasExif = false;
};
JpegFacts jpegFacts(const QString& path);

} // namespace tarvo::test
