#pragma once
// Pixel memory for large decoded images.
//
// A decoder writes every byte of its image once, so when the memory is fresh the kernel must
// find, zero and map each page as the decoder first touches it: for a full-size camera JPEG that
// costs several times the decode itself. Large images therefore get memory that is already
// mapped (a buffer an earlier image of about the same size gave back) or, when none is free,
// memory mapped with transparent huge pages asked for, which faults in 2 MB at a time.

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace tarvo::imageio {

// Images of at least this many bytes use the pool; smaller ones come from the ordinary heap.
inline constexpr std::size_t pooledImageMinimumBytes = std::size_t(4) << 20;
// At most this many bytes of given-back buffers are kept for reuse; the rest are unmapped.
inline constexpr std::size_t pooledImageKeptBytes = std::size_t(192) << 20;

// A writable image of the size and format whose pixels live in memory from the pool (or the heap
// below the threshold). Rows are packed (bytesPerLine is the width times the pixel size, rounded
// up to 4 bytes). The memory goes back to the pool when the image and every copy sharing its
// pixels are gone. Null when there is no memory.
QImage makeDecodeImage(int width, int height, QImage::Format format);

struct DecodeBufferStats {
    std::uint64_t mapped = 0; // buffers newly mapped
    std::uint64_t reused = 0; // buffers taken from the pool
    std::size_t keptBytes = 0;
};
DecodeBufferStats decodeBufferStats();

} // namespace tarvo::imageio
