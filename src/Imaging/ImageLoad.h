#pragma once
// Where the loading of one image stands, for the grid's tiles and the loupe alike: not there yet,
// there (with its picture), or given up (with the reason, readable). A failed load is a state of
// its own, never a null image, so "not yet" and "cannot" are told apart.

#include "RAW/ImageError.h"

#include <QImage>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo {

enum class ImageLoadState { pending, loaded, failed };

// What could not be loaded, and the decoder's reason when a decoder was asked.
struct ImageLoadError {
    // Two constructors rather than a defaulted cause: moving a defaulted empty cause in is taken by
    // GCC 12, once optimised, for a read of an uninitialised one.
    ImageLoadError(QString message) : message(std::move(message)) {}
    ImageLoadError(QString message, std::optional<ImageError> cause)
        : message(std::move(message)), cause(std::move(cause))
    {
    }

    QString message;
    std::optional<ImageError> cause;

    QString what() const { return cause ? message + QStringLiteral(": ") + cause->what() : message; }
    bool operator==(const ImageLoadError&) const = default;
};

class ImageLoad final {
public:
    // Pending: nothing has come back yet (or the request was withdrawn before it did).
    ImageLoad() = default;
    // Loaded; a null image is no picture, and so a failure.
    static ImageLoad loaded(QImage image)
    {
        if (image.isNull())
            return failed({QStringLiteral("the decoder returned no picture")});
        ImageLoad load;
        load.m_state = ImageLoadState::loaded;
        load.m_image = std::move(image);
        return load;
    }
    static ImageLoad failed(ImageLoadError error)
    {
        ImageLoad load;
        load.m_state = ImageLoadState::failed;
        load.m_error = std::move(error);
        return load;
    }

    ImageLoadState state() const { return m_state; }
    bool isPending() const { return m_state == ImageLoadState::pending; }
    bool isLoaded() const { return m_state == ImageLoadState::loaded; }
    bool isFailed() const { return m_state == ImageLoadState::failed; }
    // The picture when loaded; a null image otherwise.
    const QImage& image() const { return m_image; }
    // Why it failed; nothing unless failed.
    const std::optional<ImageLoadError>& error() const { return m_error; }

private:
    ImageLoadState m_state = ImageLoadState::pending;
    QImage m_image;
    std::optional<ImageLoadError> m_error;
};

} // namespace tarvo
