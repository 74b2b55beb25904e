#include "Platform/ImageIO/UprightJpeg.h"

#include "Platform/ImageIO/DecodeBuffers.h"
#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvo::imageio {

namespace {

// The decoder's errors end the decode through a jump back into the function that started the
// step; warnings (truncated or slightly damaged data) let it go on, as TurboJPEG's decode does.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr) {}

// Stored rows decoded before they are handed on to be turned: 64 rows of a camera image stay in
// the cache between the decode and the turn, and give each upright row a run of 64 pixels (four
// cache lines) at a time.
constexpr int bandRows = 64;

// Where a stored pixel (x, y) lands in the upright image. Without a swap it goes to column x (or
// its mirror) of row y (or its mirror); with one, stored rows become upright columns: column
// u = y (or its mirror) of row v = x (or its mirror).
struct Placement {
    bool swaps = false;
    bool mirrorX = false; // stored x counted from the right
    bool mirrorY = false; // stored y counted from the bottom
};

Placement placementFor(int orientation)
{
    switch (orientation) {
    case 2:
        return {false, true, false};
    case 3:
        return {false, true, true};
    case 4:
        return {false, false, true};
    case 5:
        return {true, false, false};
    case 6:
        return {true, false, true};
    case 7:
        return {true, true, true};
    case 8:
        return {true, true, false};
    default:
        return {};
    }
}

struct Target {
    uchar* bits;
    qsizetype bytesPerLine;
};

// Stored rows y0 ... y0 + rows - 1 of a `width` × `height` image, held in `band`, put in place.
void placeBand(const quint32* band, int width, int height, int y0, int rows, Placement placement,
               Target target)
{
    const auto row = [&](int v) { return reinterpret_cast<quint32*>(target.bits + v * target.bytesPerLine); };
    if (!placement.swaps) {
        for (int k = 0; k < rows; ++k) {
            const quint32* from = band + std::ptrdiff_t(k) * width;
            const int y = y0 + k;
            quint32* to = row(placement.mirrorY ? height - 1 - y : y);
            if (placement.mirrorX)
                std::reverse_copy(from, from + width, to);
            else
                std::memcpy(to, from, std::size_t(width) * 4);
        }
        return;
    }
    const auto column = [&](int y) { return placement.mirrorY ? height - 1 - y : y; };
    const auto rowOf = [&](int x) { return placement.mirrorX ? width - 1 - x : x; };
    // Four stored rows by four pixels at a time: a 4 × 4 block turned in registers, each of its
    // columns four adjacent pixels of an upright row. All blocks of four stored columns are done
    // before the next, so each upright row gets the band's whole run (64 pixels, four cache lines)
    // at once, streamed straight to memory: no line is read first only to be overwritten.
    const int blocks = rows / 4;
    const bool streams = target.bytesPerLine % 16 == 0;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        quint32* out[4] = {row(rowOf(x)), row(rowOf(x + 1)), row(rowOf(x + 2)), row(rowOf(x + 3))};
        for (int b = 0; b < blocks; ++b) {
            const int k = 4 * b;
            // The upright pixels of a block run in increasing u: from the lowest stored row of
            // the four up when stored rows are counted from the bottom.
            const std::ptrdiff_t step = placement.mirrorY ? -width : width;
            const quint32* r0 = band + std::ptrdiff_t(placement.mirrorY ? k + 3 : k) * width + x;
            const int u = placement.mirrorY ? column(y0 + k + 3) : column(y0 + k);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + step));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * step));
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 3 * step));
            const __m128i pq0 = _mm_unpacklo_epi32(p, q);
            const __m128i rt0 = _mm_unpacklo_epi32(r, t);
            const __m128i pq1 = _mm_unpackhi_epi32(p, q);
            const __m128i rt1 = _mm_unpackhi_epi32(r, t);
            const __m128i columns[4] = {_mm_unpacklo_epi64(pq0, rt0), _mm_unpackhi_epi64(pq0, rt0),
                                        _mm_unpacklo_epi64(pq1, rt1), _mm_unpackhi_epi64(pq1, rt1)};
            if (streams && (reinterpret_cast<std::uintptr_t>(out[0] + u) & 15) == 0)
                for (int j = 0; j < 4; ++j)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(out[j] + u), columns[j]);
            else
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + u), columns[j]);
        }
        for (int k = 4 * blocks; k < rows; ++k)
            for (int j = 0; j < 4; ++j)
                out[j][column(y0 + k)] = band[std::ptrdiff_t(k) * width + x + j];
    }
    for (; x < width; ++x)
        for (int k = 0; k < rows; ++k)
            row(rowOf(x))[column(y0 + k)] = band[std::ptrdiff_t(k) * width + x];
}

// The decoder writes the stored image row by row, exactly as TurboJPEG's own decode does, and
// every band of rows it completes is turned into the upright image by helper threads while the
// next bands decode; the decoding thread turns whatever is left when it is done (on a busy machine
// the helpers may not have run at all) and waits only for a band a helper is turning.
class BandPipeline final {
public:
    static constexpr int helpers = 2;

    BandPipeline(const QImage& stored, Placement placement, Target target)
        : m_shared(std::make_shared<Shared>(stored, placement, target))
    {
        for (int i = 0; i < helpers; ++i) {
            try {
                std::thread([shared = m_shared] { shared->help(); }).detach();
            } catch (const std::system_error&) {
                break; // no thread to be had: the decoding thread turns the rest
            }
        }
    }
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;
    // Nothing is written into the upright image once this has returned.
    ~BandPipeline() { m_shared->close(); }

    // Stored rows y0 ... y0 + rows - 1 are decoded.
    void publish(int y0, int rows) { m_shared->publish(y0, rows); }
    // Every published band is in place when this returns.
    void finish() { m_shared->finish(); }

private:
    struct Band {
        int y0 = 0;
        int rows = 0;
    };

    struct Shared {
        Shared(const QImage& stored, Placement p, Target t)
            : source(reinterpret_cast<const quint32*>(stored.constBits())), width(stored.width()),
              height(stored.height()), placement(p), target(t),
              bands(std::size_t(stored.height() / bandRows + 2))
        {
        }

        // Claims the oldest band not yet claimed and turns it; false when none is waiting.
        bool turnNext()
        {
            int next = claimed.load(std::memory_order_acquire);
            while (!closed.load(std::memory_order_acquire) &&
                   next < published.load(std::memory_order_acquire)) {
                if (claimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
                    const Band band = bands[std::size_t(next)];
                    placeBand(source + std::ptrdiff_t(band.y0) * width, width, height, band.y0, band.rows,
                              placement, target);
                    _mm_sfence(); // the streamed stores are in memory before the band counts as done
                    settle();
                    return true;
                }
            }
            return false;
        }

        void settle()
        {
            settled.fetch_add(1, std::memory_order_acq_rel);
            settled.notify_all();
        }

        void help()
        {
            while (!closed.load(std::memory_order_acquire)) {
                const int seen = epoch.load(std::memory_order_acquire);
                if (!turnNext() && !closed.load(std::memory_order_acquire))
                    epoch.wait(seen, std::memory_order_acquire);
            }
        }

        void publish(int y0, int rows)
        {
            const int index = published.load(std::memory_order_relaxed);
            bands[std::size_t(index)] = Band{y0, rows};
            published.store(index + 1, std::memory_order_release);
            wake();
        }

        void finish()
        {
            while (turnNext()) {
            }
            waitForBands();
        }

        // No band is turned from now on: those not yet claimed are dropped, and the ones being
        // turned are done before this returns.
        void close()
        {
            closed.store(true, std::memory_order_release);
            wake();
            int next = claimed.load(std::memory_order_acquire);
            while (next < published.load(std::memory_order_acquire))
                if (claimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel))
                    settle();
            waitForBands();
        }

        void waitForBands()
        {
            const int all = published.load(std::memory_order_acquire);
            for (int seen = settled.load(std::memory_order_acquire); seen < all;
                 seen = settled.load(std::memory_order_acquire))
                settled.wait(seen, std::memory_order_acquire);
        }

        void wake()
        {
            epoch.fetch_add(1, std::memory_order_acq_rel);
            epoch.notify_all();
        }

        const quint32* const source;
        const int width;
        const int height;
        const Placement placement;
        const Target target;
        std::vector<Band> bands;       // by index; each written once, before it is published
        std::atomic<int> published{0}; // bands decoded so far
        std::atomic<int> claimed{0};   // bands taken for turning (or dropped) so far
        std::atomic<int> settled{0};   // bands turned (or dropped) so far
        std::atomic<int> epoch{0};     // changes whenever a helper should look again
        std::atomic<bool> closed{false};
    };

    // Shared with the helpers, which may start only after the decode has ended.
    std::shared_ptr<Shared> m_shared;
};

// The steps that may end in the decoder's error jump hold nothing that needs destroying.
bool readHeader(jpeg_decompress_struct& info, ErrorManager& errors)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_read_header(&info, TRUE);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    info.out_color_space = JCS_EXT_BGRX; // Format_RGB32's bytes
#else
    info.out_color_space = JCS_EXT_XRGB;
#endif
    return true;
}

bool decodeBands(jpeg_decompress_struct& info, ErrorManager& errors, Target stored, Placement placement,
                 BandPipeline& pipeline)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&info);
    const int height = int(info.output_height);
    JSAMPROW rows[bandRows];
    // When stored rows are counted from the bottom, a short first band lets every later one end
    // on a multiple of the band from the bottom, so its runs fill whole cache lines upright.
    int count = placement.swaps && placement.mirrorY && height % bandRows ? height % bandRows : bandRows;
    while (info.output_scanline < info.output_height) {
        const int y0 = int(info.output_scanline);
        count = std::min(count, height - y0);
        for (int k = 0; k < count; ++k)
            rows[k] = stored.bits + (y0 + k) * stored.bytesPerLine;
        int read = 0;
        while (read < count) {
            const JDIMENSION got = jpeg_read_scanlines(&info, rows + read, JDIMENSION(count - read));
            if (got == 0)
                return false; // the source ran dry without a warning: nothing more will come
            read += int(got);
        }
        pipeline.publish(y0, count);
        count = bandRows;
    }
    pipeline.finish();
    jpeg_finish_decompress(&info);
    return true;
}

struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};

    Decompressor()
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onError;
        errors.pub.output_message = onMessage;
        jpeg_create_decompress(&info);
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    ImageIOError error(const char* what) const
    {
        return makeError(
            ImageIOError::Code::corrupt,
            QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(errors.message)));
    }
};

} // namespace

std::expected<QImage, ImageIOError> decodeJpegUpright(const QByteArray& jpeg, int orientation)
{
    if (jpeg.isEmpty())
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("not a readable JPEG")));
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    if (!readHeader(info, decompressor.errors))
        return std::unexpected(decompressor.error("not a readable JPEG"));
    const int width = int(info.image_width);
    const int height = int(info.image_height);
    if (width < 1 || height < 1 || qint64(width) * height > maximumDecodedPixels)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("JPEG too large to decode")));
    const Placement placement = placementFor(orientation);
    QImage image = placement.swaps ? makeDecodeImage(height, width, QImage::Format_RGB32)
                                   : makeDecodeImage(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for the JPEG")));
    // Decoded as stored into memory of its own, from the pool as the upright image is; a photo
    // that needs no turn is not decoded here at all.
    QImage stored = makeDecodeImage(width, height, QImage::Format_RGB32);
    if (stored.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for the JPEG")));
    bool decoded = false;
    {
        BandPipeline pipeline(stored, placement, Target{image.bits(), image.bytesPerLine()});
        decoded = decodeBands(info, decompressor.errors, Target{stored.bits(), stored.bytesPerLine()},
                              placement, pipeline);
    } // nothing is written into the image after this
    if (!decoded)
        return std::unexpected(decompressor.error("JPEG decode failed"));
    return image;
}

} // namespace tarvo::imageio
