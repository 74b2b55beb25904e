// Sidecar naming, the flag vocabulary, the packet wrapper, the empty-packet test, the token scan
// and the last step that writes or removes the file.

#include "Export/EmptyXmpPacket.h"
#include "Export/XmpExport.h"
#include "Export/XmpPickFlag.h"
#include "Scan/SidecarFile.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// A raw extension is replaced whatever its case, while any other name keeps its extension and
// gains .xmp. A raw file and a JPEG with the same base name therefore get separate sidecars. Only
// the last extension counts: archive.cr3.jpg is treated as a JPEG.
TEST(XmpFormat, SidecarNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/s/DSC_1234.NEF", "/s/DSC_1234.xmp"},
        {"/s/DSC_1234.nef", "/s/DSC_1234.xmp"},
        {"/s/a.b.nef", "/s/a.b.xmp"},
        {"/s/IMG_0001.CR3", "/s/IMG_0001.xmp"},
        {"/s/photo.JPG", "/s/photo.JPG.xmp"},
        {"/s/photo.heic", "/s/photo.heic.xmp"},
        {"/s/archive.cr3.jpg", "/s/archive.cr3.jpg.xmp"},
        {"/s/README", "/s/README.xmp"},
    };
    for (const auto& [photo, sidecar] : cases)
        EXPECT_EQ(SidecarFile::sidecarURL(QString::fromLatin1(photo)), QString::fromLatin1(sidecar)) << photo;
}

// Surrounding whitespace is dropped, then the text must be exactly 1, 0 or -1. Note that 0 decodes
// to Pick::none, a real value, whereas unknown or absent text decodes to nothing.
TEST(XmpFormat, FlagValuesDecodeStrictly)
{
    const std::pair<std::optional<QString>, std::optional<Pick>> cases[] = {
        {QStringLiteral(" 1\n"), Pick::pick}, {QStringLiteral("-1"), Pick::reject},
        {QStringLiteral("0"), Pick::none},    {QStringLiteral("+1"), std::nullopt},
        {QStringLiteral("01"), std::nullopt}, {QStringLiteral("yes"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, pick] : cases)
        EXPECT_EQ(XmpPickFlag::decode(text), pick) << text.value_or("(none)").toStdString();
}

TEST(XmpFormat, PacketWrapperIsAddedExactlyOnce)
{
    const QByteArray wrapped = XmpExport::wrapPacket("<x:xmpmeta/>");
    // The header is 54 bytes: 53 up to the closing bracket, with the byte order mark counting as
    // three, plus the newline. The 12-byte body therefore starts at 54 and the trailer at 66.
    EXPECT_EQ(wrapped.left(54),
              QByteArray("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
    EXPECT_EQ(wrapped.mid(54, 12), "<x:xmpmeta/>");
    EXPECT_EQ(wrapped.mid(66), "\n<?xpacket end=\"w\"?>");
    EXPECT_EQ(wrapped.size(), 54 + 12 + 20);
    // Wrapping a packet that already has its wrapper must return it unchanged, or repeated saves
    // would nest headers.
    EXPECT_EQ(XmpExport::wrapPacket(wrapped), wrapped);
}

TEST(XmpFormat, EmptyPacketIsRecognisedByStructureAlone)
{
    // The three placeholders are extra attributes on the Description, its content, and whatever
    // follows the trailer. Each case fills in one spot, so a failure points to the structure that
    // was misjudged.
    const QString envelope =
        QStringLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tool\">\n <rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description "
                       "rdf:about=\"\"%1>%2</rdf:Description>\n"
                       " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>%3");
    struct Case {
        const char* what;
        QString text;
        bool empty;
    };
    // Only whitespace and namespace declarations may be added to the envelope. A comment holds no
    // property but still makes the packet non-empty, because it is content that would be lost if
    // the packet were treated as empty.
    const Case cases[] = {
        {"plain envelope", envelope.arg("", "\n  ", ""), true},
        {"namespace declaration only", envelope.arg(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", "", ""),
         true},
        {"comment", envelope.arg("", "<!-- x -->", ""), false},
        {"comment after the packet", envelope.arg("", "", "<!-- x -->"), false},
        {"non-empty about",
         QString(envelope).replace("rdf:about=\"\"", "rdf:about=\"uuid:1\"").arg("", "", ""), false},
        {"another attribute",
         envelope.arg(" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"", "", ""), false},
        {"child element", envelope.arg("", "<rdf:li/>", ""), false},
        {"text", envelope.arg("", "x", ""), false},
        {"document type", "<!DOCTYPE x>" + envelope.arg("", "", ""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmptyXmpPacket::recognizes(c.text.toUtf8()), c.empty) << c.what;
    // These bytes are not valid UTF-8, and undecodable input must not pass for an empty packet.
    EXPECT_FALSE(EmptyXmpPacket::recognizes("\xff\xfe"));
}

// The xap prefix is bound to the XMP basic namespace, so its names are reported under xmp. The
// declaration has spaces around the equals sign and single quotes, which the scan has to accept.
// Names from x, rdf, xmlns and xml are structure and are left out, even though rdf is bound to a
// dummy address here.
TEST(XmpFormat, TokenScanNormalisesXmpBasicPrefixesAndSkipsStructure)
{
    const QString text = QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='r'><rdf:Description rdf:about='' "
        "xmlns:xap = 'http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xap:Rating='3'>"
        "<xap:CreatorTool>t</xap:CreatorTool><dc:subject><rdf:Bag><rdf:li xml:lang='x'>a</rdf:li></rdf:Bag>"
        "</dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>");
    EXPECT_EQ(XmpExport::xapBoundPrefixes(text), QSet<QString>{"xap"});
    EXPECT_EQ(XmpExport::xmpPropertyTokens(text),
              (QSet<QString>{"xmp:Rating", "xmp:CreatorTool", "dc:subject"}));
    // The prefix is not declared in this text, yet the property is still found: the scan does not
    // depend on a declaration for xmp.
    EXPECT_EQ(XmpExport::xmpPropertyTokens(QStringLiteral("<r xmp:Rating=\"1\"/>")),
              QSet<QString>{"xmp:Rating"});
}

TEST(XmpFormat, PersistingAPacketWithoutPropertiesRemovesTheSidecar)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.xmp");
    const QByteArray empty = XmpExport::wrapPacket("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // With no file there beforehand, an empty packet still succeeds and creates nothing.
    ASSERT_TRUE(XmpExport::persistSidecarData(empty, path));
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(XmpExport::persistSidecarData("<x:a xmp:Rating=\"1\"/>", path));
    EXPECT_EQ(test::readBytes(path), "<x:a xmp:Rating=\"1\"/>");
    // Hidden entries are listed too, since a leftover temporary file with a leading dot would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
    // The same empty packet now meets an existing sidecar and must delete it rather than write an
    // empty shell.
    ASSERT_TRUE(XmpExport::persistSidecarData(empty, path));
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
} // namespace tarvo
