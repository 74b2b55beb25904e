// Reading a sidecar into a snapshot, and noticing that it changed since.

#include "Export/XmpExport.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo {
namespace {

// Rating and label are both present as attributes whatever is filled in, so an empty value tests
// an attribute that is there but blank, not one that is missing.
const QByteArray ratedPacket =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="%R" xmp:Label="%L"/></rdf:RDF></x:xmpmeta>)";

// Fills a copy, so the shared template keeps its placeholders. Values go in unescaped: a quote or
// an angle bracket would break the XML. Ratings of equal length give packets of equal size, which
// the same-size test below relies on.
QByteArray packet(const char* rating, const char* label = "Blue")
{
    return QByteArray(ratedPacket).replace("%R", rating).replace("%L", label);
}

class XmpReading : public ::testing::Test {
protected:
    // The provider is set without an object, so it would outlive the test that installed it and
    // decide how the next one treats its volume.
    void TearDown() override { XmpExport::setFileSystemTypeNameProvider({}); }
    // No photo is created here; loads find the sidecar from the photo's name alone.
    QString photo() const { return dir.filePath("IMG_1.CR3"); }
    QString sidecar() const { return dir.filePath("IMG_1.xmp"); }
    QTemporaryDir dir;
};

TEST_F(XmpReading, LoadStates)
{
    using State = XmpExport::SidecarLoad::State;
    // Well-formed RDF with a description but no properties. It has to count as loaded, which keeps
    // "nothing set" apart from "could not be read".
    const QByteArray emptyPacket =
        R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
    struct Case {
        const char* what;
        std::function<void()> make;
        State state;
    };
    // A dangling link counts as absent, while something that exists but yields no XMP is
    // unreadable. A plain blocking open of the pipe would hang, as nothing writes to it. The
    // oversized file is a good packet followed by maxSidecarBytes spaces, so it passes the limit
    // by exactly the packet's length.
    const Case cases[] = {
        {"nothing there", [] {}, State::absent},
        {"broken link", [&] { QFile::link(dir.filePath("gone"), sidecar()); }, State::absent},
        {"a folder", [&] { QDir().mkpath(sidecar()); }, State::unreadable},
        {"plain text", [&] { test::writeFile(sidecar(), "rating: 5"); }, State::unreadable},
        {"zero bytes", [&] { test::writeFile(sidecar(), ""); }, State::unreadable},
        {"XML that is not XMP", [&] { test::writeFile(sidecar(), "<html><body>hi</body></html>"); },
         State::unreadable},
        {"a pipe", [&] { ::mkfifo(QFile::encodeName(sidecar()).constData(), 0600); }, State::unreadable},
        {"entity declarations",
         [&] { test::writeFile(sidecar(), "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + packet("3")); },
         State::unreadable},
        {"larger than a sidecar can be",
         [&] { test::writeFile(sidecar(), packet("3") + QByteArray(XmpExport::maxSidecarBytes, ' ')); },
         State::unreadable},
        {"the empty packet", [&] { test::writeFile(sidecar(), emptyPacket); }, State::loaded},
        {"stray bytes around the packet",
         [&] { test::writeFile(sidecar(), "\x01junk" + packet("3") + "junk\x02"); }, State::loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left a folder, which QFile::remove does not delete, or a
        // file, link or pipe, which the recursive removal does not handle. Both calls are needed
        // for a clean start.
        QDir(sidecar()).removeRecursively();
        QFile::remove(sidecar());
        c.make();
        const auto load = XmpExport::loadSidecarState(photo());
        EXPECT_EQ(load.state, c.state);
        if (c.state == State::unreadable) {
            EXPECT_EQ(load.path, sidecar());
        }
    }
    // Loading the empty packet must give a snapshot whose values are all unset, not a rating of 0
    // or a default label.
    QFile::remove(sidecar());
    test::writeFile(sidecar(), emptyPacket);
    const auto empty = XmpExport::loadSidecarSnapshotIfPossible(photo());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rating, std::nullopt);
    EXPECT_EQ(empty->label, std::nullopt);
    EXPECT_EQ(empty->pick, std::nullopt);
}

TEST_F(XmpReading, RatingAndLabelValues)
{
    // A rating is a whole number with an optional sign and nothing around it: "+3" gives 3, but
    // "3.0" and " 3" give none. Labels match by exact case and without trimming. The twenty-digit
    // rating does not fit in 64 bits and is dropped, yet the label beside it is still read: one
    // bad value does not spoil the other.
    const std::tuple<const char*, const char*, std::optional<std::int64_t>, std::optional<LabelColor>>
        cases[] = {
            {"+3", "Blue", 3, LabelColor::blue},
            {"-1", "Purple", -1, LabelColor::purple},
            {"3.0", "red", std::nullopt, std::nullopt},
            {" 3", "Red ", std::nullopt, std::nullopt},
            {"", "", std::nullopt, std::nullopt},
            {"99999999999999999999", "Red", std::nullopt, LabelColor::red},
        };
    for (const auto& [rating, label, expectedRating, expectedLabel] : cases) {
        test::writeFile(sidecar(), packet(rating, label));
        const auto [r, l] = XmpExport::readSidecarRatingLabel(photo());
        EXPECT_EQ(r, expectedRating) << rating;
        EXPECT_EQ(l, expectedLabel) << label;
    }
}

TEST_F(XmpReading, SameSizeAndTimeWithOtherBytesIsCaughtWhereTimesAreNotTrusted)
{
    // "4" takes the place of "3", so the length is the same, and the old time is put back. Only
    // the bytes can give the rewrite away.
    const auto rewriteKeepingSizeAndTime = [&] {
        test::writeFile(sidecar(), packet("4"));
        test::setMtime(sidecar(), 1'650'000'000, 250'000'000);
    };
    test::writeFile(sidecar(), packet("3"));
    test::setMtime(sidecar(), 1'650'000'000, 250'000'000);

    // This volume (and any whose type cannot be read) compares the bytes.
    const auto hashed = XmpExport::loadSidecarSnapshotIfPossible(photo());
    ASSERT_TRUE(hashed && hashed->contentHash);
    EXPECT_EQ(hashed->contentHash->size(), 32);
    // Checked before the rewrite, so that the later positive answer cannot come from a comparison
    // that reports a change every time.
    EXPECT_FALSE(XmpExport::sidecarChangedSinceSnapshot(hashed, sidecar()));
    rewriteKeepingSizeAndTime();
    EXPECT_TRUE(XmpExport::sidecarChangedSinceSnapshot(hashed, sidecar()));

    // On HFS the times are trusted: no digest, and the bytes are never read again.
    XmpExport::setFileSystemTypeNameProvider([](const QString&) { return QStringLiteral("HFS"); });
    // The file holds rating 4 by now. It goes back to 3 and a new snapshot is taken, because the
    // earlier one carries a digest.
    test::writeFile(sidecar(), packet("3"));
    test::setMtime(sidecar(), 1'650'000'000, 250'000'000);
    const auto trusted = XmpExport::loadSidecarSnapshotIfPossible(photo());
    ASSERT_TRUE(trusted);
    EXPECT_FALSE(trusted->contentHash);
    rewriteKeepingSizeAndTime();
    // The bytes do differ here; without a digest, equal size and time pass as unchanged. Moving
    // the time by about a second is then enough to report a change.
    EXPECT_FALSE(XmpExport::sidecarChangedSinceSnapshot(trusted, sidecar()));
    test::setMtime(sidecar(), 1'650'000'001);
    EXPECT_TRUE(XmpExport::sidecarChangedSinceSnapshot(trusted, sidecar()));

    // A provider that can't name the volume type falls on the careful side: the bytes must be
    // compared.
    XmpExport::setFileSystemTypeNameProvider([](const QString&) { return std::nullopt; });
    EXPECT_TRUE(XmpExport::sidecarNeedsByteHashGuard(sidecar()));
}

TEST_F(XmpReading, AppearingAndDisappearingSidecarsAreChanges)
{
    // An empty snapshot stands for "there was no sidecar". That agrees with a missing file and
    // disagrees with one that has appeared since.
    EXPECT_FALSE(XmpExport::sidecarChangedSinceSnapshot(std::nullopt, sidecar()));
    test::writeFile(sidecar(), packet("3"));
    EXPECT_TRUE(XmpExport::sidecarChangedSinceSnapshot(std::nullopt, sidecar()));
    for (const char* type : {"hfs", "msdos"}) {
        XmpExport::setFileSystemTypeNameProvider(
            [type](const QString&) { return QString::fromLatin1(type); });
        // Each round deletes the sidecar at its end, so it is written again before the next
        // snapshot.
        test::writeFile(sidecar(), packet("3"));
        const auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo());
        ASSERT_TRUE(snapshot);
        QFile::remove(sidecar());
        EXPECT_TRUE(XmpExport::sidecarChangedSinceSnapshot(snapshot, sidecar())) << type;
    }
}

TEST_F(XmpReading, CurrentBytesFollowTheFileNotALinkSwappedIn)
{
    test::writeFile(sidecar(), packet("3"));
    const auto current = XmpExport::currentSidecarByteHashSnapshot(sidecar());
    ASSERT_TRUE(current);
    // The temporary folder may itself lie behind a link, as on macOS, so the expected path is made
    // canonical as well.
    EXPECT_EQ(current->first, QFileInfo(sidecar()).canonicalFilePath());
    EXPECT_FALSE(XmpExport::currentSidecarByteHashSnapshot(dir.path())) << "a folder is not a sidecar";
}

} // namespace
} // namespace tarvo
