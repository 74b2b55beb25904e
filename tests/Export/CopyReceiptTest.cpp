// The receipt a copy leaves in its folder, byte for byte.

#include "Export/CopyReceipt.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Entry = CopyReceipt::Entry;
using Status = Entry::Status;

// Fixed and in UTC, so the Generated line can be compared literally.
const QDateTime generatedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc());

// Builds an entry whose source is the name under /card/. Destination and reason stay empty unless
// given, which lets the tests reach the texts that render puts in their place.
Entry entry(const QString& name, Status status, std::optional<QString> destination = std::nullopt,
            std::optional<QString> reason = std::nullopt)
{
    return {name, QStringLiteral("/card/") + name, std::move(destination), status, std::move(reason)};
}

// The entries go in unsorted. They come out by name without regard to case and with runs of digits
// read as numbers, so img_2 stands between IMG_1 and IMG_10; status plays no part in the order.
TEST(CopyReceipt, RendersEveryStatusInFileBrowserOrder)
{
    // Covers the gaps an entry can have: a missing destination is shown as "?", a missing reason
    // gets a default text that depends on the status, and a reason given for a copied file is left
    // out.
    QList<Entry> entries{
        entry("IMG_10.CR3", Status::copied, "/out/IMG_10.CR3"),
        entry("img_2.CR3", Status::healed, "/out/img_2.CR3", "ratings file copied to /out/img_2.xmp"),
        entry("IMG_1.CR3", Status::skipped),
        entry("B.CR3", Status::failed),
        entry("C.CR3", Status::healed),
        entry("D.CR3", Status::copied, std::nullopt, "never shown"),
        entry("E.CR3", Status::skipped, std::nullopt,
              "duplicate filename within this selection — not copied"),
    };
    for (int i = 0; i < 5; ++i)
        entries << entry(QStringLiteral("Z_%1.CR3").arg(i), Status::copied, QStringLiteral("/out/Z"));
    // The totals follow from the list: IMG_10, D and the five Z files are 7 copied, img_2 and C
    // are 2 healed, IMG_1 and E are 2 skipped, and B is the 1 failed, which makes 12.
    const QString expected =
        QStringLiteral("# Quaro Select Copy Receipt\n"
                       "\n"
                       "- Generated: 2026-03-14T09:26:53Z\n"
                       "- Destination: /out\n"
                       "- Source roots: /card, /card2\n"
                       "\n"
                       "## Files\n"
                       "\n"
                       "- FAILED  B.CR3: /card/B.CR3 (unknown error)\n"
                       "- HEALED  C.CR3: /card/C.CR3 -> ? (ratings file copied beside an "
                       "earlier RAW copy)\n"
                       "- COPIED  D.CR3: /card/D.CR3 -> ?\n"
                       "- SKIPPED E.CR3: /card/E.CR3 (duplicate filename within this "
                       "selection — not copied)\n"
                       "- SKIPPED IMG_1.CR3: /card/IMG_1.CR3 (already present at destination)\n"
                       "- HEALED  img_2.CR3: /card/img_2.CR3 -> /out/img_2.CR3 (ratings file "
                       "copied to /out/img_2.xmp)\n"
                       "- COPIED  IMG_10.CR3: /card/IMG_10.CR3 -> /out/IMG_10.CR3\n"
                       "- COPIED  Z_0.CR3: /card/Z_0.CR3 -> /out/Z\n"
                       "- COPIED  Z_1.CR3: /card/Z_1.CR3 -> /out/Z\n"
                       "- COPIED  Z_2.CR3: /card/Z_2.CR3 -> /out/Z\n"
                       "- COPIED  Z_3.CR3: /card/Z_3.CR3 -> /out/Z\n"
                       "- COPIED  Z_4.CR3: /card/Z_4.CR3 -> /out/Z\n"
                       "\n"
                       "## Summary\n"
                       "\n"
                       "Total: 12 — 7 copied, 2 healed, 2 skipped, 1 failed\n");
    // Compared as std::string, which the test framework prints as readable text on a mismatch.
    EXPECT_EQ(CopyReceipt::render(generatedAt, {"/card", "/card2"}, "/out", entries).toStdString(),
              expected.toStdString());
}

TEST(CopyReceipt, SummaryLineOfTheCommonCase)
{
    QList<Entry> entries;
    for (int i = 1; i <= 9; ++i)
        entries << entry(QStringLiteral("IMG_%1.CR3").arg(i), Status::copied, "/out/x");
    entries << entry("H.CR3", Status::healed, "/out/H.CR3") << entry("S.CR3", Status::skipped)
            << entry("F.CR3", Status::failed, std::nullopt, "A.CR2: Permission denied");
    const QString text = CopyReceipt::render(generatedAt, {"/card"}, "/out", entries);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nTotal: 12 — 9 copied, 1 healed, 1 skipped, 1 failed\n")));
    // The label depends on the number of roots: one gives "Source root", two give "Source roots"
    // as in the test above, and none gives "Source: (unknown)" as in the test below.
    EXPECT_TRUE(text.contains(QStringLiteral("\n- Source root: /card\n")));
}

TEST(CopyReceipt, NoEntriesNoSourceAndEqualNamesKeepTheirOrder)
{
    // An empty run still renders both sections, with a placeholder line under Files and a summary
    // of zeros.
    EXPECT_EQ(CopyReceipt::render(generatedAt, {}, "/out", {}),
              QStringLiteral(
                  "# Quaro Select Copy Receipt\n\n- Generated: 2026-03-14T09:26:53Z\n- Destination: /out\n"
                  "- Source: (unknown)\n\n## Files\n\n(no files matched this run)\n\n## Summary\n\n"
                  "Total: 0 — 0 copied, 0 healed, 0 skipped, 0 failed\n"));
    // Only the reasons tell these two entries apart, so the check holds only if sorting by name
    // keeps equal names in the order given.
    const QString text = CopyReceipt::render(generatedAt, {}, "/out",
                                             {entry("A.CR3", Status::failed, std::nullopt, "first"),
                                              entry("A.CR3", Status::failed, std::nullopt, "second")});
    EXPECT_LT(text.indexOf("first"), text.indexOf("second"));
}

TEST(CopyReceipt, StatusRawValues)
{
    for (const auto status : {Status::copied, Status::healed, Status::skipped, Status::failed})
        EXPECT_EQ(CopyReceipt::statusFromRaw(CopyReceipt::rawValue(status)), status);
    // The raw value of Status::copied is spelled differently from the enumerator, and unknown text
    // gives nullopt rather than some default status.
    EXPECT_EQ(CopyReceipt::statusFromRaw("copied"), std::nullopt);
}

TEST(CopyReceipt, WritesIntoAMissingFolderAndReportsFailure)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("new/out");
    const QList<Entry> entries{entry("A.CR3", Status::copied, folder + "/A.CR3")};
    // Neither "new" nor "new/out" exists yet, so write has to make both levels; nullopt means that
    // it succeeded.
    EXPECT_EQ(CopyReceipt::write(generatedAt, {"/card"}, folder, entries), std::nullopt);
    EXPECT_EQ(QString::fromUtf8(test::readBytes(folder + "/Copy-Selects-Receipt.md")),
              CopyReceipt::render(generatedAt, {"/card"}, folder, entries));
    // A second run replaces it.
    EXPECT_EQ(CopyReceipt::write(generatedAt, {"/card"}, folder, {}), std::nullopt);
    EXPECT_TRUE(test::readBytes(folder + "/Copy-Selects-Receipt.md").contains("(no files matched this run)"));

    ASSERT_TRUE(test::writeFile(dir.filePath("blocker"), "x"));
    // A plain file stands where a parent folder would have to be, so the folder cannot be made
    // whatever rights the test runs with.
    const auto failure = CopyReceipt::write(generatedAt, {}, dir.filePath("blocker/out"), entries);
    ASSERT_TRUE(failure.has_value());
    // Only the start of the message is fixed here; what follows the last colon is the cause, which
    // may differ between systems.
    EXPECT_TRUE(failure->startsWith(QStringLiteral("Copy receipt could not be written to ") +
                                    dir.filePath("blocker/out") + ": "))
        << failure->toStdString();
}

} // namespace
} // namespace tarvo
