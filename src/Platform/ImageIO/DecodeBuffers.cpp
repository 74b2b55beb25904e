/*
 * Hands out QImages whose pixels lie in large memory mappings that are kept and used again,
 * sparing big images a fresh mapping where a kept one fits. makeDecodeImage() takes a buffer from
 * the one shared pool and ties it to the image by a lease; when the last copy of the image goes,
 * Qt calls giveBackLease(), which returns the buffer. The pool's lock covers its list and
 * counters, while mapping and unmapping happen outside it.
 */
#include "Platform/ImageIO/DecodeBuffers.h"

#include <sys/mman.h>

#include <limits>
#include <mutex>
#include <vector>

namespace tarvo::imageio {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

struct Buffer {
    void* data = nullptr;
    std::size_t bytes = 0;
};

// Maps `bytes` (a multiple of the huge-page size) at a huge-page boundary, so that every 2 MB of
// it can be one page.
void* mapAligned(std::size_t bytes)
{
    // One huge page more than needed leaves room to reach a boundary. With 4 MB asked and raw at 5
    // MB, the mapping ends at 11 MB; data starts at 6 MB, and 1 MB is cut off at each end.
    const std::size_t padded = bytes + hugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + hugePage - 1) & ~(hugePage - 1);
    if (aligned > begin)
        ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + padded;
    if (end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    void* data = reinterpret_cast<void*>(aligned);
    ::madvise(data, bytes, MADV_HUGEPAGE); // a hint: without it the pages are merely small
    return data;
}

class Pool {
public:
    Buffer take(std::size_t needed)
    {
        // Rounded up to whole huge pages: 5 MB becomes 6 MB, which a kept buffer of 6 to 12 MB can
        // serve.
        const std::size_t bytes = (needed + hugePage - 1) & ~(hugePage - 1);
        {
            std::lock_guard guard(lock_);
            // The smallest kept buffer that fits without wasting more than the image itself.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->bytes >= bytes && it->bytes <= 2 * bytes &&
                    (best == kept_.end() || it->bytes < best->bytes))
                    best = it;
            if (best != kept_.end()) {
                const Buffer buffer = *best;
                kept_.erase(best);
                keptBytes_ -= buffer.bytes;
                ++stats_.reused;
                return buffer;
            }
            ++stats_.mapped;
        }
        return Buffer{mapAligned(bytes), bytes};
    }

    void giveBack(Buffer buffer)
    {
        std::vector<Buffer> dropped;
        {
            std::lock_guard guard(lock_);
            // A buffer above the whole budget would push out all the others and then itself.
            if (buffer.bytes > pooledImageKeptBytes) {
                dropped.push_back(buffer);
            } else {
                // Newest last; the oldest go first when the pool is over its budget.
                kept_.push_back(buffer);
                keptBytes_ += buffer.bytes;
                while (keptBytes_ > pooledImageKeptBytes) {
                    dropped.push_back(kept_.front());
                    keptBytes_ -= kept_.front().bytes;
                    kept_.erase(kept_.begin());
                }
            }
        }
        for (const Buffer& b : dropped)
            ::munmap(b.data, b.bytes);
    }

    DecodeBufferStats stats()
    {
        std::lock_guard guard(lock_);
        DecodeBufferStats out = stats_;
        out.keptBytes = keptBytes_;
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Buffer> kept_;
    std::size_t keptBytes_ = 0;
    DecodeBufferStats stats_;
};

Pool& pool()
{
    static Pool* instance = new Pool; // never destroyed: images may outlive static destruction
    return *instance;
}

struct Lease {
    Buffer buffer;
};

// May run on whichever thread drops the last copy of the image.
void giveBackLease(void* info)
{
    auto* lease = static_cast<Lease*>(info);
    pool().giveBack(lease->buffer);
    delete lease;
}

} // namespace

// The pixels are not cleared: a reused buffer still holds an earlier image, so the caller must
// write all of them.
QImage makeDecodeImage(int width, int height, QImage::Format format)
{
    if (width < 1 || height < 1)
        return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, or 16
    // bytes.
    const std::size_t rowBytes = ((std::size_t(width) * std::size_t(depth) + 31) / 32) * 4;
    const std::size_t bytes = rowBytes * std::size_t(height);
    if (bytes < pooledImageMinimumBytes || rowBytes > std::size_t(std::numeric_limits<qsizetype>::max()))
        return QImage(width, height, format);
    Buffer buffer = pool().take(bytes);
    if (!buffer.data)
        return QImage(width, height, format);
    auto* lease = new Lease{buffer};
    QImage image(static_cast<uchar*>(buffer.data), width, height, static_cast<qsizetype>(rowBytes), format,
                 &giveBackLease, lease);
    // A null image will not call the cleanup, so the lease goes back by hand.
    if (image.isNull())
        giveBackLease(lease);
    return image;
}

DecodeBufferStats decodeBufferStats()
{
    return pool().stats();
}

} // namespace tarvo::imageio
