// Volumes: the mount table's rows, the mount that holds a path, tiers, network names and the
// provider's per-device cache, on volumes the fake mount layer stands up.
#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityMountedRoot.h"
#include "IdentityTestSupport.h"
#include "LoopImage.h"
#include "Platform/VolumeRoots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tarvo;

TEST(MountInfoRows, WholeRowsWithEscapesAndOptionalFields)
{
    // The part before the lone hyphen varies: the first row has one optional field there, the
    // second two and the third none. A parser that counted columns from the left would misread the
    // type, so the separator has to be found first. The fourth line has no such shape and yields
    // no row, hence three rows from four lines.
    const QByteArray table =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "40 28 8:17 / /media/ana/NO\\040NAME rw,nosuid master:3 shared:9 - vfat /dev/sdb1 ro\n"
        "41 28 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
        "garbage\n";
    const auto rows = VolumeRoots::parseMountInfoRows(table);
    // This must stop the test on a mismatch, since the checks below index rows 0 to 2.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].mountID, 28);
    EXPECT_EQ(rows[0].fsType, QStringLiteral("ext4"));
    EXPECT_EQ(rows[0].source, QStringLiteral("/dev/vda"));
    // The kernel writes a space in a mount point as a backslash and the octal digits 040, which is
    // 32, so that spaces can separate fields. Left undecoded, the path would match no real folder.
    EXPECT_EQ(rows[1].mountPoint, QStringLiteral("/media/ana/NO NAME"));
    EXPECT_EQ(rows[1].major, 8u);
    EXPECT_EQ(rows[1].minor, 17u);
    EXPECT_EQ(rows[1].fsType, QStringLiteral("vfat"));
    // The options before the separator belong to this mount and those after it to the file system
    // itself. Here they disagree, rw against ro, which shows that the two lists are kept apart.
    EXPECT_EQ(rows[1].mountOptions, (QStringList{QStringLiteral("rw"), QStringLiteral("nosuid")}));
    EXPECT_EQ(rows[1].superOptions, QStringList{QStringLiteral("ro")});
    EXPECT_EQ(rows[2].root, QStringLiteral("/@home"));
    EXPECT_EQ(rows[2].major, 0u);
    // The older form gives just the set of mount points. It drops the malformed line and decodes
    // the escape in the same way as the rows.
    EXPECT_EQ(
        VolumeRoots::parseMountInfo(table),
        (QSet<QString>{QStringLiteral("/"), QStringLiteral("/media/ana/NO NAME"), QStringLiteral("/home")}));
}

TEST(MountInfoRows, HoldingMountByIdThenLongestPrefix)
{
    // Rows 2 and 3 share a mount point, and row 4's mount point merely begins with the same text.
    // Row 1 at the root catches whatever the others do not hold.
    const auto rows = VolumeRoots::parseMountInfoRows("1 0 8:1 / / rw - ext4 /dev/a rw\n"
                                                      "2 1 8:2 / /media/card rw - vfat /dev/b rw\n"
                                                      "3 1 8:3 / /media/card rw - exfat /dev/c rw\n"
                                                      "4 1 8:4 / /media/card2 rw - ext4 /dev/d rw\n");
    // The result is dereferenced unchecked, so each path asked for here must have a holding mount.
    // The row for "/" makes sure of that.
    const auto holding = [&](std::optional<int> id, const char* path) {
        return MountLayer::mountHolding(rows, id, QString::fromUtf8(path))->mountID;
    };
    EXPECT_EQ(holding(std::nullopt, "/media/card/DCIM/a.jpg"), 3); // the later mount hides the earlier
    EXPECT_EQ(holding(std::nullopt, "/media/card"), 3);
    EXPECT_EQ(holding(std::nullopt, "/media/card2/a.jpg"), 4);
    // The text "/media/card" is a prefix of this path but does not end at a path separator, so it
    // does not count. The root mount 1 is the longest real match.
    EXPECT_EQ(holding(std::nullopt, "/media/cardx"), 1);
    // A known mount id wins over the path rule: by prefix alone the answer would be 3, as two
    // lines above.
    EXPECT_EQ(holding(2, "/media/card/a.jpg"), 2);
    EXPECT_EQ(holding(99, "/home/a"), 1); // an id the table does not list
}

TEST(IdentityVolume, TiersAndNetworkNames)
{
    const auto volume = [](const char* fs, std::optional<QString> uuid, std::optional<bool> persistent) {
        IdentityVolumeCapability c;
        c.fsTypeName = QString::fromUtf8(fs);
        c.volumeUUID = std::move(uuid);
        c.supportsPersistentIDs = persistent;
        return c;
    };
    using T = IdentityEvidenceTier;
    const QString uuid = QStringLiteral("1234-ABCD");
    // The first five rows carry a UUID and persistent ids and are still off, so the type name
    // alone decides them, in upper or lower case. For ext4 with a UUID, unknown and absent
    // persistent ids both give weak, and just a definite yes reaches strongCandidate.
    const std::pair<IdentityVolumeCapability, T> tiers[] = {
        {volume("ExFAT", uuid, true), T::autoOff},
        {volume("MSDOS", uuid, true), T::autoOff},
        {volume("vfat", uuid, true), T::autoOff},
        {volume("ntfs3", uuid, true), T::autoOff},
        {volume("fuseblk", uuid, true), T::autoOff},
        {volume("ext4", QString(), true), T::autoOff},
        {volume("tmpfs", std::nullopt, std::nullopt), T::autoOff},
        {volume("ext4", uuid, std::nullopt), T::weak},
        {volume("ext4", uuid, false), T::weak},
        {volume("ext4", uuid, true), T::strongCandidate},
    };
    for (const auto& [capability, tier] : tiers)
        EXPECT_EQ(IdentityLocatorProvider::capabilityTier(capability), tier)
            << qPrintable(capability.fsTypeName);
    // The tier looks at type, UUID and persistent ids. Being on the network, read-only or
    // removable does not lower it, so callers that care about those flags must check them
    // separately.
    IdentityVolumeCapability network = volume("nfs4", uuid, true);
    network.isNetwork = true;
    network.isReadOnly = true;
    network.isRemovable = true;
    EXPECT_EQ(IdentityLocatorProvider::capabilityTier(network), T::strongCandidate);

    struct Net {
        const char* fs;
        std::optional<bool> local;
        bool network;
    };
    // A known network name wins even when the system calls the mount local, whatever its case, and
    // sshfs counts anywhere in the name. For other names a definite "not local" decides, as with
    // fuse.rclone, while an unknown answer means not network. autofs is the exception: not local,
    // yet not network.
    const Net names[] = {
        {"nfs", true, true},          {"NFS4", true, true},
        {"cifs", std::nullopt, true}, {"smb3", true, true},
        {"fuse.sshfs", true, true},   {"mysshfsx", std::nullopt, true},
        {"9p", true, true},           {"ceph", true, true},
        {"autofs", false, false},     {"ext4", std::nullopt, false},
        {"ext4", true, false},        {"fuse.rclone", false, true},
    };
    for (const Net& n : names)
        EXPECT_EQ(IdentityLocatorProvider::isNetworkFilesystem(QString::fromUtf8(n.fs), n.local), n.network)
            << n.fs;
}

TEST(IdentityVolume, CapabilityComesFromTheMountThatHoldsThePath)
{
    QTemporaryDir dir;
    // The fake mount sits at the canonical path because the temporary folder may itself lie behind
    // a symbolic link, and the lookup resolves links, as the end of this test shows.
    const QString card = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(card + QStringLiteral("/DCIM")));
    auto layer = test::fakeLayerWith({card,
                                      QStringLiteral("vfat"),
                                      QStringLiteral("/dev/sdb1"),
                                      QStringLiteral("1234-ABCD"),
                                      QStringLiteral("NO NAME"),
                                      true,
                                      {QStringLiteral("ro"), QStringLiteral("nosuid")}});
    IdentityLocatorProvider provider({layer});
    // The folder asked about lies below the mount point, so the card's values can come back only
    // if the provider finds the mount that holds the path.
    const auto capability = provider.volumeCapability(card + QStringLiteral("/DCIM"));
    ASSERT_TRUE(capability) << qPrintable(capability.error().what());
    EXPECT_EQ(capability->mountPoint, card);
    EXPECT_EQ(capability->fsTypeName, QStringLiteral("vfat"));
    EXPECT_EQ(capability->mountSource, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(capability->volumeUUID, QStringLiteral("1234-ABCD"));
    EXPECT_EQ(capability->volumeName, QStringLiteral("NO NAME"));
    // The fake mount says nothing about persistent ids. For vfat the provider answers a definite
    // false here, not an unknown.
    EXPECT_EQ(capability->supportsPersistentIDs, false);
    EXPECT_EQ(capability->isLocal, true);
    EXPECT_FALSE(capability->isNetwork);
    EXPECT_EQ(capability->isRemovable, true);
    // This follows from the "ro" among the mount options given above.
    EXPECT_EQ(capability->isReadOnly, true);
    EXPECT_EQ(IdentityLocatorProvider::capabilityTier(*capability), IdentityEvidenceTier::autoOff);

    // A second request for the device reads no mount table, even through another path.
    const int reads = layer->tableReads;
    // The count was taken after the first request, so the check holds however many reads that
    // request needed. The first request named the DCIM folder and this one the mount point, and
    // both share one device.
    ASSERT_TRUE(provider.volumeCapability(card));
    EXPECT_EQ(layer->tableReads, reads);

    // Through a symbolic link the volume is the target's.
    QTemporaryDir other;
    const QString link = QDir(other.path()).canonicalPath() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(card + QStringLiteral("/DCIM"), link));
    // A fresh provider has nothing cached for the device, so it must work out the answer from the
    // link. The link itself lies in another temporary folder, outside the card.
    IdentityLocatorProvider fresh({layer});
    EXPECT_EQ(fresh.volumeCapability(link)->mountPoint, card);
}

TEST(IdentityVolume, Failures)
{
    QTemporaryDir dir;
    auto layer = std::make_shared<test::FakeMountLayer>();
    IdentityLocatorProvider provider({layer});
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const auto gone = provider.volumeCapability(missing);
    ASSERT_FALSE(gone);
    // Error 2 is ENOENT. The error carries the path as the caller gave it, and it arises before
    // the mount table matters.
    EXPECT_EQ(gone.error(), IdentityCaptureError::statFailed(missing, 2));

    // Error 13 is EACCES, raised by the fake layer when the table is read. The folder itself
    // exists, so the request gets past the stat and fails at the table.
    layer->tableErrno = 13;
    const auto unreadable = provider.volumeCapability(dir.path());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), IdentityCaptureError::statfsFailed(dir.path(), 13));
    // The same provider is asked again for the same folder. Had it remembered the failure for the
    // device, clearing the error would not help.
    layer->tableErrno.reset();
    EXPECT_TRUE(provider.volumeCapability(dir.path())); // a failure caches nothing

    // A tmpfs-like volume without a UUID: no volume key, autoOff, not network.
    const QString tmp = QDir(dir.path()).canonicalPath();
    IdentityLocatorProvider tmpfs(
        {test::fakeLayerWith({tmp, QStringLiteral("tmpfs"), QStringLiteral("tmpfs")})});
    const auto volume = tmpfs.volumeCapability(tmp);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->volumeUUID, std::nullopt);
    EXPECT_FALSE(volume->isNetwork);
    EXPECT_EQ(IdentityLocatorProvider::capabilityTier(*volume), IdentityEvidenceTier::autoOff);
}

// A camera card mounted through FUSE shows the mount table "fuseblk": the card rules see the file
// system behind it, named by the mount's subtype or by udev for its device, while the evidence it
// yields keeps the type name so that locators stored for it earlier still compare.
TEST(IdentityVolume, AFuseBlockMountIsJudgedAsTheFileSystemBehindIt)
{
    QTemporaryDir dir;
    const QString card = QDir(dir.path()).canonicalPath();
    struct Case {
        const char* type;
        QStringList superOptions;
        std::optional<QString> udev;
        const char* kind;
        IdentityEvidenceTier tier;
    };
    using T = IdentityEvidenceTier;
    // The first two rows name the real file system by udev and by the subtype option, the next two
    // by the part after the dot in the type. With no hint at all the kind stays "fuseblk", which
    // is still off. The ext4 row is the counterexample that keeps its strong tier.
    const Case cases[] = {
        {"fuseblk", {"rw"}, QStringLiteral("exfat"), "exfat", T::autoOff},
        {"fuseblk", {"rw", "subtype=exfat"}, std::nullopt, "exfat", T::autoOff},
        {"fuseblk.exfat", {"rw"}, std::nullopt, "exfat", T::autoOff},
        {"fuse.exfat", {"rw"}, std::nullopt, "exfat", T::autoOff},
        {"fuseblk", {"rw"}, QStringLiteral("ntfs"), "ntfs", T::autoOff},
        {"fuseblk", {"rw"}, std::nullopt, "fuseblk", T::autoOff},
        {"ext4", {"rw"}, QStringLiteral("ext4"), "ext4", T::strongCandidate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.superOptions.join(u',').toStdString());
        auto layer = test::fakeLayerWith({card, QString::fromLatin1(c.type), QStringLiteral("/dev/sdb1"),
                                          QStringLiteral("1234-ABCD"), std::nullopt, true,
                                          QStringList{QStringLiteral("rw")}, c.superOptions, c.udev});
        IdentityLocatorProvider provider({layer, nullptr});
        const auto capability = provider.volumeCapability(card);
        ASSERT_TRUE(capability) << qPrintable(capability.error().what());
        // The raw type must survive next to the judged one, because locator kinds are built from
        // it, as the capture below shows.
        EXPECT_EQ(capability->fsTypeName, QString::fromLatin1(c.type));
        EXPECT_EQ(capability->judgedFilesystem(), QString::fromLatin1(c.kind));
        EXPECT_EQ(IdentityLocatorProvider::capabilityTier(*capability), c.tier);
        const auto root = IdentityMountedRoot::capture(card, provider);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->filesystem, QString::fromLatin1(c.kind));
        // In these cases a root lets missing photos be deactivated exactly when its tier is not
        // off, so a card that is pulled out does not cost the catalog its photos.
        EXPECT_EQ(root->allowsMissingDeactivation, c.tier != T::autoOff);
    }

    ASSERT_TRUE(test::writePattern(card + QStringLiteral("/a.nef"), 64, 'a'));
    IdentityLocatorProvider provider({test::fakeLayerWith({card,
                                                           QStringLiteral("fuseblk"),
                                                           QStringLiteral("/dev/sdb1"),
                                                           QStringLiteral("1234-ABCD"),
                                                           std::nullopt,
                                                           true,
                                                           QStringList{QStringLiteral("rw")},
                                                           {},
                                                           QStringLiteral("exfat")}),
                                      nullptr});
    const auto captured = provider.capture(card + QStringLiteral("/a.nef"));
    ASSERT_TRUE(captured);
    // The kind is made from the raw type, "fuseblk" plus ".generation.v1". Using the judged
    // "exfat" would stop it from comparing with the kind in locators stored earlier.
    EXPECT_EQ(IdentityLocatorRecord::shadowRecords(QStringLiteral("a"), *captured, 1).front().kind,
              QStringLiteral("fuseblk.generation.v1"));
}

// Where udev made no link for a file system (a container, a disk mounted by hand), its UUID is the
// one the kernel reports, the one blkid reads from the image; a file system whose UUID is all zeros
// has none, and its volume is one without a UUID.
TEST(IdentityVolume, AVolumeWithoutAUdevLinkHasTheUUIDItsFileSystemReports)
{
    struct Case {
        const char* name;
        QStringList mkfsOptions;
    };
    for (const Case& c : {Case{"generated", {}}, Case{"all zeros", {"-U", "clear"}}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Declared after the temporary folder, so it is destroyed before it: the volume is
        // unmounted and its loop device detached before the folder with the image and mount point
        // is removed.
        test::LoopImage image(dir.path(), c.mkfsOptions);
        if (image.unavailable())
            GTEST_SKIP() << qPrintable(*image.unavailable());
        const QString card = QDir(dir.path()).canonicalPath() + QStringLiteral("/card");
        // A refusal skips the whole test, not just this round, since the skip returns from the
        // test body.
        if (auto refused = image.mount(card, false))
            GTEST_SKIP() << "the volume cannot be mounted here: " << qPrintable(*refused);
        const QString blkid = image.blkidUUID();
        if (!blkid.isEmpty() && QFile::exists(QStringLiteral("/dev/disk/by-uuid/") + blkid))
            std::printf("note: udev linked the volume, so its link answered first\n");

        IdentityLocatorProvider provider; // the system's mount layer
        const auto capability = provider.volumeCapability(card);
        ASSERT_TRUE(capability) << qPrintable(capability.error().what());
        EXPECT_EQ(capability->fsTypeName, QStringLiteral("ext4"));
        if (c.mkfsOptions.isEmpty()) {
            // A UUID in text form has 32 hex digits and 4 hyphens. The check also catches a blkid
            // that could not run, which leaves the string empty and would make the next comparison
            // meaningless.
            ASSERT_EQ(blkid.size(), 36);
            EXPECT_EQ(capability->volumeUUID, blkid);
            EXPECT_EQ(IdentityLocatorProvider::capabilityTier(*capability),
                      IdentityEvidenceTier::strongCandidate);
        } else {
            // The ext4 volume is the same in kind as in the other round, so the missing UUID alone
            // takes it from strongCandidate to off.
            EXPECT_EQ(capability->volumeUUID, std::nullopt);
            EXPECT_EQ(IdentityLocatorProvider::capabilityTier(*capability), IdentityEvidenceTier::autoOff);
        }
    }
}
