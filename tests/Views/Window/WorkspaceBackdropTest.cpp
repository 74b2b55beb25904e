// The workspace backdrop: its geometry, its policy, the field it makes of a photo, and which
// photo's image it ends up with when the selection moves quickly.

#include "Views/WorkspaceBackdrop.h"
#include "Imaging/LoupePreviewCache.h"
#include "Views/ChromeEnvironment.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

TEST(WorkspaceBackdropGeometryTest, TheFieldReachesTheRadiusBeyondEveryEdge)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QSizeF canvas;
        double radius;
        QSizeF expected;
    };
    // The radius is added on both sides of each axis: 1280 + 2 * 36 = 1352 and 860 + 2 * 36 = 932.
    // A zero, negative or non-finite radius adds nothing and leaves the canvas size, while a
    // canvas with a zero, negative or NaN side gives an empty size whatever the radius.
    const QList<Case> cases{
        {{1280, 860}, 36, {1352, 932}},  {{1280, 860}, 0, {1280, 860}},   {{1280, 860}, -5, {1280, 860}},
        {{1280, 860}, inf, {1280, 860}}, {{1280, 860}, nan, {1280, 860}}, {{0, 860}, 36, {0, 0}},
        {{1280, -1}, 36, {0, 0}},        {{nan, 860}, 36, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 r=%3")
                         .arg(c.canvas.width())
                         .arg(c.canvas.height())
                         .arg(c.radius)
                         .toStdString());
        EXPECT_EQ(WorkspaceBackdropGeometry::ambientSourceSize(c.canvas, c.radius), c.expected);
    }
}

TEST(WorkspaceBackdropPolicyTest, OnlyGlassDerivesTheBackdropFromThePhoto)
{
    using P = ChromeSurfacePolicy;
    EXPECT_EQ(WorkspaceBackdropPolicies::resolve(P::liquidGlass), WorkspaceBackdropPolicy::imageDerived);
    for (P policy : {P::material, P::opaque, P::highContrastOpaque})
        EXPECT_EQ(WorkspaceBackdropPolicies::resolve(policy), WorkspaceBackdropPolicy::opaque);

    // The accessibility flags belong to one shared object, so this part needs both to be off at
    // the start and turns each off again. The checks are EXPECTs, which let the test run on to
    // those resets after a failure. Each flag is raised alone, so either one must be enough to
    // make the policy opaque.
    ChromeAccessibility& accessibility = ChromeAccessibility::shared();
    EXPECT_EQ(WorkspaceBackdropPolicies::current(), WorkspaceBackdropPolicy::imageDerived);
    accessibility.setReduceTransparency(true);
    EXPECT_EQ(WorkspaceBackdropPolicies::current(), WorkspaceBackdropPolicy::opaque);
    accessibility.setReduceTransparency(false);
    accessibility.setIncreasedContrast(true);
    EXPECT_EQ(WorkspaceBackdropPolicies::current(), WorkspaceBackdropPolicy::opaque);
    accessibility.setIncreasedContrast(false);
}

TEST(AmbientFieldTest, TheFieldKeepsThePhotosColoursAndStaysOpaqueToItsEdges)
{
    // Left half red, right half blue.
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::red);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 200; x < 400; ++x)
            photo.setPixel(x, y, qRgb(0, 0, 255));
    // The seam at 200 of 400 source pixels is half the width, so it is expected at 320 of the
    // field's 640.
    const QImage field = renderAmbientField(photo, QSize(640, 430), 36, 0.98);
    ASSERT_EQ(field.size(), QSize(640, 430));
    // A blur that averaged in empty pixels from outside the photo would darken this corner, so a
    // strong red here shows that the colour carries on to the edge.
    const QColor corner = field.pixelColor(0, 0);
    EXPECT_GT(corner.red(), 200) << "the edge is not faded into black";
    EXPECT_LT(corner.blue(), 40);
    const QColor far = field.pixelColor(639, 429);
    EXPECT_GT(far.blue(), 200);
    // The pixel on the seam must hold a fair share of both colours; a field that was merely scaled
    // would show nearly pure red or blue.
    const QColor middle = field.pixelColor(320, 215);
    EXPECT_GT(middle.red(), 60) << "blurred across the seam";
    EXPECT_GT(middle.blue(), 60);

    // An empty target size or a null photo gives a null image, which callers have to expect.
    EXPECT_TRUE(renderAmbientField(photo, QSize(0, 430), 36, 0.98).isNull());
    EXPECT_TRUE(renderAmbientField(QImage(), QSize(640, 430), 36, 0.98).isNull());
}

class WorkspaceBackdropTest : public ::testing::Test {
protected:
    // The preview cache is shared by the whole process. Clearing it after each test, failed ones
    // included, keeps one test's previews from answering another's selection.
    void TearDown() override { LoupePreviewCache::shared().clear(); }

    static QImage solid(QColor color)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    // A failed ASSERT returns from this helper alone, not from the test that called it, so the
    // tests still check fieldImage() before they dereference it.
    void settle(WorkspaceBackdrop& backdrop)
    {
        ASSERT_TRUE(test::waitUntil([&] { return !backdrop.isLoading(); }, 30'000));
    }
};

TEST_F(WorkspaceBackdropTest, TheCachedPreviewFillsTheFieldAndNoSelectionClearsIt)
{
    const Asset a = test::photo(QStringLiteral("/nowhere"), QStringLiteral("a.NEF"));
    const QImage preview = solid(Qt::green);
    // The preview has to be in the cache before the photo is selected, as it is the image the
    // field is expected to be made from.
    LoupePreviewCache::shared().insert(preview, a.id);

    WorkspaceBackdrop backdrop;
    backdrop.resize(320, 200);
    EXPECT_FALSE(backdrop.fieldImage()) << "plain panel colour until the first refresh";
    backdrop.setSelectedAsset(a);
    settle(backdrop);
    ASSERT_TRUE(backdrop.fieldImage());
    EXPECT_EQ(backdrop.fieldImage()->pixelColor(0, 0), QColor(Qt::green));

    // The panel colour at the field's place while transparency is reduced; the image is kept.
    ChromeAccessibility::shared().setReduceTransparency(true);
    // The sampled pixel is the centre of the 320 by 200 widget. It proves what is painted, whereas
    // fieldImage() tells only what is held; the two differ while transparency is reduced.
    EXPECT_EQ(backdrop.grab().toImage().pixel(160, 100), Theme::panelBG().rgb());
    ChromeAccessibility::shared().setReduceTransparency(false);
    EXPECT_TRUE(backdrop.fieldImage());
    EXPECT_NE(backdrop.grab().toImage().pixel(160, 100), Theme::panelBG().rgb());

    // There is no settle() here: dropping the selection has to clear the field within the call
    // itself.
    backdrop.setSelectedAsset(std::nullopt);
    EXPECT_FALSE(backdrop.fieldImage()) << "cleared at once";
    EXPECT_EQ(backdrop.grab().toImage().pixel(160, 100), Theme::panelBG().rgb()) << "the plain panel";
}

TEST_F(WorkspaceBackdropTest, OnlyTheImageOfThePhotoStillSelectedIsShown)
{
    // A has no image anywhere (its thumbnail decode fails); B's preview is cached.
    const Asset a = test::photo(QStringLiteral("/nowhere"), QStringLiteral("a.NEF"));
    const Asset b = test::photo(QStringLiteral("/nowhere"), QStringLiteral("b.NEF"));
    LoupePreviewCache::shared().insert(solid(Qt::blue), b.id);

    WorkspaceBackdrop backdrop;
    backdrop.setSelectedAsset(a);
    // B follows A without a wait between them, so A's load is overtaken. Whatever A's load reports
    // must neither replace B's blue field nor clear it.
    backdrop.setSelectedAsset(b);
    settle(backdrop);
    ASSERT_TRUE(backdrop.fieldImage());
    EXPECT_EQ(backdrop.fieldImage()->pixelColor(0, 0), QColor(Qt::blue));

    // The same photo again keeps what it loaded; a photo with no image falls back to nothing.
    backdrop.setSelectedAsset(b);
    // Selecting the photo already selected must not start a load, so this is checked without
    // settling first.
    EXPECT_FALSE(backdrop.isLoading());
    backdrop.setSelectedAsset(a);
    settle(backdrop);
    // B's blue field was showing just before, so this also proves that a failed load does not
    // leave the previous photo's image behind.
    EXPECT_FALSE(backdrop.fieldImage());
    EXPECT_TRUE(backdrop.testAttribute(Qt::WA_TransparentForMouseEvents));

    // A backdrop removed while its photo loads drops the answer.
    auto brief = std::make_unique<WorkspaceBackdrop>();
    brief->setSelectedAsset(test::photo(QStringLiteral("/nowhere"), QStringLiteral("c.NEF")));
    brief.reset();
    // Events already posted when the backdrop was destroyed get their chance to run here. Nothing
    // is expected of them beyond not touching the destroyed object.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace tarvo
