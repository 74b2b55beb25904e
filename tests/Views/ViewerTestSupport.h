#pragma once
// Shared pieces of the grid, loupe and compare tests: a central state loaded with made-up photos,
// and a thumbnail cache whose decodes the test holds back and lets go of.

#include "Imaging/ThumbnailCache.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

namespace tarvo::test {

inline Asset viewerAsset(int index, const QString& name = {})
{
    Asset asset = photo(QStringLiteral("/shoot"),
                        name.isEmpty() ? QStringLiteral("IMG_%1.NEF").arg(index, 4, 10, QChar(u'0')) : name,
                        {.id = QStringLiteral("id-%1").arg(index, 5, 10, QChar(u'0')),
                         .ext = QStringLiteral(".nef"),
                         .size = 1000 + index,
                         .mtimeMs = 1'700'000'000'000.0 + index,
                         .status = AssetStatus::ready});
    asset.captureTime = 1'700'000'000.0 + index * 2;
    return asset;
}

inline QList<Asset> viewerAssets(int count)
{
    QList<Asset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i)
        assets.append(viewerAsset(i));
    return assets;
}

// Decodes that wait until the test lets them go; each decode of a photo paints a new colour, so a
// test can tell which decode a tile shows.
class HeldDecodes {
public:
    ThumbnailCache::Decoder decoder()
    {
        return [this](const Asset& asset, int maxPixel, std::stop_token stop) -> ThumbnailCache::Result {
            std::unique_lock lock(m_lock);
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                m_onGuiThread = true;
            const int call = ++m_calls[asset.id];
            m_wake.wait(lock, stop, [&] { return !m_holding || m_released[asset.id] >= call; });
            if (stop.stop_requested())
                return {};
            if (m_fromDisk.contains(asset.id)) {
                lock.unlock();
                return ThumbnailCache::decode(asset, maxPixel, stop);
            }
            QImage image(48, 32, QImage::Format_RGB32);
            image.fill(colorOf(call));
            return ImageLoad::loaded(std::move(image));
        };
    }
    static QColor colorOf(int call) { return QColor::fromHsv((call * 67) % 360, 200, 220); }

    void hold(bool on)
    {
        std::lock_guard lock(m_lock);
        m_holding = on;
        m_wake.notify_all();
    }
    // The photo's decodes read its file as the application does instead of painting a colour.
    void decodeFromDisk(const QString& id)
    {
        std::lock_guard lock(m_lock);
        m_fromDisk.insert(id);
    }
    // Lets the decodes of the photo up to the given call go.
    void release(const QString& id, int upToCall)
    {
        std::lock_guard lock(m_lock);
        m_released[id] = upToCall;
        m_wake.notify_all();
    }
    int calls(const QString& id)
    {
        std::lock_guard lock(m_lock);
        return m_calls[id];
    }
    // Whether any decode ran on the GUI thread (where nothing may touch the disk).
    bool ranOnGuiThread()
    {
        std::lock_guard lock(m_lock);
        return m_onGuiThread;
    }
    bool waitForCalls(const QString& id, int count)
    {
        return waitUntil([&] { return calls(id) >= count; }, 20000);
    }

private:
    std::mutex m_lock;
    std::condition_variable_any m_wake;
    bool m_holding = false;
    bool m_onGuiThread = false;
    std::map<QString, int> m_calls;
    std::map<QString, int> m_released;
    std::set<QString> m_fromDisk;
};

class ViewerState {
public:
    ViewerState()
        : settings(
              std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat)),
          state(AppStateHarness::make(monitor, {.withCatalogue = false, .defaults = settings})),
          thumbnails(
              std::make_unique<ThumbnailCache>(decodes.decoder(), dir.filePath(QStringLiteral("none"))))
    {
    }
    ~ViewerState()
    {
        decodes.hold(false);
        thumbnails.reset();
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
    std::shared_ptr<QSettings> settings;
    std::unique_ptr<AppState> state;
    HeldDecodes decodes;
    std::unique_ptr<ThumbnailCache> thumbnails;
};

} // namespace tarvo::test
