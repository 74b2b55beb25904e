#pragma once
// How the visible photos are ordered: a sort key and a direction.

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <array>
#include <expected>
#include <optional>

namespace tarvo {

// Stored as text; the assistant tools report it, so the stored values are an external format.
enum class SortKey { capture, filename, rating, sharpness };
inline constexpr std::array allSortKeys{SortKey::capture, SortKey::filename, SortKey::rating,
                                        SortKey::sharpness};
QString rawValue(SortKey key);
std::optional<SortKey> sortKeyFromRaw(const QString& raw);

// The direction a newly chosen key starts in: oldest and A first, best first.
constexpr bool defaultAscending(SortKey key)
{
    return key == SortKey::capture || key == SortKey::filename;
}

struct SortSpec {
    SortKey key = SortKey::capture;
    bool ascending = true;

    static SortSpec defaultFor(SortKey key) { return {key, defaultAscending(key)}; }

    bool operator==(const SortSpec&) const = default;

    // Keyed coded form {"key": stored text, "ascending": bool}; both keys are required.
    QJsonObject toJson() const;
    static std::expected<SortSpec, QString> fromJson(const QJsonObject& object);
};

inline size_t qHash(const SortSpec& spec, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(spec.key), spec.ascending);
}

} // namespace tarvo

template <> struct std::hash<tarvo::SortSpec> {
    size_t operator()(const tarvo::SortSpec& s) const noexcept { return tarvo::qHash(s); }
};
