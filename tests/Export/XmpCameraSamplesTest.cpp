// Sidecars other programs wrote, some with unusual prefixes or node identifiers: each is merged
// without loss or refused, and a refused one stays byte for byte as it was.

#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

enum class Outcome { merged, lossy, unreadable, redefinedPrefix };

struct SampleCase {
    const char* name;
    Outcome outcome;
    const char* why;
};

// The guard decides these; a change here means the guard changed, never the other way round.
const SampleCase sampleCases[] = {
    {"PLUS.xmp", Outcome::merged, "licensing structures in sequences, language alternatives"},
    {"XMP.xmp", Outcome::lossy, "old 'xapMM' prefix would be rewritten as 'xmpMM'"},
    {"XMP2.xmp", Outcome::unreadable, "node identifiers the toolkit rejects"},
    {"XMP3.xmp", Outcome::lossy, "rdf:nodeID and a non-standard 'dd' prefix for Dublin Core"},
    {"XMP4.xmp", Outcome::merged, "bags of structures holding bags"},
    {"XMP5.xmp", Outcome::lossy, "alternatives inside a bag inside a structure the toolkit cannot keep"},
    {"XMP6.xmp", Outcome::redefinedPrefix, "'xmp' as the envelope prefix and for Dublin Core"},
    {"XMP7.xmp", Outcome::merged, "bag of structures"},
    {"XMP8.xmp", Outcome::merged, "structures holding alternatives"},
    {"XMP9.xmp", Outcome::lossy, "a bag of alternatives the toolkit cannot keep"},
};

// exiftool's reading with the properties a write may change taken out.
QJsonObject foreignProperties(QJsonObject object)
{
    for (const char* key :
         {"XMP-xmp:Rating", "XMP-xmp:Label", "XMP-xmpDM:Pick", "XMP-tarvo:Pick", "XMP-x:XMPToolkit"})
        object.remove(QString::fromLatin1(key));
    return object;
}

TEST(XmpCameraSamples, EachIsMergedLosslesslyOrRefusedUntouched)
{
    const QDir samples(test::cameraSample(QString()));
    const QStringList present = samples.entryList({QStringLiteral("*.xmp")}, QDir::Files, QDir::Name);
    ASSERT_EQ(present.size(), static_cast<qsizetype>(std::size(sampleCases)))
        << "a sample without an expected outcome";
    const bool haveExiftool = test::exiftoolPath().has_value();
    if (!haveExiftool)
        std::cerr << "exiftool is not installed: merged samples are compared through Exiv2 only\n";

    for (const SampleCase& sample : sampleCases) {
        SCOPED_TRACE(std::string(sample.name) + ": " + sample.why);
        QTemporaryDir dir;
        const QString photo =
            dir.filePath(QFileInfo(QString::fromLatin1(sample.name)).completeBaseName() + ".NEF");
        const QString sidecar = SidecarFile::sidecarURL(photo);
        ASSERT_TRUE(QFile::copy(samples.filePath(QString::fromLatin1(sample.name)), sidecar));
        QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray before = test::readBytes(sidecar);
        const QJsonObject foreignBefore = foreignProperties(test::exiftoolXmp(sidecar));

        const auto result = XmpExport::writeSidecar({photo, 4, LabelColor::green, Pick::pick}, std::nullopt);
        switch (sample.outcome) {
        case Outcome::merged: {
            ASSERT_TRUE(result.has_value()) << XmpExport::describe(result.error()).toStdString();
            EXPECT_TRUE(result->merged);
            const auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo);
            ASSERT_TRUE(snapshot);
            EXPECT_EQ(snapshot->rating, 4);
            EXPECT_EQ(snapshot->label, LabelColor::green);
            EXPECT_EQ(snapshot->pick, Pick::pick);
            if (haveExiftool) {
                const QJsonObject after = test::exiftoolXmp(sidecar);
                EXPECT_EQ(foreignProperties(after), foreignBefore);
                EXPECT_EQ(after.value("XMP-xmp:Rating").toInt(), 4);
            }
            break;
        }
        case Outcome::lossy:
        case Outcome::unreadable:
        case Outcome::redefinedPrefix: {
            ASSERT_FALSE(result.has_value());
            const auto* error = std::get_if<XmpExportError>(&result.error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind, sample.outcome == Outcome::lossy ? XmpExportError::Kind::lossyRoundTrip
                                   : sample.outcome == Outcome::unreadable
                                       ? XmpExportError::Kind::unreadableSidecar
                                       : XmpExportError::Kind::redefinedPrefix);
            EXPECT_EQ(test::readBytes(sidecar), before);
            break;
        }
        }
    }
}

} // namespace
} // namespace tarvo
