/*
 * Runs the preview and metadata readers over a folder of camera files. One test walks through
 * every file and calls each kind of decode, checking the size of whatever comes back; the other
 * compares metadata with a table of known values. Neither depends on the other.
 */
#include "ExifInfoPrinting.h"
#include "support/TestSupport.h"

#include "RAW/PreviewProvider.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tarvo;

// Real camera files whose pixel data has been cut down to stubs: metadata must still be read
// where the file has it, and every decode must fail cleanly or succeed, never crash.
TEST(CameraSamples, StubPreviewsFailCleanly)
{
    const QDir samples(test::cameraSample(QString()));
    const QStringList names = samples.entryList(QDir::Files, QDir::Name);
    // Without this an empty or missing folder would let the loop pass with nothing tested.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = samples.filePath(name);
        const ExifInfo info = PreviewProvider::readExif(path);
        // No image is an accepted answer for a stub. One that does come back must have its longer
        // side within the limit, so 1600 by 1200 passes for 1600 but not for 256.
        for (const int maxPixel : {256, 1600}) {
            if (const auto image = PreviewProvider::thumbnail(path, maxPixel)) {
                EXPECT_LE(std::max(image->width(), image->height()), maxPixel);
            }
        }
        (void)PreviewProvider::cachedThumbnail(path, 512);
        (void)PreviewProvider::fullImage(path);
        // Prints what was read when the variable is set, whatever its value. A dash or -1 stands
        // for a missing field.
        if (std::getenv("TARVO_SHOW_SAMPLES"))
            qInfo().noquote() << name << info.make.value_or("-") << info.model.value_or("-")
                              << info.iso.value_or(-1) << info.exposureTime.value_or("-")
                              << info.pixelWidth.value_or(-1) << info.pixelHeight.value_or(-1)
                              << info.orientation.value_or(-1) << info.captureTime.value_or(-1)
                              << bool(PreviewProvider::thumbnail(path, 256));
    }
}

// Metadata survives the cut-down pixel data, also where Exiv2 cannot read the format (CR3).
TEST(CameraSamples, MetadataIsRead)
{
    // The Pentax row is the one with an orientation other than 1, so a reader that always reported
    // 1 would fail there.
    const struct {
        const char* name;
        const char* make;
        const char* model;
        std::int64_t iso;
        std::int64_t orientation;
    } cases[] = {
        {"Nikon.nef", "NIKON CORPORATION", "NIKON D70", 200, 1},
        {"CanonRaw.cr2", "Canon", "Canon EOS 350D DIGITAL", 400, 1},
        {"CanonRaw.cr3", "Canon", "EOS M50", 12800, 1},
        {"DNG.dng", "Canon", "Canon EOS 350D DIGITAL", 400, 1},
        {"Panasonic.rw2", "Panasonic", "DMC-LX3", 80, 1},
        {"Pentax.jpg", "PENTAX Corporation", "PENTAX K10D", 100, 8},
        {"Apple.jpg", "Apple", "iPhone 7", 40, 1},
    };
    for (const auto& c : cases) {
        const ExifInfo info = PreviewProvider::readExif(test::cameraSample(QLatin1String(c.name)));
        EXPECT_EQ(info.make, QLatin1String(c.make)) << c.name;
        EXPECT_EQ(info.model, QLatin1String(c.model)) << c.name;
        // An absent value compares unequal to a number, so a missing field fails here as well as a
        // wrong one.
        EXPECT_EQ(info.iso, c.iso) << c.name;
        EXPECT_EQ(info.orientation, c.orientation) << c.name;
        // Only the presence of a capture time is checked, not its value.
        EXPECT_TRUE(info.captureTime) << c.name;
    }
}
