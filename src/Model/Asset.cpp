/*
 * Converts an Asset to and from JSON, hashes it and compares it with the file on disk. Each
 * enumeration has one rawValue spelling, and the reverse lookups search through that same
 * function, so writing and reading agree. toJson leaves out optional fields that are empty, and
 * fromJson accepts them as missing or null. fromJson pulls every key through one Reader, which
 * remembers the first problem, and looks at that error once at the end. The disk check decides
 * whether the cached derivatives of a provisional asset may be used.
 */
#include "Model/Asset.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace tarvo {

QString rawValue(AssetStatus status)
{
    switch (status) {
    case AssetStatus::pending:
        return QStringLiteral("pending");
    case AssetStatus::indexing:
        return QStringLiteral("indexing");
    case AssetStatus::ready:
        return QStringLiteral("ready");
    case AssetStatus::error:
        return QStringLiteral("error");
    }
    // Only a value outside the enumeration gets here; it yields a null string.
    return {};
}

// Compares with rawValue for each listed status, so a new status must also be in allAssetStatuses
// to be readable. Matching is case-sensitive, and unknown text gives an empty result instead of a
// default.
std::optional<AssetStatus> assetStatusFromRaw(const QString& raw)
{
    for (AssetStatus status : allAssetStatuses)
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}

std::optional<Pick> pickFromRaw(std::int64_t raw)
{
    for (Pick pick : allPicks)
        if (rawValue(pick) == raw)
            return pick;
    return std::nullopt;
}

// These capitalised names are the stored JSON form and also what the label tool accepts and
// reports, so changing one affects saved data and assistants alike.
QString rawValue(LabelColor label)
{
    switch (label) {
    case LabelColor::red:
        return QStringLiteral("Red");
    case LabelColor::yellow:
        return QStringLiteral("Yellow");
    case LabelColor::green:
        return QStringLiteral("Green");
    case LabelColor::blue:
        return QStringLiteral("Blue");
    case LabelColor::purple:
        return QStringLiteral("Purple");
    }
    return {};
}

std::optional<LabelColor> labelColorFromRaw(const QString& raw)
{
    for (LabelColor label : allLabelColors)
        if (rawValue(label) == raw)
            return label;
    return std::nullopt;
}

// True only if the path leads to a regular file with the expected size and nearly the same
// modification time. A missing or unreadable path counts as a mismatch, not as an error. stat
// follows symbolic links, so a link is judged by its target.
bool Asset::diskRevisionMatches(const QString& path, const AssetFileRevision& expected)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return false;
    if (static_cast<std::int64_t>(st.st_size) != expected.size)
        return false;
    // Times may differ by less than one millisecond, which absorbs rounding of fractional values:
    // 1000.4 matches 1000.9, but 1000.0 does not match 1001.0.
    const double actual = mtimeMsFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return std::fabs(actual - expected.mtimeMs) < 1.0; // NaN compares false
}

// Only a ready asset qualifies. The order of the second test matters for cost: a non-provisional
// asset is accepted without touching the disk, and just the provisional ones pay for a stat.
bool Asset::trustsCachedDerivatives() const
{
    if (status != AssetStatus::ready)
        return false;
    return !isProvisional || diskRevisionMatches();
}

// Clamps into -1 to 5, with every negative number becoming -1: -7 gives -1, 9 gives 5 and 3 stays
// 3.
std::int64_t Asset::normalizeRating(std::int64_t value)
{
    if (value < 0)
        return -1;
    if (value > 5)
        return 5;
    return value;
}

namespace {

// An empty optional writes no key at all, rather than a null.
template <class T> void putOptional(QJsonObject& object, const char* key, const std::optional<T>& value)
{
    if (!value)
        return;
    // std::int64_t and qint64 can be different types of the same width, and without the cast the
    // choice of QJsonValue constructor may be ambiguous.
    if constexpr (std::is_same_v<T, std::int64_t>)
        object.insert(QLatin1String(key), static_cast<qint64>(*value));
    else
        object.insert(QLatin1String(key), *value);
}

// Reads one key of the keyed form. Required keys must be present and of the right type;
// optional keys may be missing or null.
class Reader {
public:
    // Keeps a reference, not a copy, so the object must outlive the Reader.
    explicit Reader(const QJsonObject& object) : object_(object) {}

    // Empty while all is well. Only the first problem is stored, so later failures do not hide
    // where the trouble began.
    QString error;

    // A null counts as missing. That is an error for a required key only; for an optional one the
    // caller just gets false and leaves the field empty.
    bool present(const char* key, bool required)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            if (required && error.isEmpty())
                error = QStringLiteral("missing key \"%1\"").arg(QLatin1String(key));
            return false;
        }
        return true;
    }
    void wrongType(const char* key)
    {
        if (error.isEmpty())
            error = QStringLiteral("wrong type for key \"%1\"").arg(QLatin1String(key));
    }
    QJsonValue value(const char* key) const { return object_.value(QLatin1String(key)); }

    // An empty result can mean an absent optional key or a failure; only error tells them apart.
    // The number, integer and boolean readers follow the same pattern.
    std::optional<QString> text(const char* key, bool required)
    {
        if (!present(key, required))
            return std::nullopt;
        const QJsonValue v = value(key);
        if (!v.isString()) {
            wrongType(key);
            return std::nullopt;
        }
        return v.toString();
    }
    std::optional<double> number(const char* key, bool required)
    {
        if (!present(key, required))
            return std::nullopt;
        const QJsonValue v = value(key);
        if (!v.isDouble()) {
            wrongType(key);
            return std::nullopt;
        }
        return v.toDouble();
    }
    // JSON numbers arrive as doubles, so whole numbers have to be recognised by value: 3.0 is
    // accepted as 3, while 3.5 is a type error.
    std::optional<std::int64_t> integer(const char* key, bool required)
    {
        const std::optional<double> n = number(key, required);
        if (!n)
            return std::nullopt;
        // The limit lies just below 2^53, about 9.007e15, up to which a double holds every whole
        // number exactly. It also keeps the cast below within range, and NaN fails the first
        // comparison because it differs from itself.
        if (std::trunc(*n) != *n || std::fabs(*n) > 9.0e15) {
            wrongType(key);
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*n);
    }
    std::optional<bool> boolean(const char* key, bool required)
    {
        if (!present(key, required))
            return std::nullopt;
        const QJsonValue v = value(key);
        if (!v.isBool()) {
            wrongType(key);
            return std::nullopt;
        }
        return v.toBool();
    }

private:
    const QJsonObject& object_;
};

} // namespace

// Keys and value types must stay in step with fromJson, which rejects an object lacking a required
// key. The fields inserted directly are the required ones, except for label.
QJsonObject Asset::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("filename"), filename);
    o.insert(QStringLiteral("ext"), ext);
    o.insert(QStringLiteral("size"), static_cast<qint64>(size));
    o.insert(QStringLiteral("mtimeMs"), mtimeMs);
    putOptional(o, "make", make);
    putOptional(o, "model", model);
    putOptional(o, "lens", lens);
    putOptional(o, "iso", iso);
    putOptional(o, "fNumber", fNumber);
    putOptional(o, "exposureTime", exposureTime);
    putOptional(o, "focalLength", focalLength);
    putOptional(o, "captureTime", captureTime);
    putOptional(o, "pixelWidth", pixelWidth);
    putOptional(o, "pixelHeight", pixelHeight);
    putOptional(o, "orientation", orientation);
    o.insert(QStringLiteral("status"), rawValue(status));
    putOptional(o, "error", error);
    o.insert(QStringLiteral("rating"), static_cast<qint64>(rating));
    // Written by hand because the label is stored by its name, which putOptional would not
    // convert.
    if (label)
        o.insert(QStringLiteral("label"), rawValue(*label));
    o.insert(QStringLiteral("pick"), static_cast<qint64>(rawValue(pick)));
    putOptional(o, "focusScore", focusScore);
    putOptional(o, "regionScore", regionScore);
    o.insert(QStringLiteral("blurry"), blurry);
    putOptional(o, "phash", phash);
    putOptional(o, "group", group);
    putOptional(o, "hasPreview", hasPreview);
    putOptional(o, "hasThumb", hasThumb);
    putOptional(o, "hasGrid", hasGrid);
    o.insert(QStringLiteral("isProvisional"), isProvisional);
    return o;
}

// Reads every field even after a failure. The value_or defaults merely fill the gaps until the
// error check at the end, where such a half-filled asset is discarded, so they never reach the
// caller.
std::expected<Asset, QString> Asset::fromJson(const QJsonObject& object)
{
    Reader r(object);
    Asset a;
    a.id = r.text("id", true).value_or(QString());
    a.url = r.text("url", true).value_or(QString());
    a.filename = r.text("filename", true).value_or(QString());
    a.ext = r.text("ext", true).value_or(QString());
    a.size = r.integer("size", true).value_or(0);
    a.mtimeMs = r.number("mtimeMs", true).value_or(0);
    a.make = r.text("make", false);
    a.model = r.text("model", false);
    a.lens = r.text("lens", false);
    a.iso = r.integer("iso", false);
    a.fNumber = r.number("fNumber", false);
    a.exposureTime = r.text("exposureTime", false);
    a.focalLength = r.text("focalLength", false);
    a.captureTime = r.number("captureTime", false);
    a.pixelWidth = r.integer("pixelWidth", false);
    a.pixelHeight = r.integer("pixelHeight", false);
    a.orientation = r.integer("orientation", false);
    // An absent or mistyped status has already set the error in the Reader; this branch adds the
    // case of a proper string that names no known status.
    if (const auto raw = r.text("status", true)) {
        if (const auto status = assetStatusFromRaw(*raw))
            a.status = *status;
        else if (r.error.isEmpty())
            r.error = QStringLiteral("unknown status \"%1\"").arg(*raw);
    }
    a.error = r.text("error", false);
    a.rating = r.integer("rating", true).value_or(0);
    // The label may be absent, but a name that is present has to be known. Unknown text fails the
    // whole object instead of silently dropping the label.
    if (const auto raw = r.text("label", false)) {
        a.label = labelColorFromRaw(*raw);
        if (!a.label && r.error.isEmpty())
            r.error = QStringLiteral("unknown label \"%1\"").arg(*raw);
    }
    if (const auto raw = r.integer("pick", true)) {
        if (const auto pick = pickFromRaw(*raw))
            a.pick = *pick;
        else if (r.error.isEmpty())
            r.error = QStringLiteral("unknown pick %1").arg(*raw);
    }
    a.focusScore = r.number("focusScore", false);
    a.regionScore = r.number("regionScore", false);
    a.blurry = r.boolean("blurry", true).value_or(false);
    a.phash = r.text("phash", false);
    a.group = r.text("group", false);
    a.hasPreview = r.boolean("hasPreview", false);
    a.hasThumb = r.boolean("hasThumb", false);
    a.hasGrid = r.boolean("hasGrid", false);
    a.isProvisional = r.boolean("isProvisional", true).value_or(false);
    // The caller receives either a complete asset or the first error text, never both.
    if (!r.error.isEmpty())
        return std::unexpected(r.error);
    return a;
}

// The time is hashed exactly, without the one-millisecond tolerance of diskRevisionMatches, so
// revisions a fraction apart are distinct keys.
size_t qHash(const AssetFileRevision& revision, size_t seed) noexcept
{
    return qHashMulti(seed, revision.id, revision.size, revision.mtimeMs);
}

namespace {
// The leading 0 or 1 records whether a value is there, so an empty field and one holding zero feed
// different input to the hash. Enumerations are hashed as their integer value.
template <class T> size_t hashOptional(size_t seed, const std::optional<T>& value)
{
    if (!value)
        return qHashMulti(seed, 0);
    if constexpr (std::is_enum_v<T>)
        return qHashMulti(seed, 1, static_cast<int>(*value));
    else
        return qHashMulti(seed, 1, *value);
}
} // namespace

// Each step takes the previous hash as its seed, so position counts: the same text in make and in
// model contributes differently. Assets that compare equal must hash equal, so a field that
// equality ignores must not be added here.
size_t qHash(const Asset& a, size_t seed) noexcept
{
    size_t h = qHashMulti(seed, a.id, a.url, a.filename, a.ext, a.size, a.mtimeMs);
    h = hashOptional(h, a.make);
    h = hashOptional(h, a.model);
    h = hashOptional(h, a.lens);
    h = hashOptional(h, a.iso);
    h = hashOptional(h, a.fNumber);
    h = hashOptional(h, a.exposureTime);
    h = hashOptional(h, a.focalLength);
    h = hashOptional(h, a.captureTime);
    h = hashOptional(h, a.pixelWidth);
    h = hashOptional(h, a.pixelHeight);
    h = hashOptional(h, a.orientation);
    h = qHashMulti(h, static_cast<int>(a.status));
    h = hashOptional(h, a.error);
    h = qHashMulti(h, a.rating);
    h = hashOptional(h, a.label);
    h = qHashMulti(h, static_cast<int>(a.pick));
    h = hashOptional(h, a.focusScore);
    h = hashOptional(h, a.regionScore);
    h = qHashMulti(h, a.blurry);
    h = hashOptional(h, a.phash);
    h = hashOptional(h, a.group);
    h = hashOptional(h, a.hasPreview);
    h = hashOptional(h, a.hasThumb);
    h = hashOptional(h, a.hasGrid);
    return qHashMulti(h, a.isProvisional);
}

} // namespace tarvo
