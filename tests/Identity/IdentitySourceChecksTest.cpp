// Source checks on a temporary tree that the fake mount layer presents as a trusted volume.
#include "Identity/IdentitySourceChecks.h"
#include "IdentityTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

using namespace tarvo;

// Both presence and absence need proof, and whatever cannot be shown comes back as unproven. The
// files are real; only the mount table and the refused lstat are made up.
TEST(IdentitySourceChecks, AbsentOnlyOnTheExpectedVolumeAndPresentOnlyAsTheSameObject)
{
    using St = IdentitySourceAbsenceStatus;
    QTemporaryDir dir;
    // Symbolic links in the temporary path are resolved first, so that the fake mount point is a
    // true prefix of the paths used below.
    const QString root = QDir(dir.path()).canonicalPath();
    auto layer = test::fakeLayerWith(
        {root, QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"), QStringLiteral("vol")});
    const IdentityLocatorProvider::Options options{layer, nullptr};
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/old")));
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/old/kept.nef"), 1000, 'k'));
    // Same size as kept.nef, so size alone cannot tell the two files apart.
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/old/other.nef"), 1000, 'o'));
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/file"), 10, 'f'));

    // A photo catalogued with the evidence of its file as it was captured.
    const auto catalogued = [&](const QString& id, const QString& path, const QString& capturedFrom) {
        // The catalogued path and the file that gives the evidence are separate arguments, because
        // a photo that is gone has no file left to capture. Those entries borrow the evidence of
        // kept.nef.
        Asset asset;
        asset.id = id;
        asset.url = path;
        auto scan = IdentitySourceChecks::freshSourceScan(capturedFrom, asset, options);
        EXPECT_TRUE(scan) << qPrintable(scan.error().what());
        // Size and time come from the same scan as the locators, so the row and its evidence
        // describe one revision. Otherwise the unchanged file would not count as the same object.
        asset.size = scan->asset.size;
        asset.mtimeMs = scan->asset.mtimeMs;
        return IdentityCatalogEntry{
            asset, {id, path, path, IdentityLocationState::active, std::nullopt}, scan->locators};
    };
    const QString kept = root + QStringLiteral("/old/kept.nef");
    const QString gone = root + QStringLiteral("/old/gone.nef");
    const QString deep = root + QStringLiteral("/removed/folder/gone.nef");
    const QString underFile = root + QStringLiteral("/file/gone.nef");
    const QString denied = root + QStringLiteral("/locked/gone.nef");
    // The folder does not exist, so a real lstat would give ENOENT and look like absence. The
    // entry makes the layer answer EACCES, whatever rights the test runs with.
    layer->probeErrors.insert(denied, EACCES);

    // Every locator is moved to another volume key, so the evidence agrees with itself but names a
    // volume that is not mounted.
    IdentityCatalogEntry otherVolume = catalogued(QStringLiteral("v"), gone, kept);
    for (auto& locator : otherVolume.locators)
        locator.volumeKey = QStringLiteral("elsewhere");
    IdentityCatalogEntry twoVolumes = catalogued(QStringLiteral("w"), gone, kept);
    // Only the first locator is changed. The others still name the mounted volume, so the evidence
    // contradicts itself.
    twoVolumes.locators.front().volumeKey = QStringLiteral("elsewhere");
    // Several entries share a path and differ by ID, so a move has to find its entry by ID. Entry
    // "o" is catalogued at kept.nef but carries the evidence of other.nef.
    const QList<IdentityCatalogEntry> catalog{
        catalogued(QStringLiteral("k"), kept, kept),
        catalogued(QStringLiteral("o"), kept, root + QStringLiteral("/old/other.nef")),
        catalogued(QStringLiteral("g"), gone, kept),
        catalogued(QStringLiteral("d"), deep, kept),
        catalogued(QStringLiteral("f"), underFile, kept),
        catalogued(QStringLiteral("x"), denied, kept),
        otherVolume,
        twoVolumes};
    struct Case {
        const char* name;
        const char* id;
        QString from;
        St expected;
    };
    const Case cases[] = {
        {"the catalogued file, unchanged", "k", kept, St::sameCatalogObjectPresent},
        {"another file at the source", "o", kept, St::unproven},
        {"gone from a mounted trusted volume", "g", gone, St::absentOnExpectedMountedVolume},
        {"gone with its folders", "d", deep, St::absentOnExpectedMountedVolume},
        {"a file where a folder was", "f", underFile, St::absentOnExpectedMountedVolume},
        {"a folder that may not be searched", "x", denied, St::unproven},
        {"expected on another volume", "v", gone, St::unproven},
        {"evidence from two volumes", "w", gone, St::unproven},
        {"not in the catalogue", "nobody", gone, St::unproven},
    };
    // The moves stand in the order of the cases, so status i belongs to case i. Nothing exists at
    // the destination, and absence on the mounted volume is proven without it.
    QList<IdentityRelinkMove> moves;
    for (const Case& c : cases)
        moves.append({QString::fromUtf8(c.id), c.from, root + QStringLiteral("/new/x.nef")});
    const auto statuses = IdentitySourceChecks::sourceStatuses(moves, catalog, options);
    // Has to stop the test on a mismatch, because the loop below indexes statuses by the number of
    // cases.
    ASSERT_EQ(statuses.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(statuses[i], cases[i].expected) << cases[i].name;

    // The same file changed since it was catalogued.
    ASSERT_TRUE(test::writePattern(kept, 1001, 'k'));
    // Move 0 is the case that was sameCatalogObjectPresent before. The file was rewritten in place
    // at the same path, but 1001 bytes no longer match the catalogued 1000.
    EXPECT_EQ(IdentitySourceChecks::sourceStatuses({moves[0]}, catalog, options), QList<St>{St::unproven});

    // A card whose volume does not allow deactivation never proves absence.
    IdentityLocatorProvider::Options card{
        test::fakeLayerWith(
            {root, QStringLiteral("vfat"), QStringLiteral("/dev/sdd1"), QStringLiteral("vol")}),
        nullptr};
    // Move 2 was proven absent on ext4. The root and the UUID are the same here, but with vfat the
    // same missing file stays unproven.
    EXPECT_EQ(IdentitySourceChecks::sourceStatuses({moves[2]}, catalog, card), QList<St>{St::unproven});
}

// A card put back in under another mount point: its photo's old path leads to the empty folder
// the card was mounted on before. Nothing of the card can be there once the card, known by its
// UUID and mounted nowhere else, holds the destination at the very place inside it where the old
// path had the photo; that holds whatever the card's file system.
TEST(IdentitySourceChecks, ACardMountedAgainElsewhereLeavesNothingAtItsOldPaths)
{
    using St = IdentitySourceAbsenceStatus;
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QString before = root + QStringLiteral("/media/A"), after = root + QStringLiteral("/media/B");
    // The old mount point is left as an empty folder. No row of the fake table names it, so its
    // paths now belong to the "/" volume.
    ASSERT_TRUE(QDir().mkpath(before));
    ASSERT_TRUE(QDir().mkpath(after + QStringLiteral("/DCIM")));
    const QString file = after + QStringLiteral("/DCIM/a.nef");
    ASSERT_TRUE(test::writePattern(file, 1000, 'a'));
    const test::FakeMountLayer::Volume card{after, QStringLiteral("exfat"), QStringLiteral("/dev/sdb1"),
                                            QStringLiteral("EBA4-BD99")};
    const IdentityLocatorProvider::Options options{test::fakeLayerWith(card), nullptr};

    Asset asset;
    asset.id = QStringLiteral("p");
    auto scan = IdentitySourceChecks::freshSourceScan(file, asset, options);
    ASSERT_TRUE(scan) << qPrintable(scan.error().what());
    const QString old = before + QStringLiteral("/DCIM/a.nef");
    // The evidence was read through the new mount point, while the catalogue still gives the old
    // path. The card's UUID links the two.
    asset.url = old;
    asset.size = scan->asset.size;
    asset.mtimeMs = scan->asset.mtimeMs;
    const QList<IdentityCatalogEntry> catalog{
        {asset, {asset.id, old, old, IdentityLocationState::active, std::nullopt}, scan->locators}};

    struct Case {
        const char* name;
        QString from;
        std::optional<test::FakeMountLayer::Volume> alsoMounted;
        St expected;
    };
    // The twin has the same UUID at another mount point and device, so the UUID no longer names
    // one volume. It exists as a table row only; its folder is never created.
    test::FakeMountLayer::Volume twin = card;
    twin.mountPoint = root + QStringLiteral("/media/C");
    twin.source = QStringLiteral("/dev/sdc1");
    // Without their mount points, /media/A/DCIM/a.nef and /media/B/DCIM/a.nef are both DCIM/a.nef,
    // which proves absence. Other/a.nef is a different place, so the destination says nothing
    // about it.
    const Case cases[] = {
        {"the same place on the card", old, std::nullopt, St::absentOnExpectedMountedVolume},
        {"another place on the card", before + QStringLiteral("/Other/a.nef"), std::nullopt, St::unproven},
        {"a second volume with the card's UUID", old, twin, St::unproven},
    };
    for (const Case& c : cases) {
        // A new layer for each case keeps the twin of one case out of the next.
        auto layer = test::fakeLayerWith(card);
        if (c.alsoMounted)
            layer->add(*c.alsoMounted);
        const IdentityRelinkMove move{asset.id, c.from, file};
        EXPECT_EQ(IdentitySourceChecks::sourceStatuses({move}, catalog, {layer, nullptr}),
                  QList<St>{c.expected})
            << c.name;
    }
}
