/*
 * Builds small DNG files in memory, with an optional JPEG preview, a synthetic raw mosaic and
 * chosen metadata, and makes the pictures used as previews. makeDng() appends the pixel data
 * first, then the Exif and raw directories, then the main directory, because each directory stores
 * offsets of data already placed. The helpers fill a tag map, and writeIfd() turns it into bytes.
 * The same spec gives the same layout, as nothing here is random.
 */
#include "DngFixture.h"

#include <turbojpeg.h>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace tarvo::test {

namespace {

// The numbers are TIFF's own field type codes and go into the file as they are.
enum Type : quint16 { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SRATIONAL = 10 };

// The count is in values, not bytes: one RATIONAL has count 1 and 8 bytes, while the text "ab" has
// count 3 with its closing zero.
struct Entry {
    quint16 type;
    quint32 count;
    QByteArray value; // little-endian bytes
};
using Ifd = std::map<quint16, Entry>; // tags in ascending order, as TIFF requires

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Like the other helpers, it replaces an entry already stored under the same tag.
void shorts(Ifd& ifd, quint16 tag, std::initializer_list<quint16> values)
{
    QByteArray bytes;
    for (quint16 v : values)
        bytes += le16(v);
    ifd[tag] = {SHORT, quint32(values.size()), bytes};
}

void longs(Ifd& ifd, quint16 tag, std::initializer_list<quint32> values)
{
    QByteArray bytes;
    for (quint32 v : values)
        bytes += le32(v);
    ifd[tag] = {LONG, quint32(values.size()), bytes};
}

void bytes(Ifd& ifd, quint16 tag, std::initializer_list<quint8> values)
{
    QByteArray b;
    for (quint8 v : values)
        b += char(v);
    ifd[tag] = {BYTE, quint32(values.size()), b};
}

// Empty text writes no tag at all, so a test can leave a field out. The count is taken after the
// UTF-8 conversion and includes the closing zero.
void ascii(Ifd& ifd, quint16 tag, const QString& text)
{
    if (text.isEmpty())
        return;
    QByteArray b = text.toUtf8();
    b += '\0';
    ifd[tag] = {ASCII, quint32(b.size()), b};
}

// The numerator is written before the denominator, 8 bytes in all. An absent value writes no tag.
void rational(Ifd& ifd, quint16 tag, std::optional<std::pair<quint32, quint32>> value)
{
    if (value)
        ifd[tag] = {RATIONAL, 1, le32(value->first) + le32(value->second)};
}

void srationals(Ifd& ifd, quint16 tag, std::initializer_list<std::pair<qint32, qint32>> values)
{
    QByteArray b;
    // The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF.
    for (auto [n, d] : values)
        b += le32(quint32(n)) + le32(quint32(d));
    ifd[tag] = {SRATIONAL, quint32(values.size()), b};
}

// TIFF wants directories and values at even offsets.
void align(QByteArray& file)
{
    if (file.size() % 2)
        file += '\0';
}

// Appends the IFD with its out-of-line values right behind it; returns its offset.
quint32 writeIfd(QByteArray& file, const Ifd& ifd)
{
    align(file);
    const quint32 start = quint32(file.size());
    // Two bytes for the entry count, twelve per entry and four for the next directory's offset.
    // Two entries take 30 bytes, so with a start of 8 the out-of-line values begin at 38.
    const quint32 tableSize = 2 + 12 * quint32(ifd.size()) + 4;
    QByteArray table = le16(quint16(ifd.size()));
    QByteArray extra;
    for (const auto& [tag, entry] : ifd) {
        table += le16(tag) + le16(entry.type) + le32(entry.count);
        // A value of up to four bytes sits in the entry itself, at its low end: a single SHORT 8
        // becomes 08 00 00 00. A longer one is replaced by its offset in the file.
        if (entry.value.size() <= 4) {
            table += entry.value + QByteArray(4 - entry.value.size(), '\0');
        } else {
            // The start and the table size are both even, so keeping this buffer even makes every
            // stored offset even.
            if (extra.size() % 2)
                extra += '\0';
            table += le32(start + tableSize + quint32(extra.size()));
            extra += entry.value;
        }
    }
    // Zero ends the chain of directories, so the raw and Exif ones are reached only through tags
    // of the main one.
    table += le32(0);
    file += table + extra;
    return start;
}

quint32 appendBlob(QByteArray& file, const QByteArray& blob)
{
    align(file);
    const quint32 offset = quint32(file.size());
    file += blob;
    return offset;
}

} // namespace

// Returns empty bytes when compression fails, which makeDng() then treats like a missing preview.
QByteArray encodeJpeg(const QImage& image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // QImage may pad its rows, so the real row length is passed and not three times the width.
    const int status = tjCompress2(handle, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()),
                                   rgb.height(), TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
    QByteArray result;
    if (status == 0)
        result = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    // The library allocated this buffer, so its own function has to free it, and only after the
    // copy above.
    tjFree(out);
    tjDestroy(handle);
    return result;
}

// Gives the same picture for the same size and seed. Rings, stripes and noise add detail at
// several scales, which a flat colour would lack.
QImage texturedImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB888);
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform.
    quint32 state = seed * 2654435761u + 1;
    const double cx = size.width() * 0.4;
    const double cy = size.height() * 0.55;
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, shifted here to -8 to 7.
            const int noise = int(state >> 28) - 8;
            const double r = std::hypot(x - cx, y - cy);
            const int rings = int(60 * std::sin(r * 0.05));
            const int stripes = int(40 * std::sin(x * 0.31 + y * 0.07));
            const int base =
                128 + (x * 60) / std::max(1, size.width()) - (y * 40) / std::max(1, size.height());
            // Clamped before the cast, as a sum outside 0 to 255 would otherwise wrap to an
            // unrelated brightness.
            row[3 * x + 0] = uchar(std::clamp(base + rings + noise, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(base + stripes + noise, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(base - rings / 2 + stripes / 2 + noise, 0, 255));
        }
    }
    return image;
}

QByteArray makeDng(const DngSpec& spec)
{
    QByteArray file = QByteArray("II") + le16(42) + le32(0); // IFD0 offset patched at the end

    // A null image skips the preview, and the main directory then carries metadata but no picture.
    const QByteArray jpeg = spec.preview.isNull() ? QByteArray() : encodeJpeg(spec.preview, spec.jpegQuality);
    const quint32 jpegOffset = jpeg.isEmpty() ? 0 : appendBlob(file, jpeg);

    // A smooth 16-bit mosaic: the demosaic gives a grey gradient, unlike any preview colour.
    const int rw = spec.rawSize.width();
    const int rh = spec.rawSize.height();
    QByteArray mosaic(qsizetype(rw) * rh * 2, '\0');
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            qToLittleEndian(quint16(8000 + (x * 20000) / std::max(1, rw)),
                            mosaic.data() + 2 * (qsizetype(y) * rw + x));
    const quint32 mosaicOffset = appendBlob(file, mosaic);

    Ifd exif;
    rational(exif, 33434, spec.exposureTime);
    rational(exif, 33437, spec.fNumber);
    // Stored in 16 bits, so the spec has to stay at 65535 or below.
    if (spec.iso)
        shorts(exif, 34855, {quint16(*spec.iso)});
    ascii(exif, 36867, spec.dateTimeOriginal);
    ascii(exif, 36881, spec.offsetTimeOriginal);
    rational(exif, 37386, spec.focalLength);
    ascii(exif, 37521, spec.subsecTimeOriginal);
    ascii(exif, 42036, spec.lensModel);
    // A TIFF directory needs at least one entry. A spec without Exif fields therefore still yields
    // a file with this capture date.
    if (exif.empty())
        ascii(exif, 36867, QStringLiteral("2024:01:02 03:04:05"));
    const quint32 exifOffset = writeIfd(file, exif);

    // Describes the mosaic as the full-size image: uncompressed, one 16-bit sample per pixel, all
    // rows in a single strip. The 2 by 2 pattern 0, 1, 1, 2 means red and green over green and
    // blue.
    Ifd raw;
    longs(raw, 254, {0});
    longs(raw, 256, {quint32(rw)});
    longs(raw, 257, {quint32(rh)});
    shorts(raw, 258, {16});
    shorts(raw, 259, {1});
    shorts(raw, 262, {32803});
    longs(raw, 273, {mosaicOffset});
    shorts(raw, 277, {1});
    longs(raw, 278, {quint32(rh)});
    longs(raw, 279, {quint32(mosaic.size())});
    shorts(raw, 284, {1});
    shorts(raw, 33421, {2, 2});
    bytes(raw, 33422, {0, 1, 1, 2});
    longs(raw, 50717, {65535});
    const quint32 rawOffset = writeIfd(file, raw);

    Ifd ifd0;
    // Marks the image in this directory as a reduced version, which leaves the raw directory as
    // the main one.
    longs(ifd0, 254, {1});
    if (!jpeg.isEmpty()) {
        longs(ifd0, 256, {quint32(spec.preview.width())});
        longs(ifd0, 257, {quint32(spec.preview.height())});
        shorts(ifd0, 258, {8, 8, 8});
        shorts(ifd0, 259, {7});
        shorts(ifd0, 262, {6});
        longs(ifd0, 273, {jpegOffset});
        shorts(ifd0, 277, {3});
        longs(ifd0, 278, {quint32(spec.preview.height())});
        longs(ifd0, 279, {quint32(jpeg.size())});
        shorts(ifd0, 284, {1});
    }
    // Lower tags may be added after higher ones, because the map sorts them before they are
    // written.
    ascii(ifd0, 271, spec.make);
    ascii(ifd0, 272, spec.model);
    shorts(ifd0, 274, {quint16(spec.orientation)});
    // These two links are why the raw and Exif directories had to be written first.
    longs(ifd0, 330, {rawOffset});
    longs(ifd0, 34665, {exifOffset});
    bytes(ifd0, 50706, {1, 4, 0, 0});
    bytes(ifd0, 50707, {1, 1, 0, 0});
    ascii(ifd0, 50708, spec.make + u' ' + spec.model);
    // An identity matrix written as fractions, row by row. With the neutral of 1, 1, 1 below, it
    // favours no channel.
    srationals(ifd0, 50721,
               {{10000, 10000},
                {0, 10000},
                {0, 10000},
                {0, 10000},
                {10000, 10000},
                {0, 10000},
                {0, 10000},
                {0, 10000},
                {10000, 10000}});
    ifd0[50728] = {RATIONAL, 3, le32(1) + le32(1) + le32(1) + le32(1) + le32(1) + le32(1)};
    shorts(ifd0, 50778, {21});
    const quint32 ifd0Offset = writeIfd(file, ifd0);

    // Fills bytes 4 to 7 of the header, which stayed zero until the position of the main directory
    // was known.
    qToLittleEndian(ifd0Offset, file.data() + 4);
    return file;
}

} // namespace tarvo::test
