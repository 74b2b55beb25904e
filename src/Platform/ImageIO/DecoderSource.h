#pragma once
// Common body of the decoder-backed image sources: caches the property map of image 0 (facts,
// not pixels), and makes thumbnails from the decoder's embedded preview or its image.

#include "Platform/ImageIO/ImageSource.h"

namespace tarvo::imageio {

class DecoderSource : public ImageSource {
public:
    std::optional<PropertyMap> properties() final;
    std::expected<QImage, ImageIOError> thumbnail(const ThumbnailOptions& options) final;
    std::expected<QImage, ImageIOError> image() final { return decodeImage(1); }

protected:
    virtual std::optional<PropertyMap> readProperties() = 0;
    // The embedded preview, decoded no smaller than `minLongEdge` on its long edge where the
    // decoder can shrink it (0: full size). Code::noPreview when the file carries none.
    virtual std::expected<QImage, ImageIOError> decodePreview(int minLongEdge);
    // Image 0 decoded at 1/factor per side where the decoder can do so cheaply.
    virtual std::expected<QImage, ImageIOError> decodeImage(int factor) = 0;
    // Image 0 for a thumbnail of `minLongEdge` that may be subsampled by `factor`: a decoder with
    // finer cheap scales than halvings (JPEG's eighths) takes the smallest that still covers
    // minLongEdge; by default decodeImage(factor).
    virtual std::expected<QImage, ImageIOError> decodeImageCovering(int minLongEdge, int factor);

private:
    bool propertiesRead_ = false;
    std::optional<PropertyMap> properties_;
};

ImageIOError makeError(ImageIOError::Code code, const QString& message);

} // namespace tarvo::imageio
