#pragma once
// A whole shoot of DNG-style files for benchmarks and tests: full-size JPEG previews (a few
// textures taken in turn, each file with its own capture time) beside a small CFA image, named
// DSC_0000.dng onwards.

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>

namespace tarvo::test {

struct DngShootSpec {
    int count = 200;
    QSize size{6000, 4000};                // of the preview
    std::int64_t previewBytes = 3'000'000; // the quality is lowered until a preview fits
    int textures = 6;
};

// About the bytes one file of the shoot takes on disk.
std::int64_t dngShootFileBytes(const DngShootSpec& spec);

// Writes the files into `folder` (which must exist); the paths, or what went wrong.
std::expected<QStringList, QString> writeDngShoot(const QString& folder, const DngShootSpec& spec);

} // namespace tarvo::test
