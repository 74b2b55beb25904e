// The locators of a capture: kinds, order, strengths and the payload bytes.
#include "Store/IdentityEvidence.h"
#include "Store/IdentityTypes.h"

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Sets neither a document identifier nor a generation blob, so a capture used as it comes yields
// the stat target record alone. Tests add the optional evidence they need.
IdentityLocatorCapture captureOn(const QString& fsType, std::optional<QString> uuid)
{
    IdentityLocatorCapture capture;
    capture.path = QStringLiteral("/v/a.nef");
    capture.statTargetPath = capture.path;
    capture.dev = 1;
    capture.ino = 2;
    capture.birthtimeSec = 0.5;
    capture.volume.fsTypeName = fsType;
    capture.volume.volumeUUID = std::move(uuid);
    return capture;
}

} // namespace

// The payload is four eight-byte fields in the order dev, ino, gen, birth time, 32 bytes in total.
// Stored payloads are compared by their bytes, so a change of width, order or endianness would
// stop old rows from matching new captures.
TEST(IdentityLocators, StatTargetLayoutIsLittleEndianWithoutGaps)
{
    struct Case {
        std::uint64_t dev, ino;
        std::uint32_t gen;
        double birth;
        QByteArray hex;
    };
    // The first case shows the birth time as raw double bits: 0.5 is 0x3fe0000000000000, which
    // ends in e03f when written low byte first. The second uses values whose bytes differ, so a
    // swapped or cut field shows, and the 32-bit gen 0xdeadbeef becomes efbeadde followed by four
    // zero bytes.
    const Case cases[] = {
        {1, 2, 0, 0.5,
         "0100000000000000"
         "0200000000000000"
         "0000000000000000"
         "000000000000e03f"},
        {0x0000010300000801ull, 0xfedcba9876543210ull, 0xdeadbeef, 0.0,
         "0108000003010000"
         "1032547698badcfe"
         "efbeadde00000000"
         "0000000000000000"},
    };
    for (const Case& c : cases) {
        IdentityLocatorCapture capture = captureOn(QStringLiteral("ext4"), QStringLiteral("u"));
        capture.dev = c.dev;
        capture.ino = c.ino;
        capture.stGen = c.gen;
        capture.birthtimeSec = c.birth;
        const auto records = IdentityLocatorRecord::shadowRecords(QStringLiteral("a"), capture, 10.0);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].kind, QStringLiteral("stat.target.v1"));
        EXPECT_EQ(records[0].strength, IdentityLocatorStrength::session);
        EXPECT_EQ(records[0].payload.toHex(), c.hex);
        EXPECT_EQ(records[0].volumeKey, QStringLiteral("u"));
        EXPECT_EQ(records[0].updatedAt, 10.0);
        EXPECT_EQ(records[0].providerClass, std::nullopt);
    }
}

TEST(IdentityLocators, KindsComeInOrderWithTheirStrengths)
{
    IdentityLocatorCapture capture = captureOn(QStringLiteral("exFAT"), std::nullopt);
    // A negative identifier is written as 64-bit two's complement: -2 is 0xfffffffffffffffe, so
    // the low byte fe comes first and seven ff bytes follow.
    capture.documentIdentifier = -2;
    // The blob goes into the payload as it is, with no decoding, which is why three arbitrary
    // bytes will do here. The class name travels beside it as the provider class.
    capture.generationBlob = QByteArray("gen");
    capture.generationClassName = QStringLiteral("linux.content-window.v1");
    const auto records = IdentityLocatorRecord::shadowRecords(QStringLiteral("a"), capture, 1.0);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].kind, QStringLiteral("exfat.docid.v1"));
    EXPECT_EQ(records[0].strength, IdentityLocatorStrength::weak);
    EXPECT_EQ(records[0].payload.toHex(), QByteArray("feffffffffffffff"));
    EXPECT_EQ(records[1].kind, QStringLiteral("exfat.generation.v1"));
    EXPECT_EQ(records[1].strength, IdentityLocatorStrength::revision);
    EXPECT_EQ(records[1].payload, QByteArray("gen"));
    EXPECT_EQ(records[1].providerClass, QStringLiteral("linux.content-window.v1"));
    // Unlike the two kinds before it, this one takes no filesystem prefix: it reads the same here
    // on exFAT as on ext4 above.
    EXPECT_EQ(records[2].kind, QStringLiteral("stat.target.v1"));
    for (const auto& record : records) {
        // Without a volume UUID the key stays empty; the filesystem name is not used in its place.
        EXPECT_EQ(record.volumeKey, std::nullopt);
        EXPECT_EQ(record.assetID, QStringLiteral("a"));
        EXPECT_NE(record.strength, IdentityLocatorStrength::strong);
        EXPECT_TRUE(IdentityLocatorKinds::isCaptureKind(record.kind));
    }
}

TEST(IdentityLocators, FilesystemPrefixIsNormalised)
{
    // Names are lowercased, including letters outside ASCII, and dots and spaces are dropped,
    // while digits, hyphens and underscores stay. "..." loses all its characters and so ends up as
    // "unknown", just like the empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"EXT4", "ext4"},           {"fuse.sshfs", "fusesshfs"}, {"my fs", "myfs"},
        {"ntfs-3g_x", "ntfs-3g_x"}, {"...", "unknown"},          {"", "unknown"},
        {"Ünïfs", "ünïfs"},
    };
    for (const auto& [name, prefix] : cases)
        EXPECT_EQ(IdentityLocatorKinds::normalizedFilesystemKind(QString::fromUtf8(name)),
                  QString::fromUtf8(prefix))
            << name;
}
