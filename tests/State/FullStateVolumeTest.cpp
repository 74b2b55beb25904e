// The state folder on a small volume that fills up, as a photographer's 30 MB partition did: the
// shoot's derivatives do not fit, yet no photo is taken for a bad one. They stay to be indexed
// again, the window names the full disk, and once space is freed the next open makes every photo
// ready.

#include "RAW/DngShoot.h"
#include "State/AppState.h"
#include "Store/DerivativeStore.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int photoCount = 8;
constexpr int waitMs = 120'000; // indexing under sanitizers on a loaded machine

// A tmpfs of `size` mounted at `path` while the object lives (root only).
class SmallVolume final {
public:
    SmallVolume(const QString& path, const QString& size) : path_(path)
    {
        if (::geteuid() != 0) {
            unavailable_ = QStringLiteral("mounting a small volume for the state folder needs root");
            return;
        }
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=") + size + QStringLiteral(",mode=0700"), QStringLiteral("tmpfs"),
                     path});
        mounted_ = mount.waitForFinished(30'000) && mount.exitStatus() == QProcess::NormalExit &&
                   mount.exitCode() == 0;
        if (!mounted_)
            unavailable_ = QStringLiteral("no tmpfs can be mounted here: ") +
                           QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
    }
    ~SmallVolume()
    {
        if (mounted_ && QProcess::execute(QStringLiteral("umount"), {path_}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path_});
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    const std::optional<QString>& unavailable() const { return unavailable_; }

private:
    QString path_;
    bool mounted_ = false;
    std::optional<QString> unavailable_;
};

// Fills the volume of `path` with one file until no byte more fits.
bool fill(const QString& path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    for (qint64 size = 4096; size > 0; size /= 2) // the last partial block
        while (filler.write(block.left(size)) == size && filler.flush()) {
        }
    return true;
}

bool anyInError(const QList<Asset>& assets)
{
    return std::ranges::any_of(assets, [](const Asset& asset) { return asset.status == AssetStatus::error; });
}

TEST(FullStateVolume, AFullDiskIsNoBadPhotoAndTheNextOpenMakesEveryPhotoReady)
{
    QTemporaryDir home;
    const QString state = home.filePath(QStringLiteral("state"));
    const QString shoot = home.filePath(QStringLiteral("Shoot"));
    ASSERT_TRUE(QDir().mkpath(state) && QDir().mkpath(shoot));
    const SmallVolume volume(state, QStringLiteral("16m"));
    if (volume.unavailable())
        GTEST_SKIP() << volume.unavailable()->toStdString();
    DerivativeStore::configureCacheRoot(state + QStringLiteral("/derivatives"));
    test::DngShootSpec spec;
    spec.count = photoCount;
    spec.size = {1600, 1067};
    spec.previewBytes = 250'000;
    ASSERT_TRUE(test::writeDngShoot(shoot, spec));
    auto opened = Database::open(state + QStringLiteral("/cull.sqlite"));
    ASSERT_TRUE(opened) << opened.error().what().toStdString();
    const std::shared_ptr<Database> database = *opened;

    // The catalogue learns the shoot while there is room; then the volume fills up.
    {
        FolderSession::Services noIndexing;
        noIndexing.indexRun = [](QList<Asset>, auto, auto) { return StateTasks::finished(); };
        InteractionMonitor monitor;
        auto first = test::AppStateHarness::make(monitor, {.database = database, .services = noIndexing});
        first->open(shoot);
        ASSERT_TRUE(
            waitUntil([&] { return first->assets().size() == photoCount && !first->isScanning(); }, waitMs));
    }
    ASSERT_TRUE(DerivativeStore::prepareCacheRootForWrite()); // made at launch, before the disk filled
    const QString filler = state + QStringLiteral("/filler");
    ASSERT_TRUE(fill(filler));

    InteractionMonitor monitor;
    auto app = test::AppStateHarness::make(monitor, {.database = database});
    const auto indexed = [&] {
        return app->assets().size() == photoCount && !app->isScanning() && !app->indexProgress() &&
               !app->session().refreshInFlight();
    };
    app->open(shoot);
    ASSERT_TRUE(waitUntil(indexed, waitMs));
    EXPECT_FALSE(anyInError(app->assets())) << "a full disk was taken for a bad photo";
    const auto stored = database->assetsForFolder(shoot);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(anyInError(*stored));
    EXPECT_TRUE(std::ranges::any_of(app->assets(), [](const Asset& asset) {
        return asset.status == AssetStatus::pending;
    })) << "the volume had room for every derivative: the test shows nothing";
    ASSERT_TRUE(app->openError());
    EXPECT_TRUE(app->openError()->contains(QStringLiteral("the disk is full")))
        << app->openError()->toStdString();

    // Space freed: the next open indexes what is missing, and every photo becomes ready.
    ASSERT_TRUE(QFile::remove(filler));
    app->open(shoot);
    ASSERT_TRUE(waitUntil(
        [&] {
            return indexed() && std::ranges::all_of(app->assets(), [](const Asset& asset) {
                       return asset.status == AssetStatus::ready && asset.hasPreview == true;
                   });
        },
        waitMs));
    const auto after = database->assetsForFolder(shoot);
    ASSERT_TRUE(after);
    EXPECT_TRUE(
        std::ranges::all_of(*after, [](const Asset& asset) { return asset.status == AssetStatus::ready; }));
    EXPECT_FALSE(app->openError()) << "the banner stays after the disk has room again";
}

} // namespace
} // namespace tarvo
