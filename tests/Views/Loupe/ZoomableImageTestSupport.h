#pragma once
// A surface under test: a coordinator with its own loupe cache, decodes the test controls and a
// main queue whose time the test advances.

#include "Imaging/LoupeImageSources.h"
#include "Views/Loupe/ZoomableImageCoordinator.h"
#include "support/ManualQueue.h"
#include "support/Photos.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo::test {

// Decodes the test answers from maps; a gate holds a decode until the test opens it.
struct FakeDecodes {
    std::mutex lock;
    std::condition_variable opened;
    std::map<QString, QImage> phaseA;   // by asset id
    std::map<QString, QImage> full;     // by url
    std::map<QString, bool> gateClosed; // by asset id or url
    std::vector<QString> fullCalls;
    int phaseACalls = 0;

    void close(const QString& key)
    {
        std::lock_guard guard(lock);
        gateClosed[key] = true;
    }
    void open(const QString& key)
    {
        {
            std::lock_guard guard(lock);
            gateClosed[key] = false;
        }
        opened.notify_all();
    }
    std::optional<QImage> wait(const QString& key, const std::map<QString, QImage>& from, bool full)
    {
        std::unique_lock guard(lock);
        if (full)
            fullCalls.push_back(key);
        else
            ++phaseACalls;
        opened.wait(guard, [&] { return !gateClosed[key]; });
        const auto found = from.find(key);
        if (found == from.end())
            return std::nullopt;
        return found->second;
    }
    size_t fullCallCount()
    {
        std::lock_guard guard(lock);
        return fullCalls.size();
    }
};

inline QImage solid(int w, int h, QColor colour = Qt::gray)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline Asset photo(const QString& id, double mtimeMs = 1000, AssetStatus status = AssetStatus::ready)
{
    return test::photo(QStringLiteral("/photos"), id + QStringLiteral(".jpg"),
                       {.id = id, .ext = QString(), .size = 1234, .mtimeMs = mtimeMs, .status = status});
}

struct Surface {
    explicit Surface(bool interactive = true, bool comparePane = false)
        : decodes(std::make_shared<FakeDecodes>()), cache(std::make_unique<LoupePreviewCache>(24))
    {
        ZoomableImageCoordinator::Services services;
        services.cache = cache.get();
        services.queue = &queue;
        services.animates = false;
        auto d = decodes;
        const auto preview = [d](const Asset& asset) -> LoupeImageSources::Image {
            if (std::optional<QImage> image = d->wait(asset.id, d->phaseA, false))
                return std::move(*image);
            return std::unexpected(ImageError{ImageError::Code::noPreview, QStringLiteral("no preview")});
        };
        services.sources.phaseA = preview;
        services.sources.prefetch = preview;
        // The fake decodes know nothing of orientation: turned upright as the real decode is.
        services.sources.uprightFullImage = [d](const QString& url, int orientation) {
            const std::optional<QImage> image = d->wait(url, d->full, true);
            return image ? ImageLoad::loaded(LoupeImageLoading::oriented(*image, orientation))
                         : ImageLoad::failed({QStringLiteral("no full image")});
        };
        coordinator =
            std::make_unique<ZoomableImageCoordinator>(interactive, comparePane, std::move(services));
        coordinator->startListening();
    }
    ~Surface()
    {
        // Let any held decode finish so the pools can be waited for.
        std::lock_guard guard(decodes->lock);
        for (auto& [key, closed] : decodes->gateClosed)
            closed = false;
        decodes->opened.notify_all();
    }

    ZoomableImageCoordinator& c() { return *coordinator; }
    // Shows `asset` with an image already in the cache, so it is applied inside load().
    void showCached(const Asset& asset, const QImage& image)
    {
        cache->insert(image, asset.id);
        inputs.asset = asset;
        coordinator->update(inputs);
    }

    ManualQueue queue;
    std::shared_ptr<FakeDecodes> decodes;
    std::unique_ptr<LoupePreviewCache> cache;
    std::unique_ptr<ZoomableImageCoordinator> coordinator;
    ZoomableImageInputs inputs;
};

} // namespace tarvo::test
