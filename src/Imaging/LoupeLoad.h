#pragma once
// Where the photo on a zoomable surface stands: nothing shown yet, its preview or its full image
// shown, or nothing because neither could be decoded, with why. The picture and the error live in
// the state they belong to, so a shown picture never has an error beside it, nor a failure a
// picture.

#include "Imaging/ImageLoad.h"

#include <QImage>

#include <optional>
#include <utility>
#include <variant>

namespace tarvo {

class LoupeLoad final {
public:
    enum class Shown { preview, full };

    // Pending: nothing of the photo is shown yet.
    LoupeLoad() = default;
    // A null image shows nothing, and so stays pending.
    static LoupeLoad showing(QImage image, Shown shown)
    {
        LoupeLoad load;
        if (!image.isNull())
            load.m_state = Showing{std::move(image), shown};
        return load;
    }
    static LoupeLoad failed(ImageLoadError error)
    {
        LoupeLoad load;
        load.m_state = std::move(error);
        return load;
    }

    ImageLoadState state() const
    {
        if (std::holds_alternative<Showing>(m_state))
            return ImageLoadState::loaded;
        if (std::holds_alternative<ImageLoadError>(m_state))
            return ImageLoadState::failed;
        return ImageLoadState::pending;
    }
    bool isPending() const { return state() == ImageLoadState::pending; }
    bool isLoaded() const { return state() == ImageLoadState::loaded; }
    bool isFailed() const { return state() == ImageLoadState::failed; }

    // The picture shown; a null image unless loaded.
    const QImage& image() const
    {
        static const QImage none;
        const Showing* showing = std::get_if<Showing>(&m_state);
        return showing ? showing->image : none;
    }
    // Loaded with the full image rather than the preview.
    bool showsFull() const
    {
        const Showing* showing = std::get_if<Showing>(&m_state);
        return showing && showing->shown == Shown::full;
    }
    // Why nothing could be shown; nothing unless failed.
    std::optional<ImageLoadError> error() const
    {
        const ImageLoadError* error = std::get_if<ImageLoadError>(&m_state);
        return error ? std::optional(*error) : std::nullopt;
    }

private:
    struct Showing {
        QImage image;
        Shown shown = Shown::preview;
    };

    std::variant<std::monostate, Showing, ImageLoadError> m_state;
};

} // namespace tarvo
