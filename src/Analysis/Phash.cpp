/*
 * Turns an image into a 64-bit fingerprint and counts the bits in which two fingerprints differ.
 * dhash() draws the picture as a 9 x 8 grey raster, whose eight comparisons per row give the 64
 * bits, and prints them as hexadecimal. hamming() parses such text back, first as one word and,
 * when either side does not fit that form, byte by byte.
 */
#include "Analysis/Phash.h"

#include "Analysis/GrayBitmap.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace tarvo::Phash {

namespace {

// Value of a hexadecimal digit, or -1.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> word64(const QString& s)
{
    if (s.size() != hashHexLength)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : s) {
        const int v = hexValue(c);
        if (v < 0)
            return std::nullopt;
        // Sixteen digits of four bits fill the word exactly, so the length check above also rules
        // out overflow.
        value = (value << 4) | std::uint64_t(v);
    }
    return value;
}

// Bytes of an even-length, non-empty hexadecimal text, first character the high half.
std::optional<std::vector<std::uint8_t>> bytesOf(const QString& s)
{
    if (s.isEmpty() || s.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t(s.size() / 2));
    for (qsizetype i = 0; i < s.size(); i += 2) {
        const int hi = hexValue(s[i]);
        const int lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[std::size_t(i / 2)] = std::uint8_t(hi << 4 | lo);
    }
    return bytes;
}

} // namespace

std::optional<QString> dhash(const QImage& image)
{
    const std::optional<std::vector<std::uint8_t>> raster =
        GrayBitmap::render(image, dhashWidth, dhashHeight, GrayBitmap::Fit::fill);
    if (!raster)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (int y = 0; y < dhashHeight; ++y) {
        const std::uint8_t* row = raster->data() + std::size_t(y) * dhashWidth;
        // Stops one short of the width, as the last pixel has no right-hand neighbour. Equal
        // neighbours give 0, so a flat raster hashes to all zeros.
        for (int x = 0; x < dhashWidth - 1; ++x)
            bits = (bits << 1) | (row[x] > row[x + 1] ? 1u : 0u);
    }
    // The zero padding keeps leading zero bits in the text; without it word64() would reject the
    // hash for its length.
    return QStringLiteral("%1").arg(bits, hashHexLength, 16, QLatin1Char('0'));
}

std::optional<QString> dhash(const QString& previewURL)
{
    const std::optional<QImage> image = GrayBitmap::decode(previewURL);
    if (!image)
        return std::nullopt;
    return dhash(*image);
}

int hamming(const QString& a, const QString& b)
{
    // The usual case: two well-formed hashes.
    if (const auto wa = word64(a)) {
        if (const auto wb = word64(b))
            return std::popcount(*wa ^ *wb);
    }
    const auto ba = bytesOf(a);
    const auto bb = bytesOf(b);
    if (ba && bb) {
        // The shared leading bytes are compared, then the rest of the longer text adds its set
        // bits, as if the shorter were padded with zeros: "ff" against "ff03" gives 0 + 2 = 2.
        const std::size_t common = std::min(ba->size(), bb->size());
        int distance = 0;
        for (std::size_t i = 0; i < common; ++i)
            distance += std::popcount(std::uint8_t((*ba)[i] ^ (*bb)[i]));
        const std::vector<std::uint8_t>& longer = ba->size() > bb->size() ? *ba : *bb;
        for (std::size_t i = common; i < longer.size(); ++i)
            distance += std::popcount(longer[i]);
        return distance;
    }
    if (ba)
        return int(ba->size()) * 8;
    if (bb)
        return int(bb->size()) * 8;
    return 64;
}

} // namespace tarvo::Phash
