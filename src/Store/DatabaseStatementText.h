#pragma once
// Pieces of statement text the catalogue's source files share: the asset column list the row
// reader expects, and IN lists of at most 900 numbered parameters.

#include "Store/Database.h"

#include <QByteArray>

#include <algorithm>

namespace tarvo::DatabaseStatementText {

// The 30 asset columns in the order Database::readAsset decodes them.
inline constexpr char assetColumnList[] =
    "id, path, filename, ext, size, mtimeMs, make, model, lens, iso, fNumber, exposureTime, focalLength, "
    "captureTime, pixelWidth, pixelHeight, orientation, status, error, rating, label, pick, focus_score, "
    "region_score, blurry, phash, grp, has_preview, has_thumb, has_grid";

// "?,?,...,?" with `count` parameters.
inline QByteArray placeholders(qsizetype count)
{
    QByteArray out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += '?';
    }
    return out;
}

// Runs `perSlice(first, count)` over consecutive slices of at most 900 items.
template <class F> void forEachSlice(qsizetype total, F&& perSlice)
{
    for (qsizetype first = 0; first < total; first += Database::maxParametersPerStatement)
        perSlice(first, std::min(Database::maxParametersPerStatement, total - first));
}

} // namespace tarvo::DatabaseStatementText
