/*
 * Checks how a new scan of a folder is folded into the photo list on screen. fold pairs records by
 * id, returns nothing when the two sides agree, and otherwise gives the merged list in scan order
 * together with the ids that were added, removed, moved, changed or left unconfirmed. A photo with
 * unchanged content keeps its record from the screen, while a changed one takes the scanned record
 * plus the decisions made on screen. identityFailureFold takes the new list whole and reports all
 * shown photos as changed.
 */
#include "State/FolderRefresh.h"
#include "support/Photos.h"

#include <gtest/gtest.h>

using namespace tarvo;
using FolderRefresh::fold;
using FolderRefresh::Result;

namespace {

// Size and time have fixed defaults, so two calls with the same id and path make records that fold
// sees as unchanged; a case passes other values to stand for a rewritten file. The extension is
// what follows the last dot, in lower case: "/s/old.NEF" gives ".nef".
Asset photo(const QString& id, const QString& path, std::int64_t size = 100, double mtimeMs = 1000.0)
{
    const QString filename = path.section(QLatin1Char('/'), -1);
    return test::photoAt(path, {.id = id,
                                .ext = QLatin1Char('.') + filename.section(QLatin1Char('.'), -1).toLower(),
                                .size = size,
                                .mtimeMs = mtimeMs});
}

// A record as the screen holds it: decided on and analysed.
Asset decided(Asset asset)
{
    asset.rating = 4;
    asset.label = LabelColor::green;
    asset.pick = Pick::pick;
    // From here on the fields are analysis, which fold drops when the content may have changed,
    // unlike the three decisions above.
    asset.focusScore = 77.0;
    asset.phash = QStringLiteral("0123456789abcdef");
    asset.status = AssetStatus::ready;
    return asset;
}

} // namespace

TEST(FolderRefresh, IdenticalRescanYieldsNothing)
{
    const QList<Asset> shown{decided(photo("a", "/s/a.nef")), photo("b", "/s/b.jpg")};
    QList<Asset> rescan{photo("a", "/s/a.nef"), photo("b", "/s/b.jpg")};
    EXPECT_FALSE(fold(shown, rescan, {}, {}).has_value())
        << "a fresh record without decisions changes nothing";
}

TEST(FolderRefresh, AddedAndRemovedKeepUnchangedRecordsAsShown)
{
    Asset kept = decided(photo("m", "/s/m.nef"));
    kept.isProvisional = true;
    const QList<Asset> shown{photo("z", "/s/z.nef"), kept, photo("a", "/s/a.nef")};
    const QList<Asset> rescan{photo("q", "/s/q.nef"), photo("m", "/s/m.nef"), photo("c", "/s/c.nef"),
                              photo("b", "/s/b.nef")};

    const auto result = fold(shown, rescan, {}, {});
    ASSERT_TRUE(result.has_value());
    // The id lists come sorted, whatever the scan order: q, c, b is reported as b, c, q.
    EXPECT_EQ(result->added, (QStringList{"b", "c", "q"}));
    EXPECT_EQ(result->removed, (QStringList{"a", "z"}));
    EXPECT_TRUE(result->changedInPlace.isEmpty());
    EXPECT_TRUE(result->relocated.isEmpty());
    EXPECT_TRUE(result->pathChanged.isEmpty());

    ASSERT_EQ(result->merged.size(), 4);
    EXPECT_EQ(result->merged[0], rescan[0]) << "scan order";
    Asset expectedKept = kept;
    // The scan found m, so its provisional mark goes while rating and analysis stay.
    expectedKept.isProvisional = false;
    EXPECT_EQ(result->merged[1], expectedKept) << "unchanged: the record on screen, confirmed";
}

TEST(FolderRefresh, RenamesRewritesAndRevisions)
{
    const Asset shown = decided(photo("id1", "/s/old.NEF"));
    // The two sets are passed to fold, and the three flags say which lists id1 must land in. A
    // move counts as relocated when the id is in relocatedIds and size and time both match the
    // shown 100 and 1000.0. A time of 1000.5 makes it changedInPlace instead, and 999.0 shows that
    // an older time counts as a change too. pathChanged is set apart from that choice.
    struct Case {
        const char* name;
        Asset scanned;
        QSet<QString> revised;
        QSet<QString> relocatedIds;
        bool relocated;
        bool changedInPlace;
        bool pathChanged;
    };
    // clang-format off
    const Case cases[] = {
        {"renamed by identity, same content", photo("id1", "/s/new.cr3"), {}, {"id1"}, true, false, true},
        {"renamed by identity, time changed", photo("id1", "/s/new.cr3", 100, 1000.5), {}, {"id1"}, false, true,
         true},
        {"renamed by identity, size changed", photo("id1", "/s/new.cr3", 101), {}, {"id1"}, false, true, true},
        {"path changed without identity", photo("id1", "/s/new.cr3"), {}, {}, false, true, true},
        {"revised in place", photo("id1", "/s/old.NEF"), {"id1"}, {}, false, true, false},
        {"rewritten in place", photo("id1", "/s/old.NEF", 100, 999.0), {}, {}, false, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = fold({shown}, {c.scanned}, c.revised, c.relocatedIds);
        ASSERT_TRUE(result.has_value());
        const QStringList one{"id1"};
        EXPECT_EQ(result->relocated, c.relocated ? one : QStringList{});
        EXPECT_EQ(result->changedInPlace, c.changedInPlace ? one : QStringList{});
        EXPECT_EQ(result->pathChanged, c.pathChanged ? one : QStringList{});
        EXPECT_TRUE(result->added.isEmpty() && result->removed.isEmpty());

        ASSERT_EQ(result->merged.size(), 1);
        const Asset& merged = result->merged[0];
        if (c.relocated) {
            // The whole record moves, analysis included; only location and name follow the scan.
            Asset expected = shown;
            expected.url = c.scanned.url;
            expected.filename = "new.cr3";
            expected.ext = ".cr3";
            EXPECT_EQ(merged, expected);
        } else {
            // A fresh record from the scan that keeps the decisions shown on screen.
            Asset expected = c.scanned;
            expected.rating = shown.rating;
            expected.label = shown.label;
            expected.pick = shown.pick;
            EXPECT_EQ(merged, expected);
            EXPECT_FALSE(merged.focusScore.has_value());
        }
    }
}

TEST(FolderRefresh, DuplicateIdentifiersOnScreenFirstOneWins)
{
    Asset first = decided(photo("d", "/s/d.nef"));
    Asset second = photo("d", "/s/elsewhere/d.nef", 5, 5.0);
    // The second d differs in path, size and time, so comparing against it would report a change.
    // The record named gone gives fold something to report; without it there would be no result
    // whose merged list could be checked.
    const QList<Asset> shown{first, second, photo("gone", "/s/gone.nef")};
    const auto result = fold(shown, {photo("d", "/s/d.nef")}, {}, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->removed, QStringList{"gone"});
    EXPECT_TRUE(result->changedInPlace.isEmpty()) << "compared with the first occurrence only";
    ASSERT_EQ(result->merged.size(), 1);
    EXPECT_EQ(result->merged[0], first);
}

TEST(FolderRefresh, IdentityFailureFoldAlwaysReplacesEverything)
{
    const QList<Asset> shown{decided(photo("b", "/s/b.nef")), photo("a", "/s/a.nef")};
    // Passing the same list twice still reports both ids as changed, where fold would return
    // nothing.
    const Result same = FolderRefresh::identityFailureFold(shown, shown);
    EXPECT_EQ(same.merged, shown);
    EXPECT_EQ(same.changedInPlace, (QStringList{"a", "b"}));
    EXPECT_TRUE(same.added.isEmpty() && same.removed.isEmpty());

    const QList<Asset> quarantined{photo("tarvo-quarantine-v1:2", "/s/b.nef"),
                                   photo("tarvo-quarantine-v1:1", "/s/a.nef")};
    // The new ids have nothing in common with the old ones, so a and b are listed as removed and
    // as changed at once, and the matching paths do not make them relocated.
    const Result swapped = FolderRefresh::identityFailureFold(shown, quarantined);
    EXPECT_EQ(swapped.merged, quarantined);
    EXPECT_EQ(swapped.added, (QStringList{"tarvo-quarantine-v1:1", "tarvo-quarantine-v1:2"}));
    EXPECT_EQ(swapped.removed, (QStringList{"a", "b"}));
    EXPECT_EQ(swapped.changedInPlace, (QStringList{"a", "b"}));
    EXPECT_TRUE(swapped.relocated.isEmpty() && swapped.pathChanged.isEmpty());
}

// A photo the scan kept on the list without finding its file: it turns unconfirmed once, its
// record keeps its decisions, and a later scan that still misses it changes nothing.
TEST(FolderRefresh, APhotoKeptWithoutItsFileTurnsUnconfirmedOnce)
{
    const QList<Asset> shown{decided(photo("a", "/s/a.nef")), decided(photo("b", "/s/b.nef"))};
    Asset missing = photo("b", "/s/b.nef");
    missing.isProvisional = true;
    const auto result = fold(shown, {photo("a", "/s/a.nef"), missing}, {}, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->unconfirmed, QStringList{"b"});
    EXPECT_TRUE(result->added.isEmpty() && result->removed.isEmpty() && result->changedInPlace.isEmpty());
    ASSERT_EQ(result->merged.size(), 2);
    EXPECT_FALSE(result->merged[0].isProvisional);
    EXPECT_TRUE(result->merged[1].isProvisional);
    EXPECT_EQ(result->merged[1].rating, 4);

    // unconfirmed marks the step from confirmed to provisional. Now b is provisional on both
    // sides, so there is no step to report.
    EXPECT_FALSE(fold(result->merged, {photo("a", "/s/a.nef"), missing}, {}, {}).has_value());
}
