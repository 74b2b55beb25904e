// Merge-writing: another program's sidecar keeps everything; only our values change.

#include "Export/XmpExport.h"
#include "Export/XmpPickFlag.h"

#include "ExportTestSupport.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/Exiv2Include.h"
#include "Platform/ImageIO/Exiv2Support.h"
#include "Scan/SidecarFile.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

// The photos named through this fixture are never created. Writes work from the photo's name, and
// only the sidecar beside it touches the disk.
class XmpWriting : public ::testing::Test {
protected:
    // A hook left behind would be called by the next test's writes, with references to locals of a
    // test that has ended.
    void TearDown() override { XmpExport::setBeforeChangeCheckHook({}); }

    QString photo(const QString& name = QStringLiteral("DSC_0001.NEF")) const { return dir.filePath(name); }
    QString sidecar() const { return SidecarFile::sidecarURL(photo()); }
    // QFile::copy refuses to overwrite, so an existing sidecar must be removed before this is
    // called. The assertion leaves only this helper, not the test that called it.
    void placeEditorSidecar() const
    {
        ASSERT_TRUE(QFile::copy(test::fixture(QStringLiteral("xmp/editor-develop.xmp")), sidecar()));
        // The copy takes over the fixture's permissions, which may be read-only, and tests rewrite
        // this file.
        QFile::setPermissions(sidecar(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Parses the sidecar and takes out the four properties we write, so that comparing the result
    // before and after a merge shows whether anything else changed. A file that can't be parsed
    // gives empty content, which is equal to any other empty content.
    static XmpMetadata::Content foreignContent(const QString& path)
    {
        auto tree = XmpExport::parseSidecarXMP(test::readBytes(path));
        if (!tree)
            return {};
        XmpMetadata::Content content = tree->content();
        std::erase_if(content, [](const auto& entry) {
            const QString& token = entry.second.token;
            return token == u"xmp:Rating" || token == u"xmp:Label" || token == u"xmpDM:pick" ||
                   token == u"tarvo:Pick";
        });
        return content;
    }

    QTemporaryDir dir;
};

TEST_F(XmpWriting, NewSidecarHoldsOnlyOurValuesAndReadsBackInOtherTools)
{
    // The second argument is the snapshot the caller has seen; nullopt passes none. With no file
    // on disk there is nothing to merge, so no warning is due either.
    const auto result = XmpExport::writeSidecar({photo(), 4, LabelColor::purple, Pick::reject}, std::nullopt);
    ASSERT_TRUE(result) << XmpExport::describe(result.error()).toStdString();
    EXPECT_FALSE(result->merged);
    EXPECT_TRUE(result->warnings.isEmpty());
    EXPECT_EQ(result->sidecarURL, dir.filePath(QStringLiteral("DSC_0001.xmp")));
    EXPECT_EQ(result->postWriteMtimeMs, SidecarFile::mtimeMsOrNil(sidecar()));
    // Compared as a whole set, so an unexpected extra property fails the test just as a missing
    // one does.
    EXPECT_EQ(XmpExport::xmpPropertyTokens(QString::fromUtf8(test::readBytes(sidecar()))),
              (QSet<QString>{"xmp:Rating", "xmp:Label", "xmpDM:pick", "tarvo:Pick"}));

    // Exiv2 reads the sidecar as a file of its own, the way other programs open it.
    imageio::ensureExiv2Ready();
    {
        // The image is declared after the lock and so is destroyed before the mutex is released,
        // which keeps its whole life under the lock.
        const std::lock_guard lock(imageio::xmpCodecMutex());
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(sidecar()).toStdString());
        image->readMetadata();
        const Exiv2::XmpData& xmp = image->xmpData();
        EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"))->toString(), "4");
        EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Label"))->toString(), "Purple");
        EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.xmpDM.pick"))->toString(), "-1");
    }

    // The in-process checks have already run by now. Skipping here gives up only the second
    // opinion, and an earlier failure still counts.
    if (!test::exiftoolPath()) {
        GTEST_SKIP() << "exiftool is not installed: the read-back by a peer program was not checked";
    }
    const QJsonObject peer = test::exiftoolXmp(sidecar());
    EXPECT_EQ(peer.value("XMP-xmp:Rating").toInt(), 4);
    EXPECT_EQ(peer.value("XMP-xmp:Label").toString(), "Purple");
    // The peer may report the flag as a JSON number or as a string; going through a variant
    // accepts both.
    EXPECT_EQ(peer.value("XMP-xmpDM:Pick").toVariant().toString(), "-1");
    EXPECT_EQ(peer.value("XMP-tarvo:Pick").toVariant().toString(), "-1");
}

TEST_F(XmpWriting, MergeIntoEditorSidecarKeepsEveryOtherPropertyAndWarnsOnlyTheFirstTime)
{
    placeEditorSidecar();
    // Has to be taken before the first write, as it is the yardstick for everything the merge must
    // keep.
    const XmpMetadata::Content before = foreignContent(sidecar());
    // Guards the later comparison: two nearly empty contents would be equal without proving
    // anything.
    ASSERT_GT(before.size(), 15u);
    const QJsonObject peerBefore = test::exiftoolXmp(sidecar());

    const auto first = XmpExport::writeSidecar({photo(), 5, LabelColor::blue, Pick::pick}, std::nullopt);
    ASSERT_TRUE(first) << XmpExport::describe(first.error()).toStdString();
    EXPECT_TRUE(first->merged);
    // We have no record of having written this file, so the first merge gives exactly one warning.
    ASSERT_EQ(first->warnings.size(), 1);
    EXPECT_TRUE(first->warnings[0].startsWith("DSC_0001.xmp already had a ratings file;"));
    EXPECT_EQ(foreignContent(sidecar()), before);

    const auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->rating, 5);
    EXPECT_EQ(snapshot->label, LabelColor::blue);
    EXPECT_EQ(snapshot->pick, Pick::pick);
    // Both flags are set because our writes store the pick twice: in the shared xmpDM:pick and in
    // our own tarvo:Pick.
    EXPECT_EQ(snapshot->ownedPick, Pick::pick);

    // A reader that shares no code with ours repeats the comparison. Left out are our four values
    // and the toolkit name, which depends on the program that last wrote the file.
    if (!peerBefore.isEmpty()) {
        QJsonObject peerAfter = test::exiftoolXmp(sidecar());
        for (QJsonObject* object : {&peerAfter, const_cast<QJsonObject*>(&peerBefore)}) {
            for (const char* key :
                 {"XMP-xmp:Rating", "XMP-xmp:Label", "XMP-xmpDM:Pick", "XMP-tarvo:Pick", "XMP-x:XMPToolkit"})
                object->remove(QString::fromLatin1(key));
        }
        EXPECT_EQ(peerAfter, peerBefore);
    }

    // The file still has the time recorded by the first write, so it counts as ours and no warning
    // is repeated.
    const auto repeat = XmpExport::writeSidecar({photo(), 3, std::nullopt, Pick::pick}, std::nullopt);
    ASSERT_TRUE(repeat);
    EXPECT_TRUE(repeat->warnings.isEmpty());

    // Another program saves the file: its time no longer matches our record.
    ASSERT_TRUE(test::setMtime(sidecar(), 1'700'000'000));
    // Only the time was moved, not a single byte, and that alone makes the file count as edited
    // elsewhere.
    const auto afterEdit = XmpExport::writeSidecar({photo(), 3, std::nullopt, Pick::pick}, std::nullopt);
    ASSERT_TRUE(afterEdit);
    ASSERT_EQ(afterEdit->warnings.size(), 1);
    EXPECT_TRUE(afterEdit->warnings[0].contains("was edited outside Quaro Select (e.g. in Lightroom)"));
}

// Runs each case against a new copy of the editor sidecar, which starts with rating 2 and a red
// label.
TEST_F(XmpWriting, RatingsAreClampedAndUnrequestedValuesLeftAlone)
{
    struct Case {
        std::int64_t rating;
        bool clearRating;
        std::optional<std::int64_t> expected;
    };
    // 7 is cut to 5 and -3 is raised to -1. A rating of 0 means that none is requested, so the
    // file's own 2 stays; the same 0 with clearRating removes the property.
    const Case cases[] = {{7, false, 5}, {-3, false, -1}, {0, false, 2}, {0, true, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        // Without this the copy would fail from the second case on, because the previous sidecar
        // is still there.
        QFile::remove(sidecar());
        placeEditorSidecar();
        XmpExport::XmpWrite write{photo(), c.rating, std::nullopt, Pick::none};
        write.clearRating = c.clearRating;
        ASSERT_TRUE(XmpExport::writeSidecar(write, std::nullopt));
        const auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo());
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->rating, c.expected);
        EXPECT_EQ(snapshot->label, LabelColor::red); // no label asked, none cleared
    }
}

TEST_F(XmpWriting, AnotherToolsFlagStaysUnlessClearingIsAsked)
{
    // Only the shared flag is present, as a program that knows nothing of tarvo:Pick would leave
    // it.
    ASSERT_TRUE(test::writeFile(
        sidecar(),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:xmpDM="http://ns.adobe.com/xmp/1.0/DynamicMedia/" xmpDM:pick="1"/></rdf:RDF></x:xmpmeta>)"));
    // Pick::none means "no flag requested", not "remove the flag". The foreign pick survives, and
    // ownedPick stays unset because the merge does not adopt it as ours.
    ASSERT_TRUE(XmpExport::writeSidecar({photo(), 2, std::nullopt, Pick::none}, std::nullopt));
    auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo());
    EXPECT_EQ(snapshot->pick, Pick::pick);
    EXPECT_EQ(snapshot->ownedPick, std::nullopt);

    XmpExport::XmpWrite clear{photo(), 2, std::nullopt, Pick::none};
    // Asking for the clear is what removes the flag, even though another program set it.
    clear.clearPick = true;
    ASSERT_TRUE(XmpExport::writeSidecar(clear, std::nullopt));
    snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo());
    EXPECT_EQ(snapshot->pick, std::nullopt);
}

TEST_F(XmpWriting, WriteThatLeavesNoPropertyDeletesTheSidecar)
{
    ASSERT_TRUE(XmpExport::writeSidecar({photo(), 3, LabelColor::red, Pick::none}, std::nullopt));
    // Makes sure that a record exists first; otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(XmpExport::lockedLastWrite(sidecar()));
    XmpExport::XmpWrite write{photo(), 0, std::nullopt, Pick::none};
    // The first write stored only a rating and a label. Clearing both leaves no property, so the
    // file is deleted instead of staying behind as an empty packet.
    write.clearRating = write.clearLabel = true;
    const auto result = XmpExport::writeSidecar(write, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_FALSE(QFileInfo::exists(sidecar()));
    EXPECT_EQ(result->postWriteMtimeMs, std::nullopt);
    // The record goes with the file, so no old time remains to compare a later sidecar with.
    EXPECT_EQ(XmpExport::lockedLastWrite(sidecar()), std::nullopt);
}

// A snapshot that has gone out of date must not fail the write or undo the other program's work.
// The writer reads the file again and merges into what it finds.
TEST_F(XmpWriting, RewriteBetweenSnapshotAndPersistIsReloadedAndMerged)
{
    placeEditorSidecar();
    const auto stale = XmpExport::loadSidecarSnapshotIfPossible(photo());
    ASSERT_TRUE(stale);
    // Another program adds a keyword after our snapshot.
    QByteArray bytes = test::readBytes(sidecar());
    bytes.replace("<rdf:li>first kiss</rdf:li>", "<rdf:li>first kiss</rdf:li><rdf:li>rings</rdf:li>");
    ASSERT_TRUE(test::writeFile(sidecar(), bytes));
    // The time is moved too, so the edit shows even on a volume where times are trusted and bytes
    // are not compared.
    ASSERT_TRUE(test::setMtime(sidecar(), 1'600'000'000));

    const auto result = XmpExport::writeSidecar({photo(), 4, std::nullopt, Pick::none}, stale);
    ASSERT_TRUE(result) << XmpExport::describe(result.error()).toStdString();
    const QByteArray written = test::readBytes(sidecar());
    // Both edits have to be there: the keyword added behind our back and the rating we asked for.
    EXPECT_TRUE(written.contains("rings"));
    EXPECT_EQ(XmpExport::loadSidecarSnapshotIfPossible(photo())->rating, 4);
}

TEST_F(XmpWriting, SidecarChangingBeforeEveryAttemptIsLeftAsTheOtherProgramWroteIt)
{
    placeEditorSidecar();
    int rewrites = 0;
    // Runs before each change check and alters both bytes and time, so no attempt finds the file
    // it loaded. The replacement hits the word again each time: "Vows" becomes "Vows 1", then
    // "Vows 2 1", then "Vows 3 2 1".
    XmpExport::setBeforeChangeCheckHook([&](const QString& path) {
        QByteArray bytes = test::readBytes(path);
        bytes.replace("Vows", QByteArray("Vows ").append(QByteArray::number(++rewrites)));
        test::writeFile(path, bytes);
        test::setMtime(path, 1'600'000'000 + rewrites);
    });
    const auto result = XmpExport::writeSidecar({photo(), 4, std::nullopt, Pick::none}, std::nullopt);
    ASSERT_FALSE(result);
    // A write error is a variant, and std::get throws if it holds another kind of error, which
    // fails the test as well.
    EXPECT_EQ(std::get<XmpExportError>(result.error()).kind, XmpExportError::Kind::concurrentModification);
    // One rewrite for each attempt: the writer gives up after the third and does not loop for as
    // long as the other program keeps saving.
    EXPECT_EQ(rewrites, 3);
    const QByteArray left = test::readBytes(sidecar());
    EXPECT_TRUE(left.contains("Vows 3"));
    EXPECT_TRUE(left.contains("xmp:Rating=\"2\"")); // ours never landed
}

// The guard compares the names in the old and the new packet and refuses a write that would lose
// one, unless that name is ours or is listed as allowed.
TEST_F(XmpWriting, LossyGuardListsExactlyTheMissingTokens)
{
    // These fragments have no root and declare no prefixes; the guard still finds the names. The
    // bare attribute x has no prefix and is not counted.
    const QByteArray old =
        "<a:Keep>1</a:Keep><b:Gone>2</b:Gone><xmp:Rating>1</xmp:Rating><xmpDM:pick>1</xmpDM:pick>"
        "<c:Also x=\"1\" c:attr=\"2\"/>";
    const QByteArray fresh = "<a:Keep>1</a:Keep>";
    const auto refusal = XmpExport::refuseIfLossy(old, fresh, sidecar(), {});
    ASSERT_TRUE(refusal);
    // The list is sorted, not in file order. xmp:Rating is missing from it because the rating is
    // ours to drop, whereas the pick flag is excused only when the caller passes it.
    EXPECT_EQ(refusal->dropped, (QStringList{"b:Gone", "c:Also", "c:attr", "xmpDM:pick"}));
    EXPECT_EQ(XmpExport::refuseIfLossy(old, fresh, sidecar(), {"b:Gone", "c:Also", "c:attr", "xmpDM:pick"}),
              std::nullopt);
    // Without an old packet there is nothing to lose.
    EXPECT_EQ(XmpExport::refuseIfLossy(std::nullopt, fresh, sidecar(), {}), std::nullopt);
}

TEST_F(XmpWriting, LossyGuardComparesPropertiesByNamespaceNotByPrefix)
{
    const QByteArray mm = "http://ns.adobe.com/xap/1.0/mm/";
    const QByteArray derived = "<d xmlns:xapMM='" + mm + "'><xapMM:DerivedFrom>a</xapMM:DerivedFrom></d>";
    const QByteArray flag = "<d xmlns:dm='http://ns.adobe.com/xmp/1.0/DynamicMedia/' dm:pick='1'/>";
    struct Case {
        const char* what;
        QByteArray old;
        QByteArray fresh;
        QSet<QString> extra;
        QStringList dropped;
    };
    // A property survives a change of prefix if its namespace stays, and is lost if the prefix
    // stays but the namespace changes. Losses are mostly named as the old file spells them, but
    // XMP Basic under xap is reported as xmp. If one prefix stands for two namespaces, spelling
    // decides: p:A against q:A counts as lost, although both namespaces are still there.
    const Case cases[] = {
        {"another prefix, same namespace",
         derived,
         "<d xmlns:xmpMM='" + mm + "'><xmpMM:DerivedFrom>a</xmpMM:DerivedFrom></d>",
         {},
         {}},
        {"same prefix, another namespace",
         derived,
         "<d xmlns:xapMM='http://other/'><xapMM:DerivedFrom>a</xapMM:DerivedFrom></d>",
         {},
         {"xapMM:DerivedFrom"}},
        {"really gone", derived, "<d/>", {}, {"xapMM:DerivedFrom"}},
        {"XMP Basic as xap: the rating is ours, the tool is not",
         "<d xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:Rating='1' xap:CreatorTool='t'/>",
         "<d/>",
         {},
         {"xmp:CreatorTool"}},
        {"a flag under another prefix, touched", flag, "<d/>", XmpPickFlag::tripwireTokens(), {}},
        {"a flag under another prefix, untouched", flag, "<d/>", {}, {"dm:pick"}},
        {"RDF structure under another prefix",
         "<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><r:Description r:about=''>"
         "<r:li/></r:Description></r:RDF>",
         "<d/>",
         {},
         {}},
        {"one prefix for two namespaces is compared as spelled",
         "<a xmlns:p='http://one/'><p:A/></a><b xmlns:p='http://two/'><p:A/></b>",
         "<a xmlns:q='http://one/'><q:A/></a><b xmlns:q='http://two/'><q:A/></b>",
         {},
         {"p:A"}},
    };
    for (const Case& c : cases) {
        const auto refusal = XmpExport::refuseIfLossy(c.old, c.fresh, sidecar(), c.extra);
        // No refusal and an empty list are treated as equal, so one table serves both outcomes.
        EXPECT_EQ(refusal ? refusal->dropped : QStringList(), c.dropped) << c.what;
    }
}

// Indexing reads the XMP embedded in photos while an export merges sidecars, and the XMP toolkit
// under both is one process-wide state: neither may see the other's half-done work, and neither
// may wait on the other for ever. Run under the sanitizers, a read without the codec lock shows.
TEST_F(XmpWriting, EmbeddedReadsBesideSidecarMergesLeaveBothIntact)
{
    const QStringList samples{test::cameraSample(QStringLiteral("XMP.jpg")),
                              test::cameraSample(QStringLiteral("ExtendedXMP.jpg")),
                              test::cameraSample(QStringLiteral("DNG.dng"))};
    // The reference results are read before any thread starts, so they can't be affected by the
    // merges.
    std::vector<imageio::PropertyMap> expected;
    for (const QString& sample : samples) {
        const auto read = imageio::readExifProperties(sample);
        ASSERT_TRUE(read) << sample.toStdString();
        expected.push_back(read->dictionaries);
    }
    constexpr int threadsEach = 8;
    QStringList photos;
    std::vector<XmpMetadata::Content> before;
    for (int i = 0; i < threadsEach; ++i) {
        // Each writer has its own photo, DSC_0000 to DSC_0007, and so its own sidecar. The threads
        // share no written file, only the toolkit's state.
        photos << photo(QStringLiteral("DSC_%1.NEF").arg(i, 4, 10, QChar(u'0')));
        ASSERT_TRUE(QFile::copy(test::fixture(QStringLiteral("xmp/editor-develop.xmp")),
                                SidecarFile::sidecarURL(photos.last())));
        QFile::setPermissions(SidecarFile::sidecarURL(photos.last()),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        before.push_back(foreignContent(SidecarFile::sidecarURL(photos.last())));
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> wrongReads = 0, failedMerges = 0, rounds = 0;
    {
        // The threads are joined when this vector is destroyed at the end of the block. The
        // counters are therefore final when they are checked, and the captured locals outlive
        // their users.
        std::vector<std::jthread> threads;
        for (int i = 0; i < threadsEach; ++i) {
            threads.emplace_back([&, i] {
                // Starting at i spreads the readers over the samples: threads 0, 1 and 2 begin
                // with different files, and thread 3 begins with the first again.
                for (int n = i; std::chrono::steady_clock::now() < deadline; ++n) {
                    const auto read = imageio::readExifProperties(samples[n % samples.size()]);
                    if (!read || read->dictionaries != expected[n % samples.size()])
                        ++wrongReads;
                }
            });
            threads.emplace_back([&, i] {
                for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
                    // Runs through 1 to 5 and starts over, so a round never repeats the rating
                    // before it and a stale read-back is noticed.
                    const std::int64_t rating = 1 + n % 5;
                    const auto written =
                        XmpExport::writeSidecar({photos[i], rating, LabelColor::green}, std::nullopt);
                    const auto back = XmpExport::loadSidecarSnapshotIfPossible(photos[i]);
                    if (!written || !back || back->rating != rating)
                        ++failedMerges;
                    ++rounds;
                }
            });
        }
    }
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(failedMerges.load(), 0);
    // Without a single finished round, the zero failures above would say nothing.
    EXPECT_GT(rounds.load(), 0);
    for (int i = 0; i < threadsEach; ++i)
        EXPECT_EQ(foreignContent(SidecarFile::sidecarURL(photos[i])), before[i]) << photos[i].toStdString();
}

TEST_F(XmpWriting, WhatOneFileDeclaresNeverChangesHowAnotherSidecarIsReadOrWritten)
{
    // Builds a packet from namespace declarations and properties. Both land inside one
    // self-closing element, so properties must be given as attributes.
    const auto packet = [](const char* declarations, const char* properties) -> QByteArray {
        return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                          "rdf:about=\"\" ") +
               declarations + ' ' + properties + "/></rdf:RDF></x:xmpmeta>";
    };
    // One program's namespace under one prefix, then the same namespace under another prefix in
    // the next sidecar: each keeps its own.
    const QString first = photo(QStringLiteral("A.NEF"));
    const QString second = photo(QStringLiteral("B.NEF"));
    ASSERT_TRUE(test::writeFile(SidecarFile::sidecarURL(first),
                                packet("xmlns:foo=\"http://example.com/studio/\"", "foo:Look=\"warm\"")));
    ASSERT_TRUE(test::writeFile(SidecarFile::sidecarURL(second),
                                packet("xmlns:bar=\"http://example.com/studio/\"", "bar:Look=\"cold\"")));
    // The order matters: foo has already been used for this namespace when the sidecar that says
    // bar is written.
    for (const QString& path : {first, second}) {
        const auto written = XmpExport::writeSidecar({path, 2, std::nullopt, Pick::none}, std::nullopt);
        EXPECT_TRUE(written) << path.toStdString() << ": "
                             << XmpExport::describe(written.error()).toStdString();
    }
    // The property went in as an attribute and comes back as an element. What counts is that the
    // prefix is still bar and not the foo of the file before.
    EXPECT_TRUE(test::readBytes(SidecarFile::sidecarURL(second)).contains("bar:Look>cold<"));

    // A photo whose embedded packet binds "xmp" to a namespace of its own is read; the editor's
    // sidecar is merged as in a fresh process.
    const QString jpeg = dir.filePath(QStringLiteral("odd.jpg"));
    ASSERT_TRUE(QFile::copy(test::cameraSample(QStringLiteral("XMP.jpg")), jpeg));
    QFile::setPermissions(jpeg, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    imageio::ensureExiv2Ready();
    {
        const std::lock_guard lock(imageio::xmpCodecMutex());
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(jpeg).toStdString());
        image->readMetadata();
        // writeXmpFromPacket makes Exiv2 store this packet as it is. Otherwise it would encode the
        // properties it parsed earlier, and the odd binding would never reach the file.
        image->setXmpPacket(
            packet("xmlns:xmp=\"http://example.com/not-xmp/\"", "xmp:CreatorTool=\"Odd\"").toStdString());
        image->writeXmpFromPacket(true);
        image->writeMetadata();
    }
    // This read takes the odd binding through our own reader before the merge below, which is what
    // the merge has to withstand.
    ASSERT_TRUE(imageio::readExifProperties(jpeg));
    placeEditorSidecar();
    const XmpMetadata::Content before = foreignContent(sidecar());
    const auto merged = XmpExport::writeSidecar({photo(), 5, std::nullopt, Pick::none}, std::nullopt);
    ASSERT_TRUE(merged) << XmpExport::describe(merged.error()).toStdString();
    EXPECT_EQ(foreignContent(sidecar()), before);
    if (test::exiftoolPath()) {
        EXPECT_EQ(test::exiftoolXmp(sidecar()).value("XMP-xmp:Rating").toInt(), 5);
    }

    // The older toolkit's "xap" the camera sample says for XMP Basic is not what we write back,
    // whatever the packets before it declared.
    const QString older = photo(QStringLiteral("C.NEF"));
    ASSERT_TRUE(QFile::copy(test::cameraSample(QStringLiteral("XMP.xmp")), SidecarFile::sidecarURL(older)));
    QFile::setPermissions(SidecarFile::sidecarURL(older), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto rewritten = XmpExport::writeSidecar({older, 5, std::nullopt, Pick::none}, std::nullopt);
    ASSERT_TRUE(rewritten) << XmpExport::describe(rewritten.error()).toStdString();
    const QByteArray written = test::readBytes(SidecarFile::sidecarURL(older));
    EXPECT_TRUE(written.contains("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"")) << written.toStdString();
    // With its colon this matches only names under the xap prefix. The namespace address, which
    // contains "/xap/", and prefixes such as xapMM do not trip it.
    EXPECT_FALSE(written.contains("xap:")) << written.toStdString();
}

} // namespace
} // namespace tarvo
