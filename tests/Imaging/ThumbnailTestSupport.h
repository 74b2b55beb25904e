/*
 * Threads that decode block on a condition variable until the test calls release() or a stop is
 * requested. The mutex guards the open flag, while the counters are atomic and can be read without
 * it.
 */
#pragma once
// A decode that waits until the test releases it, counting how often it ran and how often it
// saw its cancellation.

#include "Model/Asset.h"
#include "support/Photos.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvo::test {

class DecodeGate {
public:
    explicit DecodeGate(QSize size = {48, 32}) : size_(size) {}

    ImageLoad decode(std::stop_token stop)
    {
        ++calls;
        std::unique_lock lock(mutex_);
        // The wait returns the predicate's value, so an open gate yields an image even if a stop
        // was requested too.
        wake_.wait(lock, stop, [this] { return open_; });
        if (!open_) {
            ++cancelled;
            return {};
        }
        QImage image(size_, QImage::Format_RGB32);
        image.fill(Qt::red);
        return ImageLoad::loaded(std::move(image));
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        // Nothing closes the gate again, so later decodes pass at once.
        open_ = true;
        wake_.notify_all();
    }

    std::atomic<int> calls{0};
    std::atomic<int> cancelled{0};

private:
    QSize size_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool open_ = false;
};

inline Asset assetNamed(const QString& id)
{
    return photo(QStringLiteral("/nonexistent"), id + QStringLiteral(".jpg"),
                 {.id = id, .ext = QString(), .size = 0, .mtimeMs = 0});
}

} // namespace tarvo::test
