// Sidecars other programs wrote, some with unusual prefixes or node identifiers: each is merged
// without loss or refused, and a refused one stays byte for byte as it was.

#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// What a write to the sample must come to: merged means it succeeds, and the other three are
// refusals, each matched to its own error kind.
enum class Outcome { merged, lossy, unreadable, redefinedPrefix };

struct SampleCase {
    const char* name;
    Outcome outcome;
    const char* why;
};

// The guard decides these; a change here means the guard changed, never the other way round.
const SampleCase sampleCases[] = {
    {"PLUS.xmp", Outcome::merged, "licensing structures in sequences, language alternatives"},
    {"XMP.xmp", Outcome::merged,
     "older toolkit's 'xap' and 'xapMM' prefixes, written back as 'xmp' and 'xmpMM'"},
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
    // These are the decisions a write sets, plus the toolkit name, which changes with whichever
    // library last wrote the file. Whatever remains must be equal before and after a merge.
    // Removing a key that is absent does nothing.
    for (const char* key :
         {"XMP-xmp:Rating", "XMP-xmp:Label", "XMP-xmpDM:Pick", "XMP-tarvo:Pick", "XMP-x:XMPToolkit"})
        object.remove(QString::fromLatin1(key));
    return object;
}

// Copies each sample beside a photo path, writes the same decisions to it, and compares the result
// with what was there before. Merged samples are read back twice, through the project's reader and
// through exiftool; refused ones are compared byte for byte.
TEST(XmpCameraSamples, EachIsMergedLosslesslyOrRefusedUntouched)
{
    const QDir samples(test::cameraSample(QString()));
    const QStringList present = samples.entryList({QStringLiteral("*.xmp")}, QDir::Files, QDir::Name);
    // Ten files must match ten rows. An extra sample fails here, and a renamed one keeps the count
    // but fails at the copy below.
    ASSERT_EQ(present.size(), static_cast<qsizetype>(std::size(sampleCases)))
        << "a sample without an expected outcome";
    const bool haveExiftool = test::exiftoolPath().has_value();
    if (!haveExiftool)
        std::cerr << "exiftool is not installed: merged samples are compared through Exiv2 only\n";

    for (const SampleCase& sample : sampleCases) {
        SCOPED_TRACE(std::string(sample.name) + ": " + sample.why);
        QTemporaryDir dir;
        // The photo is only a path and is never created: "XMP2.xmp" becomes "XMP2.NEF", and the
        // sidecar's place is derived from that.
        const QString photo =
            dir.filePath(QFileInfo(QString::fromLatin1(sample.name)).completeBaseName() + ".NEF");
        const QString sidecar = SidecarFile::sidecarURL(photo);
        ASSERT_TRUE(QFile::copy(samples.filePath(QString::fromLatin1(sample.name)), sidecar));
        // QFile::copy carries the permissions over, so a read-only sample would otherwise give a
        // read-only sidecar.
        QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray before = test::readBytes(sidecar);
        const QJsonObject foreignBefore = foreignProperties(test::exiftoolXmp(sidecar));

        // No provenance is passed, so the write has nothing to claim the existing contents as its
        // own.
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
            // Without the tool both readings would be empty objects: the comparison would pass
            // without proving anything, and the rating would read as 0 instead of 4.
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
            // The error is a variant, and get_if gives null when it holds another alternative, so
            // the pointer is checked before the kind is read.
            const auto* error = std::get_if<XmpExportError>(&result.error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind, sample.outcome == Outcome::lossy ? XmpExportError::Kind::lossyRoundTrip
                                   : sample.outcome == Outcome::unreadable
                                       ? XmpExportError::Kind::unreadableSidecar
                                       : XmpExportError::Kind::redefinedPrefix);
            // Comparing bytes rather than properties also catches a refusal that rewrote the file
            // with equal content.
            EXPECT_EQ(test::readBytes(sidecar), before);
            break;
        }
        }
    }
}

// Older toolkits write the standard namespaces under other prefixes ("xap:", "xapMM:",
// "xapRights:", "dce:"). A property is the same property under any prefix, so such a sidecar
// merges, is written back with the standard prefixes, and a peer that reads by namespace finds
// every property it had; a merge that really loses one is still refused.
TEST(XmpCameraSamples, OlderPrefixesForStandardNamespacesMergeByNamespace)
{
    // Here the whole test is skipped, unlike the one above, because the property count below needs
    // exiftool's reading.
    if (!test::exiftoolPath())
        GTEST_SKIP() << "exiftool is not installed: the peer that reads properties by namespace is missing";

    struct Case {
        QString fixture;
        QStringList writtenAs; // declarations the merged file must carry
    };
    const Case cases[] = {
        {test::cameraSample(QStringLiteral("XMP.xmp")),
         {R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/")", R"(xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"}},
        {test::fixture(QStringLiteral("xmp/dublin-core-as-dce.xmp")),
         {R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/")", R"(xmlns:dc="http://purl.org/dc/elements/1.1/")"}},
        {test::fixture(QStringLiteral("xmp/editor-develop-xap-prefixes.xmp")),
         {R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/")", R"(xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")",
          R"(xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/")"}},
        {test::fixture(QStringLiteral("xmp/editor-develop.xmp")),
         {R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/")", R"(xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"}},
    };
    // Matches an old prefix where a name is used, as in "<xap:", "</xap:" or " xap:". The
    // namespace address contains "/xap/", but no colon follows, so it does not match; neither does
    // "xmlns:xap=", where a colon stands before the prefix.
    const QRegularExpression olderPrefix(QStringLiteral(R"([<\s/](xap|xapMM|xapRights|dce):)"));
    for (const Case& sample : cases) {
        SCOPED_TRACE(sample.fixture.toStdString());
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("DSC_0001.NEF"));
        const QString sidecar = SidecarFile::sidecarURL(photo);
        ASSERT_TRUE(QFile::copy(sample.fixture, sidecar));
        QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QJsonObject before = foreignProperties(test::exiftoolXmp(sidecar));
        // At least six properties must be found first, so that the later comparison cannot succeed
        // on two empty objects.
        ASSERT_GT(before.size(), 5);

        const auto result = XmpExport::writeSidecar({photo, 4, LabelColor::green, Pick::pick}, std::nullopt);
        ASSERT_TRUE(result.has_value()) << XmpExport::describe(result.error()).toStdString();
        EXPECT_TRUE(result->merged);

        const QString written = QString::fromUtf8(test::readBytes(sidecar));
        // The match is on exact text, including the double quotes, so a change in how the toolkit
        // writes declarations would fail here even if the meaning stayed the same.
        for (const QString& declaration : sample.writtenAs)
            EXPECT_TRUE(written.contains(declaration)) << declaration.toStdString();
        EXPECT_FALSE(written.contains(olderPrefix)) << written.toStdString();
        const QJsonObject after = test::exiftoolXmp(sidecar);
        // exiftool groups tags by namespace, so a property moved from "xap:" to "xmp:" keeps its
        // key, while a lost one makes the objects differ.
        EXPECT_EQ(foreignProperties(after), before);
        EXPECT_EQ(after.value("XMP-xmp:Rating").toInt(), 4);
        EXPECT_EQ(after.value("XMP-xmp:Label").toString(), "Green");
    }

    // Spelled the old way too, but the toolkit cannot keep an empty alternative inside a bag.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("DSC_0002.NEF"));
    const QString sidecar = SidecarFile::sidecarURL(photo);
    ASSERT_TRUE(QFile::copy(
        test::fixture(QStringLiteral("xmp/older-prefixes-with-an-empty-alternative-in-a-bag.xmp")), sidecar));
    QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = test::readBytes(sidecar);
    const auto result = XmpExport::writeSidecar({photo, 4, LabelColor::green, Pick::pick}, std::nullopt);
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<XmpExportError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, XmpExportError::Kind::lossyRoundTrip);
    // The list must hold exactly this one property. If renamed prefixes were counted as losses,
    // their properties would appear here too.
    EXPECT_EQ(error->dropped, QStringList{"plus:Custom1"});
    // The refusal has to come before anything reaches the sidecar, so its bytes are those of the
    // fixture.
    EXPECT_EQ(test::readBytes(sidecar), before);
}

} // namespace
} // namespace tarvo
