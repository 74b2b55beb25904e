/*
 * Runs the thumbnail decode and the loupe loaders on real JPEG files. The fixture writes a camera
 * file and, on request, three derivatives, each in one flat colour, so the centre pixel of a
 * result tells which file served it. The tests then remove, damage, link or distrust the
 * derivatives and check which source takes over. Derivatives made again in the background turn up
 * in the store as camera white. That work runs on the global thread pool, so it has to end before
 * a test replaces the files or finishes.
 */
#include "Imaging/LoupeImageSources.h"
#include "Imaging/ThumbnailCache.h"
#include "RAW/PreviewProvider.h"
#include "Store/CacheTestSupport.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace tarvo {
namespace {

// Each source is painted its own colour, so the decoded pixels tell which one served.
enum class Source { grid, thumb, preview, camera };

// The colours lie far apart, so the small shifts of JPEG compression cannot turn one into another.
// The return after the switch serves only values outside the enum.
QColor colourOf(Source source)
{
    switch (source) {
    case Source::grid:
        return Qt::red;
    case Source::thumb:
        return Qt::green;
    case Source::preview:
        return Qt::blue;
    case Source::camera:
        return Qt::white;
    }
    return Qt::black;
}

// Creates missing folders first, since the derivative folder of a fresh store may not exist. A
// failed save ends this function but not the calling test.
void writeJpeg(const QString& path, QSize size, Source source)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colourOf(source));
    ASSERT_TRUE(image.save(path, "JPG", 90)) << path.toStdString();
}

// White has to be tested first, as it also passes the red and green checks. Whatever matches
// nothing counts as preview, so an unexpected grey or black pixel would be reported as the preview
// too.
Source sourceOf(const QImage& image)
{
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
        return Source::camera;
    if (c.red() > 200)
        return Source::grid;
    if (c.green() > 200)
        return Source::thumb;
    return Source::preview;
}

constexpr DerivativeKind ladderKindsForTest[] = {DerivativeKind::grid512, DerivativeKind::thumb256,
                                                 DerivativeKind::preview1600};

struct Recorded {
    QString id;
    bool fromCachedDerivative = false;
};

// Gives each test a fresh store, a camera file and an asset that describes it, and records each
// decode reported through the static hook. The derivatives are not written here; a test that needs
// them calls writeAll().
class ThumbnailDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::freshStoreRoot();
        ASSERT_TRUE(dir.isValid());
        camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        writeJpeg(camera, {800, 600}, Source::camera);
        // Size and time come from the file itself, so the asset matches what is on disk. The
        // provisional cases depend on that: there a size off by one is what marks the file as
        // changed.
        struct stat info {};
        ASSERT_EQ(::stat(camera.toLocal8Bit().constData(), &info), 0);
        asset.id = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        asset.url = camera;
        asset.filename = QStringLiteral("IMG_0001.jpg");
        asset.size = info.st_size;
        asset.mtimeMs = mtimeMsFrom(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        asset.status = AssetStatus::ready;
        // The hook is static and captures this fixture, so it must be taken out again before the
        // fixture is destroyed.
        ThumbnailCache::installDecodeInstrumentation([this](const QString& id, bool cached) {
            std::lock_guard guard(lock);
            calls.push_back({id, cached});
        });
    }
    void TearDown() override
    {
        // Removed before the wait below, so that no work still running reports into a fixture
        // about to go.
        ThumbnailCache::installDecodeInstrumentation({});
        QThreadPool::globalInstance()->waitForDone(); // derivatives made again write no later test's
    }

    QString derivative(DerivativeKind kind) const { return DerivativeStore::url(asset.id, kind); }
    // The derivative as the store reads it, decoded whole; nothing when it is not.
    std::optional<Source> stored(DerivativeKind kind) const
    {
        const std::optional<QByteArray> bytes = DerivativeStore::read(asset.id, kind);
        if (!bytes)
            return std::nullopt;
        const auto image = PreviewProvider::cachedThumbnail(*bytes, 1600);
        return image ? std::optional(sourceOf(*image)) : std::nullopt;
    }
    // All three derivatives made again from the camera file, whole.
    bool madeAgainFromThePhoto() const
    {
        // A derivative that is missing or unreadable gives an empty optional, which never equals a
        // Source, so the wait simply goes on until all three are white.
        return test::waitUntil(
            [&] {
                return stored(DerivativeKind::grid512) == Source::camera &&
                       stored(DerivativeKind::thumb256) == Source::camera &&
                       stored(DerivativeKind::preview1600) == Source::camera;
            },
            30'000);
    }
    // None of the three is white, so a derivative found white later must have been made again from
    // the camera file.
    void writeAll()
    {
        writeJpeg(derivative(DerivativeKind::grid512), {512, 341}, Source::grid);
        writeJpeg(derivative(DerivativeKind::thumb256), {256, 171}, Source::thumb);
        writeJpeg(derivative(DerivativeKind::preview1600), {1600, 1066}, Source::preview);
    }

    QTemporaryDir dir;
    QString camera;
    Asset asset;
    // Taken by the hook before it adds to calls, so decodes on different threads could report at
    // once.
    std::mutex lock;
    std::vector<Recorded> calls;
};

TEST_F(ThumbnailDecode, TrustedDerivativesServeInLadderOrder)
{
    writeAll();
    ImageLoad image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    EXPECT_EQ(sourceOf(image.image()), Source::grid);
    // The grid's long edge of 512 is scaled down to exactly the 480 asked for. For the preview
    // further down only the upper bound is required.
    EXPECT_EQ(std::max(image.image().width(), image.image().height()), 480);

    // With both smaller derivatives gone, the preview is the last one left before the camera file.
    QFile::remove(derivative(DerivativeKind::grid512));
    QFile::remove(derivative(DerivativeKind::thumb256));
    image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    EXPECT_EQ(sourceOf(image.image()), Source::preview);
    EXPECT_LE(std::max(image.image().width(), image.image().height()), 480);

    // One record per decode: the missing grid and thumbnail of the second run add none of their
    // own.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, asset.id);
    EXPECT_TRUE(calls[0].fromCachedDerivative);
    EXPECT_TRUE(calls[1].fromCachedDerivative);
}

TEST_F(ThumbnailDecode, CorruptGridFallsBackToTheThumbnailAndIsMadeAgain)
{
    writeAll();
    ASSERT_TRUE(test::writeFile(derivative(DerivativeKind::grid512), "not a jpeg at all"));
    const ImageLoad image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    // The thumbnail serves although its long edge of 256 is below the 480 asked for; the camera
    // file is not decoded for this answer.
    EXPECT_EQ(sourceOf(image.image()), Source::thumb);
    // All three have to turn white, so the intact thumbnail and preview are replaced along with
    // the broken grid.
    EXPECT_TRUE(madeAgainFromThePhoto());
}

// Derivatives cut short (a write torn by a crash or a full disk), whichever of them: no tile and
// no loupe shows the top of the picture with grey below, the picture comes from the camera file,
// and the derivatives are made again, whole.
TEST_F(ThumbnailDecode, TornDerivativesAreNotShownAndAreMadeAgainFromThePhoto)
{
    // The second case leaves grid and thumbnail whole. A tile would be served from them as usual,
    // so that case checks only the loupe.
    const std::vector<std::pair<const char*, std::vector<DerivativeKind>>> cases{
        {"all three", {DerivativeKind::grid512, DerivativeKind::thumb256, DerivativeKind::preview1600}},
        {"the preview only", {DerivativeKind::preview1600}},
    };
    for (const auto& [name, kinds] : cases) {
        SCOPED_TRACE(name);
        writeAll();
        for (DerivativeKind kind : kinds) {
            QFile file(derivative(kind));
            // Half the file keeps the JPEG header, so a decoder can begin and run out of data
            // partway. ReadWrite is needed because WriteOnly alone would empty the file on
            // opening, before its size is read.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() / 2));
        }
        if (kinds.size() == 3) {
            const ImageLoad tile = ThumbnailCache::decode(asset, 480);
            ASSERT_TRUE(tile.isLoaded());
            EXPECT_EQ(sourceOf(tile.image()), Source::camera);
            // The camera picture is one flat colour, so a pixel near the bottom must equal one
            // near the top. The centre pixel alone would not show a grey strip lower down.
            EXPECT_EQ(tile.image().pixelColor(tile.image().width() / 2, tile.image().height() - 2),
                      tile.image().pixelColor(tile.image().width() / 2, 1))
                << "grey below the picture";
            // Has to finish before the files are written and cut again, or the background work
            // could replace the torn files with whole ones and the loupe checks would test
            // nothing.
            EXPECT_TRUE(madeAgainFromThePhoto());
            writeAll();
            for (DerivativeKind kind : kinds) {
                QFile file(derivative(kind));
                ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() / 2));
            }
        }
        // A neighbour gets no image at all here instead of one from the camera file. It is asked
        // first, while the preview is still torn.
        EXPECT_FALSE(LoupeImageLoading::decodeNeighbour(asset).has_value()) << "a neighbour's torn preview";
        const LoupeImageSources::Image loupe = LoupeImageLoading::decodePhaseA(asset);
        ASSERT_TRUE(loupe.has_value());
        EXPECT_EQ(sourceOf(*loupe), Source::camera);
        EXPECT_TRUE(madeAgainFromThePhoto());
    }
}

// A derivative that is no regular file inside the cache, here a link to a picture elsewhere, or its
// folder a link: it is never read.
TEST_F(ThumbnailDecode, ALinkedDerivativeIsNeverRead)
{
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    for (DerivativeKind kind : ladderKindsForTest) {
        // The linked pictures are valid and red, so following a link would show up as grid instead
        // of camera white.
        writeJpeg(elsewhere + u'/' + filename(kind), {512, 341}, Source::grid);
    }
    // Kept as functions because each link can be made only inside the loop, after the folder of
    // the case before has been cleared.
    const std::vector<std::pair<const char*, std::function<bool()>>> links{
        {"the files",
         [&] {
             // File links need a real folder to stand in, while the second case puts a link in
             // place of the folder itself.
             if (!QDir().mkpath(DerivativeStore::directory(asset.id)))
                 return false;
             for (DerivativeKind kind : ladderKindsForTest)
                 if (!QFile::link(elsewhere + u'/' + filename(kind), derivative(kind)))
                     return false;
             return true;
         }},
        {"the folder", [&] { return QFile::link(elsewhere, DerivativeStore::directory(asset.id)); }},
    };
    for (const auto& [name, link] : links) {
        SCOPED_TRACE(name);
        QFile::remove(DerivativeStore::directory(asset.id)); // the link of the case before, not its target
        // Clears the real folder that the first case leaves behind, which QFile::remove does not
        // delete. It also succeeds when there is no folder yet.
        ASSERT_TRUE(QDir(DerivativeStore::directory(asset.id)).removeRecursively());
        ASSERT_TRUE(link());
        const ImageLoad tile = ThumbnailCache::decode(asset, 480);
        ASSERT_TRUE(tile.isLoaded());
        EXPECT_EQ(sourceOf(tile.image()), Source::camera);
        const LoupeImageSources::Image loupe = LoupeImageLoading::decodePhaseA(asset);
        ASSERT_TRUE(loupe.has_value());
        EXPECT_EQ(sourceOf(*loupe), Source::camera);
        EXPECT_FALSE(LoupeImageLoading::decodeNeighbour(asset).has_value());
        // Lets background work end before the next pass swaps the folder for a link, since a late
        // write would land in the middle of that change.
        QThreadPool::globalInstance()->waitForDone();
    }
    // The last case leaves a link in the store that points into the temporary directory, which is
    // deleted with the fixture.
    QFile::remove(DerivativeStore::directory(asset.id));
}

TEST_F(ThumbnailDecode, UntrustedPhotosDecodeTheCameraFile)
{
    // Good derivatives are in place throughout, so a white result can only mean they were passed
    // over on purpose.
    writeAll();
    struct Case {
        const char* name;
        void (*change)(Asset&);
    };
    const Case cases[] = {
        {"pending", [](Asset& a) { a.status = AssetStatus::pending; }},
        {"indexing", [](Asset& a) { a.status = AssetStatus::indexing; }},
        {"error", [](Asset& a) { a.status = AssetStatus::error; }},
        {"provisional, file changed",
         [](Asset& a) {
             a.isProvisional = true;
             // One byte more than the file on disk is enough to make the asset differ from it.
             a.size += 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset changed = asset;
        c.change(changed);
        // Emptied for each case, so that the single record expected below belongs to this decode.
        calls.clear();
        const ImageLoad image = ThumbnailCache::decode(changed, 480);
        ASSERT_TRUE(image.isLoaded());
        EXPECT_EQ(sourceOf(image.image()), Source::camera);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].fromCachedDerivative);
    }

    // A provisional photo whose file is unchanged still trusts its derivatives.
    Asset provisional = asset;
    provisional.isProvisional = true;
    const ImageLoad image = ThumbnailCache::decode(provisional, 480);
    ASSERT_TRUE(image.isLoaded());
    // A red result also shows that the camera decodes above had not replaced the grid by this
    // point.
    EXPECT_EQ(sourceOf(image.image()), Source::grid);
}

TEST_F(ThumbnailDecode, EdgeCases)
{
    writeAll();
    const ImageLoad tiny = ThumbnailCache::decode(asset, 0);
    ASSERT_TRUE(tiny.isLoaded());
    // A requested size of 0 is treated as 1, so the long edge comes out as a single pixel.
    EXPECT_EQ(std::max(tiny.image().width(), tiny.image().height()), 1);

    calls.clear();
    std::stop_source stopped;
    stopped.request_stop();
    // A stop requested beforehand gives pending, and the hook hears nothing, although valid
    // derivatives are there to read.
    EXPECT_TRUE(ThumbnailCache::decode(asset, 480, stopped.get_token()).isPending());
    EXPECT_TRUE(calls.empty());

    Asset unreadable = asset;
    // Pending status keeps the derivatives out of play; with ready, the stored grid could serve
    // and hide the missing file.
    unreadable.status = AssetStatus::pending;
    unreadable.url = dir.filePath(QStringLiteral("missing.jpg"));
    const ImageLoad missing = ThumbnailCache::decode(unreadable, 480);
    ASSERT_TRUE(missing.isFailed());
    // The message names the asset's filename, IMG_0001.jpg, and not the missing.jpg of its path.
    EXPECT_TRUE(missing.error()->what().contains(unreadable.filename));
    // A decode that fails is not recorded; the list has been empty since it was cleared above.
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace tarvo
