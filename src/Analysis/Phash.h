#pragma once
// A 64-bit difference hash of an image, written as 16 lower-case hexadecimal characters, and the
// Hamming distance between two such hashes. Near-identical frames have nearby hashes.

#include <QImage>
#include <QString>

#include <optional>

namespace tarvo::Phash {

inline constexpr int dhashWidth = 9;
inline constexpr int dhashHeight = 8;
inline constexpr int hashHexLength = 16;

// Bits row by row from the top, 1 where a pixel is brighter than its right-hand neighbour; the
// first bit is the most significant. Nothing when the image cannot be drawn.
std::optional<QString> dhash(const QImage& image);
std::optional<QString> dhash(const QString& previewURL);

// Number of differing bits. Never fails: a malformed side counts all of the other side's bits
// as different, and two malformed hashes are 64 apart.
int hamming(const QString& a, const QString& b);

} // namespace tarvo::Phash
