// HEIC/HEIF files through libheif. libheif applies the file's rotation and mirroring boxes while
// decoding, so these images are reported upright (orientation 1) and their size is the upright one.

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/Decoders.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <QColorSpace>
#include <QFile>

#include <libheif/heif.h>

#include <algorithm>
#include <vector>

namespace tarvo::imageio {

namespace {

// The deleters let each early return below release what libheif handed out; unique_ptr does not
// call them for a null pointer.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// Copies the message into a QString, so the result does not depend on how long libheif keeps its
// text.
ImageIOError heifError(const heif_error& error)
{
    return makeError(ImageIOError::Code::corrupt,
                     QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
}

// Decodes the primary image and embedded thumbnails alike into a QImage that owns its pixels.
std::expected<QImage, ImageIOError> decodeHandle(heif_image_handle* handle)
{
    // Checked before decoding, so an oversized image is refused before its pixels are allocated.
    // The cast comes before the product: 50000 by 50000 is 2500000000, too much for a 32-bit int.
    if (qint64(heif_image_handle_get_width(handle)) * heif_image_handle_get_height(handle) >
        maximumDecodedPixels)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("HEIF image too large")));
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), &heif_decoding_options_free);
    if (!options)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("HEIF: out of memory")));
    options->convert_hdr_to_8bit = 1; // the display path is 8 bits per channel
    heif_image* raw = nullptr;
    const heif_error error =
        heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    // Takes ownership before the error is looked at, so an image is released on the failure path
    // too.
    Image decoded(raw);
    if (error.code != heif_error_Ok || !decoded)
        return std::unexpected(heifError(error));
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    // A row needs 4 bytes per pixel, so a 4000 pixel wide image must have a stride of at least
    // 16000; with less, the copy below would read past the rows.
    if (!plane || width < 1 || height < 1 || stride < width * 4)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("HEIF: no pixels")));
    // Both formats have the same byte order; RGBX tells Qt to treat the image as opaque.
    const QImage::Format format =
        heif_image_handle_has_alpha_channel(handle) ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888;
    // The inner QImage only borrows the plane, which is freed with decoded on return, so the deep
    // copy is required.
    QImage copy = QImage(plane, width, height, stride, format).copy();
    if (copy.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for HEIF")));
    return copy;
}

class HeifSource final : public DecoderSource {
public:
    HeifSource(Context context, Handle primary) : context_(std::move(context)), primary_(std::move(primary))
    {
    }

    SourceFormat format() const override { return SourceFormat::heif; }

protected:
    // A missing or unreadable EXIF block is no failure: the size and orientation are still
    // reported.
    std::optional<PropertyMap> readProperties() override
    {
        PropertyMap properties;
        const int count = heif_image_handle_get_number_of_metadata_blocks(primary_.get(), "Exif");
        if (count > 0) {
            heif_item_id id = 0;
            // Asks for one ID only, so the first EXIF block is used and further ones are ignored.
            heif_image_handle_get_list_of_metadata_block_IDs(primary_.get(), "Exif", &id, 1);
            const size_t size = heif_image_handle_get_metadata_size(primary_.get(), id);
            QByteArray block(qsizetype(size), '\0');
            if (size > 4 &&
                heif_image_handle_get_metadata(primary_.get(), id, block.data()).code == heif_error_Ok) {
                // The block opens with the big-endian offset of the TIFF header behind it.
                const auto* bytes = reinterpret_cast<const unsigned char*>(block.constData());
                // With the bytes 0, 0, 0, 6 the offset is 6, counted from behind these four bytes,
                // so the TIFF header starts at byte 10 of the block.
                const quint32 offset = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                                       (quint32(bytes[2]) << 8) | quint32(bytes[3]);
                // size is above 4 here, so the subtraction cannot wrap; the test leaves at least
                // one byte for the parser.
                if (offset < size - 4)
                    if (auto exif = readExifBlock(block.mid(qsizetype(4 + offset))))
                        properties = exif->dictionaries;
            }
        }
        // Set after the EXIF maps, whose assignment replaces the whole property map. The nested
        // TIFF orientation may still hold another code, but thumbnail() reads this top-level 1 and
        // does not turn the upright pixels again.
        properties.insert(key::pixelWidth, qint64(heif_image_handle_get_width(primary_.get())));
        properties.insert(key::pixelHeight, qint64(heif_image_handle_get_height(primary_.get())));
        properties.insert(key::orientation, qint64(1));
        return properties;
    }

    // The choice does not depend on minLongEdge: the largest thumbnail is decoded at its full
    // size, and thumbnail() reduces it afterwards.
    std::expected<QImage, ImageIOError> decodePreview(int minLongEdge) override
    {
        const int count = heif_image_handle_get_number_of_thumbnails(primary_.get());
        if (count < 1)
            return DecoderSource::decodePreview(minLongEdge);
        std::vector<heif_item_id> ids(static_cast<size_t>(count));
        heif_image_handle_get_list_of_thumbnail_IDs(primary_.get(), ids.data(), count);
        // The largest of the embedded thumbnails.
        Handle best;
        int bestEdge = 0;
        for (const heif_item_id id : ids) {
            heif_image_handle* raw = nullptr;
            // One unreadable thumbnail is passed over, so the others can still serve.
            if (heif_image_handle_get_thumbnail(primary_.get(), id, &raw).code != heif_error_Ok || !raw)
                continue;
            Handle thumb(raw);
            const int edge =
                std::max(heif_image_handle_get_width(thumb.get()), heif_image_handle_get_height(thumb.get()));
            // The strict comparison keeps the first of equals: with edges 160, 320 and 320 the
            // second one is taken. A thumbnail without size never replaces the initial 0.
            if (edge > bestEdge) {
                bestEdge = edge;
                best = std::move(thumb);
            }
        }
        // Reported as corrupt, not noPreview, so thumbnail() returns this error instead of going
        // on to the primary image.
        if (!best)
            return std::unexpected(
                makeError(ImageIOError::Code::corrupt, QStringLiteral("HEIF: unreadable thumbnail")));
        return decodeHandle(best.get());
    }

    // The factor is ignored and the full size is decoded; thumbnail() does the reducing.
    std::expected<QImage, ImageIOError> decodeImage(int) override { return decodeHandle(primary_.get()); }

private:
    // Members are destroyed in reverse order, so the handle declared below is released before its
    // context.
    Context context_;
    Handle primary_;
};

} // namespace

// Reads the container and finds the primary image, but decodes no pixels yet. The source takes
// over the context and the handle, as later property and decode calls need them.
SourceResult openHeifSource(const QString& path)
{
    Context context(heif_context_alloc());
    if (!context)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("HEIF: out of memory")));
    const QByteArray encoded = QFile::encodeName(path);
    if (const heif_error error = heif_context_read_from_file(context.get(), encoded.constData(), nullptr);
        error.code != heif_error_Ok)
        return std::unexpected(heifError(error));
    heif_image_handle* raw = nullptr;
    if (const heif_error error = heif_context_get_primary_image_handle(context.get(), &raw);
        error.code != heif_error_Ok || !raw)
        return std::unexpected(heifError(error));
    Handle primary(raw);
    return std::make_unique<HeifSource>(std::move(context), std::move(primary));
}

} // namespace tarvo::imageio
