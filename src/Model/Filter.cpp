/*
 * Turns a filter into a yes or no for one photo, and converts filters to and from JSON and to hash
 * values. A photo is first tested against the quick bucket and then against the remaining
 * conditions, and the first one that fails ends the test. Reading JSON starts from a default
 * filter and overwrites the keys that are present, so an error discards the partly filled result.
 * Nothing here keeps state between calls.
 */
#include "Model/Filter.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

namespace tarvo {

QString rawValue(FilterBucket bucket)
{
    switch (bucket) {
    case FilterBucket::all:
        return QStringLiteral("all");
    case FilterBucket::picks:
        return QStringLiteral("picks");
    case FilterBucket::rejects:
        return QStringLiteral("rejects");
    case FilterBucket::blurry:
        return QStringLiteral("blurry");
    case FilterBucket::unrated:
        return QStringLiteral("unrated");
    }
    return {};
}

// Searches by encoding each listed bucket, so both directions share one spelling table. The match
// is exact and case-sensitive: "Picks" finds nothing. A new bucket must also join
// allFilterBuckets, or its text could be written but not read back.
std::optional<FilterBucket> filterBucketFromRaw(const QString& raw)
{
    for (FilterBucket bucket : allFilterBuckets)
        if (rawValue(bucket) == raw)
            return bucket;
    return std::nullopt;
}

bool bucketContains(FilterBucket bucket, const Asset& asset, double blurThreshold)
{
    switch (bucket) {
    case FilterBucket::all:
        return true;
    case FilterBucket::picks:
        return asset.pick == Pick::pick;
    case FilterBucket::rejects:
        return asset.pick == Pick::reject;
    case FilterBucket::blurry:
        // A score overrides the flag, and the bound is strict: with a threshold of 30, a score of
        // 29.9 is blurry and 30 is not.
        return asset.focusScore ? *asset.focusScore < blurThreshold : asset.blurry;
    case FilterBucket::unrated:
        // Stricter than unratedOnly, which looks at the rating alone: a pick flag or a label also
        // takes a photo out of this bucket.
        return asset.rating == 0 && asset.pick == Pick::none && !asset.label;
    }
    return false;
}

Filter::Filter(std::int64_t minStars, bool unratedOnly, QList<LabelColor> labels, std::optional<Pick> pick,
               FilterBucket bucket)
    : minStars(unratedOnly ? 0 : minStars), unratedOnly(unratedOnly), labels(std::move(labels)), pick(pick),
      bucket(bucket)
{
}

bool Filter::passes(const Asset& asset, double blurThreshold) const
{
    if (!bucketContains(bucket, asset, blurThreshold))
        return false;
    if (unratedOnly) {
        if (asset.rating != 0)
            return false;
    } else if (minStars >= 1 && asset.rating < minStars) {
        return false;
    }
    // An unlabelled photo fails as soon as any label is asked for; testing that first keeps the
    // dereference valid.
    if (!labels.isEmpty() && (!asset.label || !labels.contains(*asset.label)))
        return false;
    // A filter holding Pick::none still sets a condition, admitting just unflagged photos; an
    // empty optional admits every flag.
    if (pick && asset.pick != *pick)
        return false;
    return true;
}

QJsonObject Filter::toJson() const
{
    QJsonArray labelTexts;
    for (LabelColor label : labels)
        labelTexts.append(rawValue(label));
    QJsonObject o{{QStringLiteral("minStars"), static_cast<qint64>(minStars)},
                  {QStringLiteral("unratedOnly"), unratedOnly},
                  {QStringLiteral("labels"), labelTexts},
                  {QStringLiteral("bucket"), rawValue(bucket)}};
    if (pick)
        o.insert(QStringLiteral("pick"), static_cast<qint64>(rawValue(*pick)));
    return o;
}

namespace {

// A missing key reads as undefined, so it and an explicit null both leave the default in place.
bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// JSON numbers are doubles; an integer key accepts only whole values that a double holds exactly.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // NaN fails the first test because it is unequal to itself, and infinity fails the second. The
    // limit lies just below 2^53, so the cast cannot overflow; 3.0 gives 3, while 3.5 is refused.
    if (std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

QString wrongType(const char* key)
{
    return QStringLiteral("wrong type for key \"%1\"").arg(QLatin1String(key));
}

} // namespace

std::expected<Filter, QString> Filter::fromJson(const QJsonObject& object)
{
    Filter f;

    const QJsonValue unrated = object.value(QLatin1String("unratedOnly"));
    if (!absent(unrated)) {
        if (!unrated.isBool())
            return std::unexpected(wrongType("unratedOnly"));
        f.unratedOnly = unrated.toBool();
    }

    // With unratedOnly set the star bound is meaningless, so it is not even looked at.
    if (!f.unratedOnly) {
        const QJsonValue stars = object.value(QLatin1String("minStars"));
        if (!absent(stars)) {
            const std::optional<std::int64_t> n = wholeNumber(stars);
            if (!n)
                return std::unexpected(wrongType("minStars"));
            f.minStars = *n;
        }
    }

    const QJsonValue labels = object.value(QLatin1String("labels"));
    if (!absent(labels)) {
        if (!labels.isArray())
            return std::unexpected(wrongType("labels"));
        for (const QJsonValue& element : labels.toArray()) {
            if (!element.isString())
                return std::unexpected(wrongType("labels"));
            const std::optional<LabelColor> label = labelColorFromRaw(element.toString());
            if (!label)
                return std::unexpected(QStringLiteral("unknown label \"%1\"").arg(element.toString()));
            f.labels.append(*label);
        }
    }

    const QJsonValue pick = object.value(QLatin1String("pick"));
    if (!absent(pick)) {
        const std::optional<std::int64_t> n = wholeNumber(pick);
        if (!n)
            return std::unexpected(wrongType("pick"));
        f.pick = pickFromRaw(*n);
        // An unrecognised number, such as 2, comes back empty, which would otherwise pass for "no
        // pick condition".
        if (!f.pick)
            return std::unexpected(QStringLiteral("unknown pick %1").arg(*n));
    }

    const QJsonValue bucket = object.value(QLatin1String("bucket"));
    if (!absent(bucket)) {
        if (!bucket.isString())
            return std::unexpected(wrongType("bucket"));
        const std::optional<FilterBucket> b = filterBucketFromRaw(bucket.toString());
        if (!b)
            return std::unexpected(QStringLiteral("unknown bucket \"%1\"").arg(bucket.toString()));
        f.bucket = *b;
    }
    return f;
}

size_t qHash(const Filter& f, size_t seed) noexcept
{
    size_t h = qHashMulti(seed, f.minStars, f.unratedOnly, static_cast<int>(f.bucket));
    // Chained in list order, because equality also depends on that order.
    for (LabelColor label : f.labels)
        h = qHashMulti(h, static_cast<int>(label));
    h = qHashMulti(h, f.labels.size());
    // The leading 1 or 0 keeps a set Pick::none, whose value is 0, distinct from no pick at all.
    return f.pick ? qHashMulti(h, 1, static_cast<int>(*f.pick)) : qHashMulti(h, 0);
}

} // namespace tarvo
