/*
 * Picks the decoder for a file from its first bytes, and supplies the defaults a source falls back
 * on when it does not override them. JPEG, PNG and HEIF signatures lead straight to one decoder;
 * all other content is tried by openRawSource, then by openQtSource. The order matters because the
 * error code of one attempt decides whether the next is made.
 */
#include "Platform/ImageIO/ImageSource.h"

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/Decoders.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <QFile>

#include <libheif/heif.h>

namespace tarvo::imageio {

namespace {

// The length is explicit because a signature may hold a NUL: strlen would measure "MM\0*" as 2.
bool startsWith(const QByteArray& head, const char* magic, qsizetype length)
{
    return head.size() >= length && std::equal(magic, magic + length, head.constData());
}

bool isTiffStructured(const QByteArray& head)
{
    return startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4);
}

bool isHeif(const QByteArray& head)
{
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    const heif_filetype_result result = heif_check_filetype(
        reinterpret_cast<const uint8_t*>(head.constData()), static_cast<int>(head.size()));
    // An unsupported HEIF brand still counts, so openHeifSource answers for it and not the RAW or
    // Qt readers.
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

} // namespace

std::expected<QImage, ImageIOError> ImageSource::uprightImage(int orientation)
{
    std::expected<QImage, ImageIOError> decoded = image();
    if (decoded)
        *decoded = paintableUpright(*decoded, orientation);
    return decoded;
}

std::optional<QByteArray> ImageSource::thumbnailJpeg(const ThumbnailOptions&)
{
    return std::nullopt;
}

std::expected<std::unique_ptr<ImageSource>, ImageIOError> openImageSource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(makeError(ImageIOError::Code::unreadable, file.errorString()));
    // Peeking leaves the read position at 0, so readAll below still returns the signature bytes.
    const QByteArray head = file.peek(64);

    if (startsWith(head, "\xFF\xD8\xFF", 3)) {
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::unexpected(makeError(ImageIOError::Code::unreadable, file.errorString()));
        return openJpegSource(path, std::move(bytes));
    }
    file.close();

    if (startsWith(head, "\x89PNG\r\n\x1a\n", 8))
        return openQtSource(path);
    if (isHeif(head))
        return openHeifSource(path);

    // Most camera RAW formats are TIFF-structured, so a TIFF is offered to LibRaw first and falls
    // to Qt's reader when LibRaw does not know it.
    SourceResult raw = openRawSource(path);
    // Only `unsupported` moves on to Qt; a file that LibRaw's source reports as corrupt or
    // unreadable keeps that error.
    if (raw || raw.error().code != ImageIOError::Code::unsupported)
        return raw;
    SourceResult qt = openQtSource(path);
    if (qt || !isTiffStructured(head))
        return qt;
    // The TIFF signature was recognised, so the failure is reported as corrupt, replacing Qt's own
    // error.
    return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("unreadable TIFF")));
}

} // namespace tarvo::imageio
