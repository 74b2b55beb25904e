// Outputs that would land on one file are found by a normalised, case-folded key, and failed
// copies are described in one sentence.

#include "Export/ExportCollisions.h"

#include "ExportRunTestSupport.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::photo;

// Only whether keys are equal is checked, never their text, so the form of the key can change as
// long as these pairs stay equal or distinct.
TEST(ExportCollisions, Key)
{
    // As plain strings the two spellings differ, 8 UTF-16 units against 9, so comparing them
    // directly would miss that they can name one file.
    const QString precomposed = QStringLiteral("Caf\u00e9.jpg");
    const QString decomposed = QStringLiteral("Cafe\u0301.jpg");
    EXPECT_EQ(ExportCollisions::collisionKey(precomposed), ExportCollisions::collisionKey(decomposed));
    EXPECT_EQ(ExportCollisions::collisionKey("a.xmp"), ExportCollisions::collisionKey("A.XMP"));
    // Folding stops at case and composition. An accent still counts, otherwise résumé.jpg and
    // resume.jpg would be refused as a clash.
    EXPECT_NE(ExportCollisions::collisionKey("\u00e9.jpg"), ExportCollisions::collisionKey("e.jpg"));
}

// Each row goes through both checks. A sidecar clash needs the same folder and the same sidecar
// name, a copy clash only the same file name, because copies land in one flat folder. So CR2
// beside NEF clashes only in the first check, two card folders only in the second, and a pair
// differing by case in both.
TEST(ExportCollisions, SidecarsAndCopyNames)
{
    using Set = QSet<QString>;
    struct Case {
        const char* what;
        QStringList paths;
        Set sidecarIDs;
        // Names are expected as the photos spell them, not as folded keys: photo.cr2 and PHOTO.CR2
        // give two entries, two IMG_1.CR3 give one.
        Set copyNames;
    };
    const Case cases[] = {
        {"one photo", {"/s/IMG_0001.CR2"}, {}, {}},
        {"two RAW formats, one sidecar",
         {"/s/IMG_0001.CR2", "/s/IMG_0001.NEF"},
         {"id:/s/IMG_0001.CR2", "id:/s/IMG_0001.NEF"},
         {}},
        {"RAW and JPEG", {"/s/IMG_0001.CR2", "/s/IMG_0001.JPG"}, {}, {}},
        {"case only",
         {"/s/photo.cr2", "/s/PHOTO.CR2"},
         {"id:/s/photo.cr2", "id:/s/PHOTO.CR2"},
         {"photo.cr2", "PHOTO.CR2"}},
        {"two card folders", {"/s/A/IMG_1.CR3", "/s/B/IMG_1.CR3"}, {}, {"IMG_1.CR3"}},
        {"composed and decomposed",
         {"/s/A/Caf\u00e9.jpg", "/s/B/Cafe\u0301.jpg"},
         {},
         {"Caf\u00e9.jpg", "Cafe\u0301.jpg"}},
        {"accents differ", {"/s/r\u00e9sum\u00e9.jpg", "/s/resume.jpg"}, {}, {}},
        {"no extension", {"/s/a", "/s/b"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<Asset> assets;
        for (const QString& path : c.paths)
            assets << photo(path, 1);
        EXPECT_EQ(ExportCollisions::collidingSidecarAssetIDs(assets), c.sidecarIDs);
        EXPECT_EQ(ExportCollisions::collidingCopyNames(assets), c.copyNames);
    }
    EXPECT_TRUE(ExportCollisions::collidingCopyNames({}).isEmpty());
}

TEST(ExportCollisions, CopyFailureMessages)
{
    using Result = RawAndSidecarCopyResult;
    const Asset asset = photo("/s/A.CR2", 1);
    struct Case {
        Result result;
        // No text means there is nothing to report, as for an absent sidecar or a photo skipped
        // because it is already there.
        std::optional<QString> text;
    };
    // A failed sidecar copy and a failed heal read the same to the user. Neither result carries
    // the name A.xmp, so it has to be derived from the asset.
    const Case cases[] = {
        {Result::rawFailed("Permission denied"), QStringLiteral("A.CR2: Permission denied")},
        {Result::copied("/d/A.CR2", SidecarCopyResult::absent()), std::nullopt},
        {Result::copied("/d/A.CR2", SidecarCopyResult::copied()), std::nullopt},
        {Result::copied("/d/A.CR2", SidecarCopyResult::destinationAlreadyPresent()), std::nullopt},
        {Result::copied("/d/A.CR2", SidecarCopyResult::failed("disk full")),
         QStringLiteral("A.CR2: couldn't copy its ratings file (A.xmp): disk full")},
        {Result::sidecarHealFailed("/d/A.CR2", "disk full"),
         QStringLiteral("A.CR2: couldn't copy its ratings file (A.xmp): disk full")},
        {Result::sidecarHealAmbiguous("/s/A.CR2", "/d/A.CR2"),
         QStringLiteral("A.CR2: couldn't safely copy its ratings file: destination RAW /d/A.CR2 differs from "
                        "source RAW /s/A.CR2.")},
        {Result::sidecarHealed("/d/A.CR2", "/d/A.xmp"), std::nullopt},
        {Result::skippedAlreadyPresent(), std::nullopt},
    };
    // Comparing the optionals checks presence and wording at once; an empty message would not pass
    // for no message.
    for (const Case& c : cases)
        EXPECT_EQ(ExportCollisions::copyFailureMessage(asset, c.result), c.text);
}

} // namespace
} // namespace tarvo
