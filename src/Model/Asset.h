#pragma once
// The record of one photo file and the values its decisions and indexing state take.

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace tarvo {

// Indexing state, stored as text.
enum class AssetStatus { pending, indexing, ready, error };
inline constexpr std::array allAssetStatuses{AssetStatus::pending, AssetStatus::indexing, AssetStatus::ready,
                                             AssetStatus::error};
QString rawValue(AssetStatus status);
std::optional<AssetStatus> assetStatusFromRaw(const QString& raw);

// Pick flag, stored as an integer.
enum class Pick { reject = -1, none = 0, pick = 1 };
inline constexpr std::array allPicks{Pick::reject, Pick::none, Pick::pick};
inline constexpr std::int64_t rawValue(Pick pick)
{
    return static_cast<std::int64_t>(pick);
}
std::optional<Pick> pickFromRaw(std::int64_t raw);

// Colour label, stored as a capitalised word.
enum class LabelColor { red, yellow, green, blue, purple };
inline constexpr std::array allLabelColors{LabelColor::red, LabelColor::yellow, LabelColor::green,
                                           LabelColor::blue, LabelColor::purple};
QString rawValue(LabelColor label);
std::optional<LabelColor> labelColorFromRaw(const QString& raw);

// One state of one file: derived work carries it so results for an older state can be dropped.
// Equality is exact, the modification time included.
struct AssetFileRevision {
    QString id;
    std::int64_t size = 0;
    double mtimeMs = 0;

    bool operator==(const AssetFileRevision&) const = default;
};

struct Asset {
    QString id;
    QString url; // absolute file-system path of the photo file
    QString filename;
    QString ext; // lower case with the leading full stop, ".nef"
    std::int64_t size = 0;
    double mtimeMs = 0; // (seconds + nanoseconds / 1e9) * 1000
    std::optional<QString> make;
    std::optional<QString> model;
    std::optional<QString> lens;
    std::optional<std::int64_t> iso;
    std::optional<double> fNumber;
    std::optional<QString> exposureTime;
    std::optional<QString> focalLength;
    std::optional<double> captureTime; // seconds since 1970-01-01 00:00 UTC
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation;
    AssetStatus status = AssetStatus::pending;
    std::optional<QString> error;
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    Pick pick = Pick::none;
    std::optional<double> focusScore;
    std::optional<double> regionScore;
    bool blurry = false;
    std::optional<QString> phash;
    std::optional<QString> group;
    std::optional<bool> hasPreview;
    std::optional<bool> hasThumb;
    std::optional<bool> hasGrid;
    bool isProvisional = false; // memory only: shown without the current scan finding its file (before
                                // the scan, or kept by it while the file is missing)

    // Field-by-field; a NaN score never equals itself.
    bool operator==(const Asset&) const = default;

    AssetFileRevision fileRevision() const { return {id, size, mtimeMs}; }

    // True when the file at `path` is a regular file of the expected size whose modification
    // time differs from the expected one by strictly less than 1 ms. Follows symbolic links.
    static bool diskRevisionMatches(const QString& path, const AssetFileRevision& expected);
    bool diskRevisionMatches() const { return diskRevisionMatches(url, fileRevision()); }

    // Ready, and either confirmed by the current scan or still matching the file on disk.
    bool trustsCachedDerivatives() const;

    bool isAnalysed() const { return phash.has_value(); }

    // Negative values become -1, values above 5 become 5.
    static std::int64_t normalizeRating(std::int64_t value);

    // Keyed coded form: keys are the field names; optional fields only when present.
    // `url` codes as its path, `captureTime` as seconds since 1970.
    QJsonObject toJson() const;
    static std::expected<Asset, QString> fromJson(const QJsonObject& object);
};

// Asks the processor for an allocated text's use count (and its first characters), which a copy
// raises. Texts lie scattered over memory, so a loop that copies many calls this a few steps
// ahead of each copy instead of waiting on every text in turn.
inline void prefetchForCopy(const QString& text)
{
    // Reading the pointer changes nothing; the accessor is merely not marked const.
    if (const void* header = const_cast<QString&>(text).data_ptr().d_ptr())
        __builtin_prefetch(header, 1);
}

// The same for every allocated text of a photo record.
inline void prefetchTextsForCopy(const Asset& asset)
{
    const auto fetch = [](const QString& text) { prefetchForCopy(text); };
    const auto fetchIfAny = [](const std::optional<QString>& text) {
        if (text)
            prefetchForCopy(*text);
    };
    fetch(asset.id);
    fetch(asset.url);
    fetch(asset.filename);
    fetch(asset.ext);
    fetchIfAny(asset.make);
    fetchIfAny(asset.model);
    fetchIfAny(asset.lens);
    fetchIfAny(asset.exposureTime);
    fetchIfAny(asset.focalLength);
    fetchIfAny(asset.error);
    fetchIfAny(asset.phash);
    fetchIfAny(asset.group);
}

// Modification time in milliseconds from a stat result's seconds and nanoseconds.
inline double mtimeMsFrom(std::int64_t seconds, std::int64_t nanoseconds)
{
    return (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) * 1000.0;
}

size_t qHash(const AssetFileRevision& revision, size_t seed = 0) noexcept;
size_t qHash(const Asset& asset, size_t seed = 0) noexcept;

} // namespace tarvo

template <> struct std::hash<tarvo::AssetFileRevision> {
    size_t operator()(const tarvo::AssetFileRevision& r) const noexcept { return tarvo::qHash(r); }
};

// Every field is a value that may be moved in memory as bytes, so lists of photos grow, insert and
// remove by moving memory instead of moving the records one field at a time.
Q_DECLARE_TYPEINFO(tarvo::Asset, Q_RELOCATABLE_TYPE);
