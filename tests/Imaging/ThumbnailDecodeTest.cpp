#include "Imaging/ThumbnailCache.h"
#include "Store/CacheTestSupport.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace tarvo {
namespace {

// Each source is painted its own colour, so the decoded pixels tell which one served.
enum class Source { grid, thumb, preview, camera };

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

void writeJpeg(const QString& path, QSize size, Source source)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colourOf(source));
    ASSERT_TRUE(image.save(path, "JPG", 90)) << path.toStdString();
}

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

struct Recorded {
    QString id;
    bool fromCachedDerivative = false;
};

class ThumbnailDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::freshStoreRoot();
        ASSERT_TRUE(dir.isValid());
        camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        writeJpeg(camera, {800, 600}, Source::camera);
        struct stat info {};
        ASSERT_EQ(::stat(camera.toLocal8Bit().constData(), &info), 0);
        asset.id = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        asset.url = camera;
        asset.filename = QStringLiteral("IMG_0001.jpg");
        asset.size = info.st_size;
        asset.mtimeMs = mtimeMsFrom(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        asset.status = AssetStatus::ready;
        ThumbnailCache::installDecodeInstrumentation([this](const QString& id, bool cached) {
            std::lock_guard guard(lock);
            calls.push_back({id, cached});
        });
    }
    void TearDown() override { ThumbnailCache::installDecodeInstrumentation({}); }

    QString derivative(DerivativeKind kind) const { return DerivativeStore::url(asset.id, kind); }
    void writeAll()
    {
        writeJpeg(derivative(DerivativeKind::grid512), {512, 341}, Source::grid);
        writeJpeg(derivative(DerivativeKind::thumb256), {256, 171}, Source::thumb);
        writeJpeg(derivative(DerivativeKind::preview1600), {1600, 1066}, Source::preview);
    }

    QTemporaryDir dir;
    QString camera;
    Asset asset;
    std::mutex lock;
    std::vector<Recorded> calls;
};

TEST_F(ThumbnailDecode, TrustedDerivativesServeInLadderOrder)
{
    writeAll();
    ImageLoad image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    EXPECT_EQ(sourceOf(image.image()), Source::grid);
    EXPECT_EQ(std::max(image.image().width(), image.image().height()), 480);

    QFile::remove(derivative(DerivativeKind::grid512));
    QFile::remove(derivative(DerivativeKind::thumb256));
    image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    EXPECT_EQ(sourceOf(image.image()), Source::preview);
    EXPECT_LE(std::max(image.image().width(), image.image().height()), 480);

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, asset.id);
    EXPECT_TRUE(calls[0].fromCachedDerivative);
    EXPECT_TRUE(calls[1].fromCachedDerivative);
}

TEST_F(ThumbnailDecode, CorruptGridFallsBackToTheThumbnail)
{
    writeAll();
    ASSERT_TRUE(test::writeFile(derivative(DerivativeKind::grid512), "not a jpeg at all"));
    const ImageLoad image = ThumbnailCache::decode(asset, 480);
    ASSERT_TRUE(image.isLoaded());
    EXPECT_EQ(sourceOf(image.image()), Source::thumb);
}

TEST_F(ThumbnailDecode, UntrustedPhotosDecodeTheCameraFile)
{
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
             a.size += 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset changed = asset;
        c.change(changed);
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
    EXPECT_EQ(sourceOf(image.image()), Source::grid);
}

TEST_F(ThumbnailDecode, EdgeCases)
{
    writeAll();
    const ImageLoad tiny = ThumbnailCache::decode(asset, 0);
    ASSERT_TRUE(tiny.isLoaded());
    EXPECT_EQ(std::max(tiny.image().width(), tiny.image().height()), 1);

    calls.clear();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(ThumbnailCache::decode(asset, 480, stopped.get_token()).isPending());
    EXPECT_TRUE(calls.empty());

    Asset unreadable = asset;
    unreadable.status = AssetStatus::pending;
    unreadable.url = dir.filePath(QStringLiteral("missing.jpg"));
    const ImageLoad missing = ThumbnailCache::decode(unreadable, 480);
    ASSERT_TRUE(missing.isFailed());
    EXPECT_TRUE(missing.error()->what().contains(unreadable.filename));
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace tarvo
