// The export error log's entries and its rollover, and the export sentences.

#include "Export/ExportLog.h"
#include "Export/ExportCopy.h"
#include "Export/XmpExportError.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ExportLog, EntryFormat)
{
    // The time is passed in and ends in Z, so the expected text depends neither on the clock nor
    // on the local time zone.
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-03-14T09:26:53Z"), Qt::ISODate);
    // Without warnings their heading is left out, and the errors follow the folder directly.
    EXPECT_EQ(ExportLog::entry("XMP export", "/shoot", {"a: one", "b: two"}, {}, at),
              QStringLiteral("\u2500\u2500 2026-03-14T09:26:53Z  XMP export\n   /shoot\n   \u2717 a: one\n   "
                             "\u2717 b: two\n"));
    EXPECT_EQ(
        ExportLog::entry("Copy Selects", "/dest", {}, {"w1", "w2"}, at),
        QStringLiteral(
            "\u2500\u2500 2026-03-14T09:26:53Z  Copy Selects\n   /dest\n   warnings:\n   ! w1\n   ! w2\n"));
}

// The steps share one log path and build on each other: nothing written, then created, then
// extended, then filled to a set size for the limit.
TEST(ExportLog, AppendsCreatesAndStartsAfreshPastTheLimit)
{
    QTemporaryDir dir;
    // Neither folder exists yet, so the first append with something to say has to create both.
    const QString log = dir.filePath("state/deeper/export-errors.log");
    ExportLog::append("XMP export", "/shoot", {}, {}, log);
    EXPECT_FALSE(QFileInfo::exists(log)) << "a clean run leaves no trace";
    // With no log path there is nowhere to write, and the call only has to return normally despite
    // the error it is given.
    ExportLog::append("XMP export", "/shoot", {"e"}, {}, std::nullopt);

    ExportLog::append("XMP export", "/shoot", {"first"}, {}, log);
    const QByteArray first = test::readBytes(log);
    // Here append takes the time itself, so only the shape of the stamp can be matched: whole
    // seconds, then Z.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\u2500\u2500 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  XMP export\n"))
                    .match(QString::fromUtf8(first))
                    .hasMatch());
    ExportLog::append("XMP export", "/shoot", {"second"}, {}, log);
    // The earlier bytes must survive unchanged at the front, which rules out rewriting the log for
    // each entry.
    EXPECT_TRUE(test::readBytes(log).startsWith(first));

    // The size is judged before the new entry is added: a log of exactly rolloverBytes still grows
    // past the limit, while one byte more drops the old content.
    for (const qint64 size : {ExportLog::rolloverBytes, ExportLog::rolloverBytes + 1}) {
        ASSERT_TRUE(test::writeFile(log, QByteArray(size, 'x')));
        ExportLog::append("Copy Selects", "/dest", {"new"}, {}, log);
        const QByteArray after = test::readBytes(log);
        if (size == ExportLog::rolloverBytes) {
            EXPECT_TRUE(after.startsWith(QByteArray(size, 'x'))) << "exactly at the limit is appended to";
        } else {
            // These are the UTF-8 bytes of the two U+2500 characters that open an entry, since the
            // log is read back as raw bytes.
            EXPECT_TRUE(after.startsWith("\xE2\x94\x80\xE2\x94\x80 ")) << "past the limit starts afresh";
            // One short entry fits well under 200 bytes, so this fails if the old filler was kept
            // behind it.
            EXPECT_LT(after.size(), 200);
        }
    }
}

TEST(ExportCopy, PlaceholdersAreFilledInOrder)
{
    EXPECT_EQ(
        ExportCopy::text(ExportCopy::ExternalEditPreventedClear{"a.xmp"}),
        "a.xmp was edited outside Quaro Select since Quaro Select last wrote it; the rating/label/flag you "
        "removed "
        "in Quaro Select was NOT cleared there (those other changes were kept). Try clearing it again after "
        "reviewing that file if you still want it gone.");
    EXPECT_TRUE(
        ExportCopy::text(ExportCopy::ProvenanceFailure{"disk full"})
            .startsWith("Quaro Select couldn't save a record of what it just wrote (disk full) \u2014"));
    // The two values differ in kind, so filling them in the wrong order would show as "denied →
    // bucket: a.nef".
    EXPECT_EQ(ExportCopy::text(ExportCopy::BucketFailure{"a.nef", "denied"}), "a.nef \u2192 bucket: denied");
    // A full path goes in but only the file name comes out, and the property names are joined by a
    // comma in the order given.
    EXPECT_EQ(XmpExportError::lossyRoundTrip("/s/a.xmp", {"dc:subject", "x:y"}).description(),
              "updating the ratings file a.xmp would have dropped existing info (dc:subject, x:y) \u2014 "
              "left it untouched");
    EXPECT_EQ(XmpExportError::concurrentModification("/s/a.xmp").description(),
              "the ratings file a.xmp was edited outside Quaro Select while exporting \u2014 left it "
              "untouched rather "
              "than overwrite those changes");
}

} // namespace
} // namespace tarvo
