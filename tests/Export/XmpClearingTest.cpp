// Taking our own values back out: only with matching provenance, only what it names.

#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using XmpExport::XmpClearDecision;

// The baseline record the gate cases are checked against. The default time 1000 matches the cases
// that pass 1000 as the sidecar's time, while a case passing 2000 stands for a file saved after
// our write.
XmpProvenance provenance(std::int64_t rating, std::optional<LabelColor> label, double mtime = 1000)
{
    return {QStringLiteral("/s/a.xmp"), QStringLiteral("id"), rating, label, mtime};
}

// A gate opens only when several things agree: the value is gone from the photo's decisions, the
// row names it, the file still has the recorded time, and the file still holds the recorded value.
// Each case below breaks one of these or meets them all.
TEST(XmpClearing, RemovalGates)
{
    const auto gates =
        [](std::int64_t rating, std::optional<LabelColor> label, Pick pick, std::optional<XmpProvenance> row,
           std::optional<double> mtime, std::int64_t sidecarRating, std::optional<LabelColor> sidecarLabel,
           std::optional<Pick> sidecarPick, std::optional<Pick> owned, bool mergeFailed = false) {
            return XmpExport::removalGates(rating, label, pick, row, mtime, sidecarRating, sidecarLabel,
                                           sidecarPick, owned, mergeFailed, QStringLiteral("a.xmp"));
        };
    // Untouched since our write: the removed label goes, without a warning.
    auto g =
        gates(3, std::nullopt, Pick::none, provenance(3, LabelColor::red), 1000, 3, LabelColor::red, {}, {});
    // The photo still has rating 3, so only the label is up for removal. Row and file agree on red
    // and on time 1000.
    EXPECT_TRUE(g.clearLabel);
    EXPECT_TRUE(g.warnings.isEmpty());
    // Saved elsewhere since: the label stays and the user is told.
    g = gates(3, std::nullopt, Pick::none, provenance(3, LabelColor::red), 2000, 3, LabelColor::red, {}, {});
    // The file still holds 3 and red, exactly as recorded, so the time alone (2000 against 1000)
    // keeps this gate closed.
    EXPECT_FALSE(g.clearLabel);
    // ASSERT rather than EXPECT, because indexing an empty list on the next line would be invalid.
    // The count of one also shows that the rating, which is still set, causes no warning.
    ASSERT_EQ(g.warnings.size(), 1);
    EXPECT_TRUE(g.warnings[0].startsWith("a.xmp: the label you removed in Quaro Select was NOT cleared"));
    // Same time, but the rating was changed from 3 to 4 by someone else.
    g = gates(0, std::nullopt, Pick::none, provenance(3, {}), 1000, 4, {}, {}, {});
    // Both times are 1000 here, so the mismatch of values, 3 in the row against 4 in the file, is
    // what closes the gate.
    EXPECT_FALSE(g.clearRating);
    ASSERT_EQ(g.warnings.size(), 1);
    EXPECT_TRUE(g.warnings[0].contains("the rating you removed"));
    // A stored 7 is the 5 in the file.
    EXPECT_TRUE(gates(0, {}, Pick::none, provenance(7, {}), 1000, 5, {}, {}, {}).clearRating);
    // A flag we never wrote is not ours to remove, and nobody is warned about it.
    g = gates(0, {}, Pick::none, provenance(0, {}), 1000, 0, {}, Pick::pick, std::nullopt);
    // Comparing with a default-constructed result covers the clear flags and the warnings
    // together. The next case differs only in the owned flag, and that alone opens the pick gate.
    EXPECT_EQ(g, XmpExport::XmpRemovalGates{});
    EXPECT_TRUE(gates(0, {}, Pick::none, provenance(0, {}), 1000, 0, {}, Pick::pick, Pick::pick).clearPick);
    // Decisions that could not be merged from the catalogue remove nothing.
    EXPECT_EQ(
        gates(0, {}, Pick::none, provenance(3, LabelColor::red), 1000, 3, LabelColor::red, {}, {}, true),
        XmpExport::XmpRemovalGates{});
}

// Every table row is judged against the same record: rating 3, red, written at time 1000, for a
// photo that now has no label and no flag.
TEST(XmpClearing, ClearDecisions)
{
    using Values = std::optional<XmpExport::SidecarValues>;
    const Values red3 = XmpExport::SidecarValues{3, LabelColor::red};
    // An empty mtime means there is no sidecar. An empty current means the values are not known,
    // so a matching time is enough to clear; a present but blank SidecarValues differs from the
    // recorded 3 and red and gives a conflict.
    struct Case {
        const char* what;
        XmpClearDecision expected;
        std::int64_t assetRating;
        std::optional<double> mtime;
        Values current;
        Pick owned;
        std::optional<Pick> currentPick;
    };
    // In the first row the photo still has rating 2, and that stops everything, even though its
    // red label is gone. A missing sidecar is a noop rather than a conflict, since nothing is left
    // to remove.
    const Case cases[] = {
        {"still decided", XmpClearDecision::noop(), 2, 1000, red3, Pick::none, {}},
        {"sidecar gone", XmpClearDecision::noop(), 0, std::nullopt, red3, Pick::none, {}},
        {"edited since", XmpClearDecision::conflict(), 0, 2000, red3, Pick::none, {}},
        {"rating changed",
         XmpClearDecision::conflict(),
         0,
         1000,
         XmpExport::SidecarValues{4, LabelColor::red},
         Pick::none,
         {}},
        {"unreadable counts as no values",
         XmpClearDecision::conflict(),
         0,
         1000,
         XmpExport::SidecarValues{},
         Pick::none,
         {}},
        {"values unknown", XmpClearDecision::clear(true, true, false), 0, 1000, std::nullopt, Pick::none, {}},
        {"ours", XmpClearDecision::clear(true, true, true), 0, 1000, red3, Pick::reject, Pick::reject},
        {"flag changed", XmpClearDecision::conflict(), 0, 1000, red3, Pick::reject, Pick::pick},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmpExport::clearDecision(c.assetRating, std::nullopt, 3, LabelColor::red, c.mtime, 1000,
                                           c.current, Pick::none, c.owned, c.currentPick),
                  c.expected)
            << c.what;
    }
    // The times match, yet with rating 0, no label and no owned flag in the record there is
    // nothing to take out.
    EXPECT_EQ(XmpExport::clearDecision(0, {}, 0, {}, 1000, 1000, {}, Pick::none, Pick::none, {}),
              XmpClearDecision::noop())
        << "the row names nothing";
}

TEST(XmpClearing, ClearSidecarRemovesOnlyWhatIsAsked)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("DSC_1.NEF");
    const QString sidecar = SidecarFile::sidecarURL(photo);
    ASSERT_TRUE(QFile::copy(test::fixture("xmp/editor-develop.xmp"), sidecar));
    // QFile::copy carries the permissions over too, so a read-only fixture would give a sidecar
    // that cannot be rewritten.
    QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Adds the flag that is cleared later. It passes rating 0, so the 2 read back at the end comes
    // from the fixture and not from this call.
    ASSERT_TRUE(XmpExport::writeSidecar({photo, 0, std::nullopt, Pick::pick}, std::nullopt));

    // Nothing asked: the file is not even read.
    const QByteArray before = test::readBytes(sidecar);
    auto result = XmpExport::clearSidecar(photo, false, false, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (XmpExport::XmpClearResult{sidecar, std::nullopt, {}}));

    // The three switches stand for rating, label and pick, in that order, so the rating has to
    // survive.
    result = XmpExport::clearSidecar(photo, false, true, true);
    ASSERT_TRUE(result) << XmpExport::describe(result.error()).toStdString();
    EXPECT_EQ(result->postWriteMtimeMs, SidecarFile::mtimeMsOrNil(sidecar));
    const auto snapshot = XmpExport::loadSidecarSnapshotIfPossible(photo);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->rating, 2);
    EXPECT_EQ(snapshot->label, std::nullopt);
    EXPECT_EQ(snapshot->pick, std::nullopt);
    // The mark that the flag is ours must go together with the flag; left behind, it would claim a
    // value that is no longer there.
    EXPECT_EQ(snapshot->ownedPick, std::nullopt);
    EXPECT_TRUE(test::readBytes(sidecar).contains("first kiss"));
    EXPECT_NE(test::readBytes(sidecar), before);
}

TEST(XmpClearing, ClearingTheLastValueDeletesAndAnUnparseableSidecarStaysAsItIs)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("a.jpg");
    // Creates a sidecar whose only value is the rating, so clearing that rating leaves no property
    // and the file itself has to go.
    ASSERT_TRUE(XmpExport::writeSidecar({photo, 3, std::nullopt, Pick::none}, std::nullopt));
    auto result = XmpExport::clearSidecar(photo, true, false, false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.jpg.xmp")));
    EXPECT_EQ(result->postWriteMtimeMs, std::nullopt);

    // The elements are never closed, so this cannot be parsed as XML.
    const QByteArray broken = "<x:xmpmeta><rdf:RDF>half";
    ASSERT_TRUE(test::writeFile(dir.filePath("a.jpg.xmp"), broken));
    result = XmpExport::clearSidecar(photo, true, true, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<XmpExportError>(result.error()).kind, XmpExportError::Kind::unreadableSidecar);
    // Equal bytes show that the failed call neither rewrote the file nor deleted it, even with all
    // three values asked for.
    EXPECT_EQ(test::readBytes(dir.filePath("a.jpg.xmp")), broken);
}

} // namespace
} // namespace tarvo
