#pragma once
// Fixture shoots for the copy and export-run tests, made at run time.

#include "Model/Asset.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo::test {

// A photo record for the file at `path` (the file itself is made by writePhoto).
Asset photo(const QString& path, std::int64_t rating = 0, Pick pick = Pick::none,
            std::optional<LabelColor> label = std::nullopt);

// Writes `size` bytes of a pattern derived from `seed` to `path`, creating its folders.
bool writePhoto(const QString& path, qint64 size = 4096, int seed = 1);

// SHA-256 of the file's bytes; empty when it cannot be read.
QByteArray sha256(const QString& path);

// The names in a folder, hidden ones included, sorted; empty when it cannot be listed.
QStringList folderNames(const QString& path);

// A minimal sidecar another program might have written, with the given rating.
QByteArray foreignSidecar(int rating);

} // namespace tarvo::test
