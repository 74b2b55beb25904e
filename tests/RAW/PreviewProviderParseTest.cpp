/*
 * Checks the parts of PreviewProvider that need no image file: turning property maps into
 * ExifInfo, formatting exposure and focal length, working out capture times and choosing a
 * subsample factor. Each test walks a table of inputs and expected results and names the failing
 * row in its message. The capture-time test also pins the process's time zone, because a date
 * without a usable offset is read in local time.
 */
#include "ExifInfoPrinting.h"

#include "RAW/PreviewProvider.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantList>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace tarvo;
namespace key = tarvo::imageio::key;

namespace {

// Builds a property map with a single sub-dictionary, the shape in which most of the EXIF and TIFF
// cases below arrive.
imageio::PropertyMap nested(const QString& dictionary, const QVariantMap& values)
{
    return {{dictionary, values}};
}

// Seconds since the epoch for a reading taken as UTC, independent of the TZ setting that
// FixedLocalZone changes.
double utc(int y, int mo, int d, int h, int mi, int s)
{
    return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch());
}

// Runs with the machine's zone fixed to UTC+3 (no daylight saving) and restores it afterwards.
class FixedLocalZone {
public:
    FixedLocalZone()
    {
        // Copied into a string at once, because the pointer from getenv may become invalid when
        // setenv changes the variable.
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        // POSIX writes the offset with the opposite sign: it is what must be added to local time
        // to reach UTC, so -03 means three hours ahead of UTC.
        setenv("TZ", "XYZ-03", 1);
        // Makes the C library take up the changed variable; it must follow setenv.
        tzset();
    }
    ~FixedLocalZone()
    {
        // A variable that was absent is removed again rather than set to an empty text, which
        // would be a different state.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> saved_;
};

} // namespace

TEST(PreviewProviderParse, FieldsFromPropertyMaps)
{
    struct Case {
        const char* name;
        imageio::PropertyMap properties;
        ExifInfo expected;
    };
    // Each expected value sets only the fields its cases should fill and leaves the others at
    // their defaults. The rejected inputs expect a default ExifInfo.
    ExifInfo iso400;
    iso400.iso = 400;
    ExifInfo iso200;
    iso200.iso = 200;
    ExifInfo dngModel;
    dngModel.model = QStringLiteral("Tarvo DNG One");
    ExifInfo aperture57;
    aperture57.fNumber = 5.7;
    ExifInfo aperture40;
    aperture40.fNumber = 4.0;
    ExifInfo fNumberAsIs;
    fNumberAsIs.fNumber = 0.3; // no range check on a stored f-number
    ExifInfo sizes;
    sizes.pixelWidth = 4000;
    sizes.pixelHeight = 3000;
    sizes.orientation = 6;
    ExifInfo auxLens;
    auxLens.lens = QStringLiteral("XF 35mm F1.4");
    ExifInfo trimmedMake;
    trimmedMake.make = QStringLiteral("Canon");
    ExifInfo exposureAndFocal;
    exposureAndFocal.exposureTime = QStringLiteral("1/250");
    exposureAndFocal.focalLength = QStringLiteral("24.5 mm");

    const QVariantMap dng{{key::dng::uniqueCameraModel, QStringLiteral("Tarvo DNG One")}};
    // Some rows rest on arithmetic. An APEX aperture A stands for the f-number 2^(A/2), so 5 gives
    // 5.657, rounded to 5.7, and 4 gives 4.0. The overflowing ISO text is 2^63, one more than a
    // signed 64-bit integer holds. The height 3000.9 is cut to 3000, and the unreadable width
    // "wide" gives way to the EXIF value 4000.
    const Case cases[] = {
        {"iso list takes its first",
         nested(key::exifDictionary, {{key::exif::isoSpeedRatings, QVariantList{400, 800}}}), iso400},
        {"iso single number", nested(key::exifDictionary, {{key::exif::isoSpeedRatings, 200}}), iso200},
        {"iso text", nested(key::exifDictionary, {{key::exif::isoSpeedRatings, QStringLiteral(" +200\t")}}),
         iso200},
        {"iso empty list", nested(key::exifDictionary, {{key::exif::isoSpeedRatings, QVariantList{}}}), {}},
        {"iso fraction text",
         nested(key::exifDictionary, {{key::exif::isoSpeedRatings, QStringLiteral("200.5")}}),
         {}},
        {"iso overflow",
         nested(key::exifDictionary, {{key::exif::isoSpeedRatings, QStringLiteral("9223372036854775808")}}),
         {}},
        {"iso huge double", nested(key::exifDictionary, {{key::exif::isoSpeedRatings, 1e30}}), {}},
        {"model from DNG when TIFF lacks it", {{key::dngDictionary, dng}}, dngModel},
        {"model from DNG when TIFF is blank",
         {{key::dngDictionary, dng},
          {key::tiffDictionary, QVariantMap{{key::tiff::model, QStringLiteral("   ")}}}},
         dngModel},
        {"APEX 5 gives 5.7", nested(key::exifDictionary, {{key::exif::apertureValue, 5.0}}), aperture57},
        {"APEX 4 gives 4.0", nested(key::exifDictionary, {{key::exif::apertureValue, QStringLiteral("4")}}),
         aperture40},
        {"APEX unreadable",
         nested(key::exifDictionary, {{key::exif::apertureValue, QStringLiteral("f/4")}}),
         {}},
        {"APEX infinite",
         nested(key::exifDictionary, {{key::exif::apertureValue, std::numeric_limits<double>::infinity()}}),
         {}},
        {"f-number wins over APEX",
         nested(key::exifDictionary, {{key::exif::fNumber, 0.3}, {key::exif::apertureValue, 5.0}}),
         fNumberAsIs},
        {"sizes and orientation fall back to EXIF and TIFF",
         {{key::exifDictionary,
           QVariantMap{{key::exif::pixelXDimension, 4000}, {key::exif::pixelYDimension, 3000.9}}},
          {key::tiffDictionary, QVariantMap{{key::tiff::orientation, QStringLiteral("6")}}},
          {key::pixelWidth, QStringLiteral("wide")}},
         sizes},
        {"lens from aux when EXIF is blank",
         {{key::exifDictionary, QVariantMap{{key::exif::lensModel, QStringLiteral(" \n")}}},
          {key::exifAuxDictionary, QVariantMap{{key::exifAux::lensModel, QStringLiteral("XF 35mm F1.4")}}}},
         auxLens},
        {"make trimmed of blanks and line breaks",
         nested(key::tiffDictionary, {{key::tiff::make, QStringLiteral("  Canon \n")}}), trimmedMake},
        {"exposure and focal texts",
         nested(key::exifDictionary, {{key::exif::exposureTime, 0.004}, {key::exif::focalLength, 24.5}}),
         exposureAndFocal},
        {"nested maps of the wrong kind count as empty",
         {{key::exifDictionary, QStringLiteral("not a map")}},
         {}},
        {"empty map", {}, {}},
    };
    // The row name goes into the message, since the loop runs all rows through the same assertion.
    for (const Case& c : cases)
        EXPECT_EQ(PreviewProvider::parse(c.properties), c.expected) << c.name;
}

TEST(PreviewProviderParse, ExposureAndFocalTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every value goes through both formatters. Below one second the exposure becomes 1/n with n
    // rounded: 0.3 gives 3.33 and so 1/3, while 0.8 gives 1.25 and so 1/1. Whole focal lengths
    // print without decimals and others with one, so 0.004 becomes 0.0 mm. Zero, negative, NaN and
    // unreadable values give no text.
    const struct {
        QVariant value;
        std::optional<QString> exposure;
        std::optional<QString> focal;
    } cases[] = {
        {0.5, u"1/2"_qs, u"0.5 mm"_qs},
        {1.0, u"1s"_qs, u"1 mm"_qs},
        {2.5, u"2.5s"_qs, u"2.5 mm"_qs},
        {1.3, u"1.3s"_qs, u"1.3 mm"_qs},
        {30, u"30s"_qs, u"30 mm"_qs},
        {0.004, u"1/250"_qs, u"0.0 mm"_qs},
        {0.3, u"1/3"_qs, u"0.3 mm"_qs},
        {0.8, u"1/1"_qs, u"0.8 mm"_qs},
        {35.0, u"35s"_qs, u"35 mm"_qs},
        {18.3, u"18.3s"_qs, u"18.3 mm"_qs},
        {u"0.004"_qs, u"1/250"_qs, u"0.0 mm"_qs},
        {0, std::nullopt, std::nullopt},
        {-2, std::nullopt, std::nullopt},
        {nan, std::nullopt, std::nullopt},
        {u"fast"_qs, std::nullopt, std::nullopt},
        {QVariant(), std::nullopt, std::nullopt},
        {4e-324, std::nullopt, u"0 mm"_qs}, // 1/v overflows: no text instead of "1/inf"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewProvider::exposureString(c.value), c.exposure) << c.value.toString().toStdString();
        EXPECT_EQ(PreviewProvider::focalLengthString(c.value), c.focal) << c.value.toString().toStdString();
    }
}

TEST(PreviewProviderParse, CaptureDates)
{
    const QVariant none;
    const QString stamp = QStringLiteral("2023:05:06 07:08:09");
    const double wall = utc(2023, 5, 6, 7, 8, 9); // the same wall-clock reading taken as UTC
    const double local = wall - 3 * 3600;         // ... and in the machine's zone, UTC+3
    // Must live until the loop has ended, as the rows expecting `local` depend on the zone it
    // sets.
    FixedLocalZone zone;

    // The offset is subtracted to reach UTC: +02:00 takes away 7200 seconds and -05:30 adds 19800.
    // Sub-second digits are read as a decimal fraction, so 5 means 0.5 but 05 means 0.05. A blank
    // date passes the turn to the next field, whereas a damaged one ends the search with no
    // result.
    const struct {
        const char* name;
        QVariant original, digitized, tiff, subsec, offset;
        std::optional<double> expected;
    } cases[] = {
        {"sub-seconds and +02:00", stamp, none, none, u"12"_qs, u"+02:00"_qs, wall - 7200 + 0.12},
        {"Z is UTC", stamp, none, none, none, u"Z"_qs, wall},
        {"-05:30", stamp, none, none, none, u"-05:30"_qs, wall + 19800},
        {"hours only", stamp, none, none, none, u" +5 "_qs, wall - 5 * 3600},
        {"unsigned 0530 falls back to the local zone", stamp, none, none, none, u"0530"_qs, local},
        {"+0900 reads as 900 hours: local zone", stamp, none, none, none, u"+0900"_qs, local},
        {"no offset: local zone", stamp, none, none, none, none, local},
        {"sub-seconds 5", stamp, none, none, u"5"_qs, u"Z"_qs, wall + 0.5},
        {"sub-seconds 05", stamp, none, none, u"05"_qs, u"Z"_qs, wall + 0.05},
        {"sub-seconds 123 with noise", stamp, none, none, u"1a23"_qs, u"Z"_qs, wall + 0.123},
        {"sub-seconds without digits", stamp, none, none, u"xx"_qs, u"Z"_qs, wall},
        {"empty original uses digitized", u"  "_qs, stamp, none, none, u"Z"_qs, wall},
        {"TIFF time last", none, none, stamp, none, u"Z"_qs, wall},
        {"damaged original is not replaced", u"yesterday"_qs, stamp, none, none, u"Z"_qs, std::nullopt},
        {"number in the date field", 20230506, stamp, none, none, u"Z"_qs, std::nullopt},
        {"zero date", u"0000:00:00 00:00:00"_qs, none, none, none, u"Z"_qs, std::nullopt},
        {"short fields", u"2023:5:6 7:8:9"_qs, none, none, none, u"Z"_qs, std::nullopt},
        {"trailing text", u"2023:05:06 07:08:09x"_qs, none, none, none, u"Z"_qs, std::nullopt},
        {"nothing", none, none, none, u"12"_qs, u"Z"_qs, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = PreviewProvider::captureDate(c.original, c.digitized, c.tiff, c.subsec, c.offset);
        // Stops here on a mismatch, so that the comparison below never dereferences an empty
        // expectation.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so fractions such as 0.12
            // cannot be compared exactly.
            EXPECT_NEAR(*got, *c.expected, 1e-6) << c.name;
        }
    }
}

TEST(PreviewProviderParse, SubsampleFactors)
{
    // The factor is the largest of 1, 2, 4 and 8 that still leaves at least maxPixel on the longer
    // edge. For 1600, a source of 6000 gives 2, because 6000 / 4 = 1500 is too small; 3199 stays
    // at 1, because half of it is 1599.5. A source or target of zero, or a negative target, gives
    // 1.
    const struct {
        int sourceMax, maxPixel, factor;
    } cases[] = {
        {3199, 1600, 1}, {3200, 1600, 2}, {6400, 1600, 4}, {12800, 1600, 8}, {100, 0, 1},
        {6000, 1600, 2}, {8256, 1600, 4}, {2048, 256, 8},  {0, 1600, 1},     {6000, -5, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewProvider::subsampleFactor(c.sourceMax, c.maxPixel), c.factor)
            << c.sourceMax << " / " << c.maxPixel;
}
