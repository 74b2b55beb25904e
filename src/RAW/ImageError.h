#pragma once
// Why a photo gave no picture: the kind of failure and the decoder's own words for it, kept as the
// decoder said them so that whoever shows the failure can say why.

#include "Platform/ImageIO/ImageSource.h"

#include <QString>

namespace tarvo {

struct ImageError {
    enum class Code {
        unreadable,  // the file cannot be opened or read
        unsupported, // no decoder recognises the file
        corrupt,     // a decoder recognised the file but could not decode it
        noPreview,   // the file carries no embedded preview that can be decoded
        noPicture,   // the decode ended without a picture
    };
    Code code = Code::corrupt;
    QString reason; // the decoder's words; may be empty

    static ImageError from(const imageio::ImageIOError& error)
    {
        using From = imageio::ImageIOError::Code;
        switch (error.code) {
        case From::unreadable:
            return {Code::unreadable, error.message};
        case From::unsupported:
            return {Code::unsupported, error.message};
        case From::noPreview:
            return {Code::noPreview, error.message};
        case From::corrupt:
            break;
        }
        return {Code::corrupt, error.message};
    }

    // The reason, or what the code means when the decoder gave none.
    QString what() const
    {
        if (!reason.isEmpty())
            return reason;
        switch (code) {
        case Code::unreadable:
            return QStringLiteral("the file cannot be read");
        case Code::unsupported:
            return QStringLiteral("no decoder recognises the file");
        case Code::corrupt:
            return QStringLiteral("the file is damaged");
        case Code::noPreview:
            return QStringLiteral("the file has no usable embedded preview");
        case Code::noPicture:
            break;
        }
        return QStringLiteral("the decoder returned no picture");
    }
    bool operator==(const ImageError&) const = default;
};

} // namespace tarvo
