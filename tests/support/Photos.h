#pragma once
// The photo records tests feed the catalogue, the state and the views.

#include "Model/Asset.h"
#include "Store/IdentityTypes.h"

#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::test {

// What a test's photo has beyond its folder and name; what is left out takes the usual value.
struct PhotoSpec {
    // Identified by its path unless given.
    std::optional<QString> id{};
    // The name's extension, lower case, unless given (whatever the name says).
    std::optional<QString> ext{};
    std::int64_t size = 100;
    // November 2023.
    double mtimeMs = 1'700'000'000'000.0;
    AssetStatus status = AssetStatus::pending;
};

// A photo of `folder` named `name`: pending, `size` bytes, last modified in November 2023 unless
// the spec says otherwise.
inline Asset photo(const QString& folder, const QString& name, const PhotoSpec& spec)
{
    Asset asset;
    asset.url = folder + u'/' + name;
    asset.id = spec.id.value_or(IdentityCatalogID::pathIdentifier(asset.url));
    asset.filename = name;
    const QString suffix = QFileInfo(name).suffix().toLower();
    asset.ext = spec.ext.value_or(suffix.isEmpty() ? QString() : u'.' + suffix);
    asset.size = spec.size;
    asset.mtimeMs = spec.mtimeMs;
    asset.status = spec.status;
    return asset;
}

inline Asset photo(const QString& folder, const QString& name)
{
    return photo(folder, name, PhotoSpec{});
}

// The photo at `path`, a file in a folder: the same photo as photo(folder, name, spec).
inline Asset photoAt(const QString& path, const PhotoSpec& spec = {})
{
    return photo(path.section(u'/', 0, -2), path.section(u'/', -1), spec);
}

} // namespace tarvo::test
