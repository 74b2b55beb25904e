// Capture metadata from a property map: value conversions, display texts and capture dates.
// Pure functions of their inputs (the machine's time zone aside).

#include "RAW/PreviewProvider.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariantList>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tarvo::PreviewProvider {

namespace key = imageio::key;

namespace {

// A Bool counts as an integer, so intValue and doubleValue read true as 1 and false as 0.
// numberText has to test for Bool before calling this, because toString would give "true".
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isDouble(const QVariant& value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

bool isString(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Spaces and tabs only: a line break inside a number field is not blank.
QString trimSpacesAndTabs(const QString& text)
{
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Optional sign, then one or more ASCII digits and nothing else, without overflow.
std::optional<std::int64_t> parseInteger(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Accumulate toward the sign so that the most negative value is reachable.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value)))
            return std::nullopt;
    }
    return value;
}

// One complete floating-point number as the C library reads it in the "C" locale.
std::optional<double> parseDouble(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    // strtod skips leading white space, so "\n5" would otherwise pass the full-length test below.
    // Going through unsigned char keeps UTF-8 bytes of 0x80 and above from comparing as negative,
    // and so as below 0x20.
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    if (first <= 0x20 || first == 0x7f)
        return std::nullopt;
    // Created on the first call, shared by later calls from any thread and never freed. A fixed
    // locale keeps the point as decimal separator even where the process locale uses a comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // The whole text has to be consumed, so "1.5x" gives nothing rather than 1.5. strtod also
    // accepts "inf" and "nan" and returns infinity on overflow, so a value returned from here need
    // not be finite.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> intValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Unsigned 64-bit values are range-checked first, because the general integer branch below
    // would turn one above the signed maximum into a negative number.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong u = value.toULongLong();
        if (u > qulonglong(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (isInteger(value))
        return value.toLongLong();
    if (isDouble(value)) {
        // Drops the fraction toward zero: 5.9 becomes 5 and -5.9 becomes -5. The range test has to
        // come before the cast, since casting an out-of-range double to an integer is undefined
        // behaviour.
        const double d = std::trunc(value.toDouble());
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    // Text has to be a whole integer: " 400 " gives 400, but "400.0" gives nothing, although the
    // double 400.0 is accepted above.
    if (isString(value))
        return parseInteger(trimSpacesAndTabs(value.toString()));
    return std::nullopt;
}

std::optional<double> doubleValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (isInteger(value) || isDouble(value))
        return value.toDouble();
    if (isString(value))
        return parseDouble(trimSpacesAndTabs(value.toString()));
    return std::nullopt;
}

// The value may be a list of speeds or a single one. From a list only the first item counts, so
// {400, 800} gives 400, and an unreadable first item is not replaced by the second.
std::optional<std::int64_t> isoValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (list.isEmpty())
            return std::nullopt;
        return intValue(list.first());
    }
    return intValue(value);
}

// A number's own text: integers in decimal, doubles in their shortest exact form.
std::optional<QString> numberText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isInteger(value) || isDouble(value))
        return value.toString();
    return std::nullopt;
}

// Blank text counts as absent, which lets lensModel and parse fall through to their next source.
// QString::trimmed removes line breaks as well, unlike trimSpacesAndTabs.
std::optional<QString> trimmedString(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    std::optional<QString> text;
    if (isString(value))
        text = value.toString();
    else
        text = numberText(value);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> lensModel(const QVariantMap& exif, const QVariantMap& aux)
{
    if (auto lens = trimmedString(exif.value(key::exif::lensModel)))
        return lens;
    // The maker-note/XMP lens lives under the same plain name "LensModel" in the aux map.
    return trimmedString(aux.value(key::exifAux::lensModel));
}

std::optional<double> subsecFraction(const QString& text)
{
    QString digits;
    for (const QChar c : text)
        if (c.isNumber())
            digits.append(c);
    if (digits.isEmpty())
        return std::nullopt;
    const std::optional<double> number = parseDouble(digits);
    if (!number)
        return std::nullopt;
    // The divisor comes from the count of digits, so leading zeros keep their weight: "045" is 45
    // / 10^3 = 0.045, while "45" is 45 / 10^2 = 0.45.
    return *number / std::pow(10.0, static_cast<double>(digits.size()));
}

// Offset from UTC in seconds, from "Z", "+02:00", "-05:30", "+5"; nothing for anything else,
// for overflow, or beyond 18 hours either way.
std::optional<std::int64_t> timeZoneOffset(const QString& offset)
{
    const QString text = trimSpacesAndTabs(offset);
    if (text == u"Z")
        return 0;
    if (text.isEmpty() || (text[0] != u'+' && text[0] != u'-'))
        return std::nullopt;
    // The sign is kept apart from the hours so that "-00:30" stays negative: -1 * (0 + 1800) =
    // -1800. Read as part of the hours, a minus before 00 would be lost.
    const std::int64_t sign = text[0] == u'+' ? 1 : -1;
    const QStringList pieces = text.mid(1).split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const std::optional<std::int64_t> hours = parseInteger(pieces[0]);
    if (!hours)
        return std::nullopt;
    std::int64_t minutes = 0;
    // Missing or unreadable minutes count as 0, so "+5" and "+05:xx" both give 18000 seconds.
    if (pieces.size() > 1)
        minutes = parseInteger(pieces[1]).value_or(0);
    std::int64_t seconds = 0;
    std::int64_t hourSeconds = 0;
    std::int64_t minuteSeconds = 0;
    // The pieces can be any 64-bit number, so each product and sum is checked for overflow before
    // the limit is tested. "-05:30" gives 18000 + 1800 = 19800, then -19800.
    if (__builtin_mul_overflow(*hours, 3600, &hourSeconds) ||
        __builtin_mul_overflow(minutes, 60, &minuteSeconds) ||
        __builtin_add_overflow(hourSeconds, minuteSeconds, &seconds) ||
        __builtin_mul_overflow(sign, seconds, &seconds))
        return std::nullopt;
    constexpr std::int64_t limit = 18 * 3600;
    if (seconds > limit || seconds < -limit)
        return std::nullopt;
    return seconds;
}

// "yyyy:MM:dd HH:mm:ss", every field exactly that many ASCII digits and a real calendar moment.
std::optional<std::pair<QDate, QTime>> parseWallClock(const QString& text)
{
    static constexpr char pattern[] = "dddd:dd:dd dd:dd:dd";
    constexpr qsizetype length = sizeof(pattern) - 1;
    if (text.size() != length)
        return std::nullopt;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text[i].unicode();
        if (pattern[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(pattern[i]))
            return std::nullopt;
    }
    const auto field = [&](qsizetype from, qsizetype count) { return text.mid(from, count).toInt(); };
    const QDate date(field(0, 4), field(5, 2), field(8, 2));
    const QTime time(field(11, 2), field(14, 2), field(17, 2));
    // Digits in the right places may still form no real moment: "2023:02:30 10:00:00" and an
    // all-zero date end here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::pair{date, time};
}

} // namespace

// Below one second the text is a rounded reciprocal: 0.004 gives 1 / 0.004 = 250 and so "1/250",
// 0.3 gives 3.33 and so "1/3".
std::optional<QString> exposureString(const QVariant& value)
{
    const std::optional<double> v = doubleValue(value);
    if (!v || !std::isfinite(*v) || *v <= 0)
        return std::nullopt;
    if (*v >= 1) {
        const double r = std::round(*v);
        // Values within 0.0001 of a whole number print without a decimal: 2.00005 gives "2s",
        // while 1.26 gives "1.3s".
        if (std::abs(*v - r) < 0.0001)
            return QString::number(r, 'f', 0) + u's';
        return QString::number(*v, 'f', 1) + u's';
    }
    // A denominator past any real shutter speed would print as infinity; say nothing instead.
    const double denominator = std::round(1.0 / *v);
    if (!std::isfinite(denominator))
        return std::nullopt;
    return QStringLiteral("1/") + QString::number(denominator, 'f', 0);
}

// Uses the same whole-number tolerance as exposureString: 50.00004 gives "50 mm" and 24.46 gives
// "24.5 mm".
std::optional<QString> focalLengthString(const QVariant& value)
{
    const std::optional<double> v = doubleValue(value);
    if (!v || !std::isfinite(*v) || *v <= 0)
        return std::nullopt;
    const double r = std::round(*v);
    if (std::abs(*v - r) < 0.0001)
        return QString::number(r, 'f', 0) + QStringLiteral(" mm");
    return QString::number(*v, 'f', 1) + QStringLiteral(" mm");
}

std::optional<double> captureDate(const QVariant& original, const QVariant& digitized,
                                  const QVariant& tiffTime, const QVariant& subsec, const QVariant& offset)
{
    std::optional<QString> text;
    // The order of this list is the priority. An absent or blank candidate, or one that is neither
    // text nor number, moves on to the next; the first text found stops the search, whether or not
    // it parses as a date.
    for (const QVariant* candidate : {&original, &digitized, &tiffTime}) {
        if (!candidate->isValid() || candidate->isNull())
            continue;
        std::optional<QString> raw =
            isString(*candidate) ? std::optional(candidate->toString()) : numberText(*candidate);
        if (!raw)
            continue;
        const QString trimmed = raw->trimmed();
        if (!trimmed.isEmpty()) {
            text = trimmed;
            break;
        }
    }
    if (!text)
        return std::nullopt;
    // Only the first date the file gives is read: a damaged one is not replaced by a later field.
    const auto wallClock = parseWallClock(*text);
    if (!wallClock)
        return std::nullopt;

    std::optional<std::int64_t> zoneOffset;
    if (const std::optional<QString> offsetText = trimmedString(offset))
        zoneOffset = timeZoneOffset(*offsetText);

    double seconds = 0;
    if (zoneOffset) {
        // The wall clock is first read as if it were UTC and the offset is then subtracted: 12:00
        // at "+02:00" becomes 10:00 UTC.
        const QDateTime utc(wallClock->first, wallClock->second, Qt::UTC);
        seconds = static_cast<double>(utc.toSecsSinceEpoch() - *zoneOffset);
    } else {
        // Without an offset the camera's clock is taken to be in this machine's zone.
        const QDateTime local(wallClock->first, wallClock->second, Qt::LocalTime);
        // A time of day that the local zone skips when its clocks go forward may have no valid
        // QDateTime.
        if (!local.isValid())
            return std::nullopt;
        seconds = static_cast<double>(local.toSecsSinceEpoch());
    }
    // An absent or unreadable sub-second text leaves the whole second standing and does not void
    // the date.
    if (const std::optional<QString> subsecText = trimmedString(subsec))
        if (const std::optional<double> fraction = subsecFraction(*subsecText))
            seconds += *fraction;
    return seconds;
}

ExifInfo parse(const imageio::PropertyMap& properties)
{
    // A missing dictionary becomes an empty map, and a lookup in it an invalid QVariant, which the
    // converters turn into an absent value; so no presence tests are needed below.
    const QVariantMap exif = properties.value(key::exifDictionary).toMap();
    const QVariantMap tiff = properties.value(key::tiffDictionary).toMap();
    const QVariantMap dng = properties.value(key::dngDictionary).toMap();
    const QVariantMap aux = properties.value(key::exifAuxDictionary).toMap();
    const auto nested = [](const QVariantMap& map, const QString& name) { return map.value(name); };

    ExifInfo info;
    // Width and height fall back separately, so one may come from the top level and the other from
    // the EXIF dictionary.
    info.pixelWidth = intValue(properties.value(key::pixelWidth));
    if (!info.pixelWidth)
        info.pixelWidth = intValue(nested(exif, key::exif::pixelXDimension));
    info.pixelHeight = intValue(properties.value(key::pixelHeight));
    if (!info.pixelHeight)
        info.pixelHeight = intValue(nested(exif, key::exif::pixelYDimension));
    info.orientation = intValue(properties.value(key::orientation));
    if (!info.orientation)
        info.orientation = intValue(nested(tiff, key::tiff::orientation));
    info.make = trimmedString(nested(tiff, key::tiff::make));
    info.model = trimmedString(nested(tiff, key::tiff::model));
    if (!info.model)
        info.model = trimmedString(nested(dng, key::dng::uniqueCameraModel));
    info.lens = lensModel(exif, aux);
    info.iso = isoValue(nested(exif, key::exif::isoSpeedRatings));
    info.fNumber = doubleValue(nested(exif, key::exif::fNumber));
    if (!info.fNumber) {
        // APEX aperture value av: f-number = 2^(av / 2), to one decimal.
        const std::optional<double> av = doubleValue(nested(exif, key::exif::apertureValue));
        if (av && std::isfinite(*av)) {
            // An aperture value of 5 gives 2^2.5 = 5.657, rounded to 5.7, and a value of 4 gives
            // 4.0.
            const double fNumber = std::round(std::pow(2.0, *av * 0.5) * 10.0) / 10.0;
            // A large finite aperture value can still overflow pow to infinity, which is then not
            // stored.
            if (std::isfinite(fNumber))
                info.fNumber = fNumber;
        }
    }
    info.exposureTime = exposureString(nested(exif, key::exif::exposureTime));
    info.focalLength = focalLengthString(nested(exif, key::exif::focalLength));
    info.captureTime =
        captureDate(nested(exif, key::exif::dateTimeOriginal), nested(exif, key::exif::dateTimeDigitized),
                    nested(tiff, key::tiff::dateTime), nested(exif, key::exif::subsecTimeOriginal),
                    nested(exif, key::exif::offsetTimeOriginal));
    return info;
}

} // namespace tarvo::PreviewProvider
