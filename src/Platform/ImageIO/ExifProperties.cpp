/*
 * Turns the tags Exiv2 finds in a file, a memory buffer or a bare EXIF block into Qt values in
 * nested maps. Each tag is looked up in a fixed table, converted by its stored type and inserted
 * under the dictionary and name the table gives; tags outside the table are skipped. Whole files
 * also yield the XMP lens name and the colour profile, and are read inside an XMP packet scope.
 * The public readers set Exiv2 up first and turn its exceptions into an empty result.
 */
#include "Platform/ImageIO/ExifProperties.h"

#include "Platform/ImageIO/Exiv2Include.h"
#include "Platform/ImageIO/Exiv2Support.h"

#include <QFile>
#include <QVariantList>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace tarvo::imageio {

namespace {

// A list tag stays a list even with one component; a scalar tag keeps only its first component.
enum class Shape { scalar, list };

struct TagMapping {
    std::string_view group; // Exiv2 group name: "Image" is IFD0, "Photo" the EXIF IFD
    std::uint16_t tag;
    // Only the addresses of the keys are stored, so building the table does not read the strings;
    // they must outlive it.
    const QString* dictionary;
    const QString* name;
    Shape shape;
};

// Only the facts the application reads; everything else in the file is left alone.
const TagMapping kTagMappings[] = {
    {"Image", 0x010f, &key::tiffDictionary, &key::tiff::make, Shape::scalar},
    {"Image", 0x0110, &key::tiffDictionary, &key::tiff::model, Shape::scalar},
    {"Image", 0x0112, &key::tiffDictionary, &key::tiff::orientation, Shape::scalar},
    {"Image", 0x0132, &key::tiffDictionary, &key::tiff::dateTime, Shape::scalar},
    {"Image", 0xc614, &key::dngDictionary, &key::dng::uniqueCameraModel, Shape::scalar},
    {"Photo", 0x829a, &key::exifDictionary, &key::exif::exposureTime, Shape::scalar},
    {"Photo", 0x829d, &key::exifDictionary, &key::exif::fNumber, Shape::scalar},
    {"Photo", 0x8827, &key::exifDictionary, &key::exif::isoSpeedRatings, Shape::list},
    {"Photo", 0x9003, &key::exifDictionary, &key::exif::dateTimeOriginal, Shape::scalar},
    {"Photo", 0x9004, &key::exifDictionary, &key::exif::dateTimeDigitized, Shape::scalar},
    {"Photo", 0x9011, &key::exifDictionary, &key::exif::offsetTimeOriginal, Shape::scalar},
    {"Photo", 0x9202, &key::exifDictionary, &key::exif::apertureValue, Shape::scalar},
    {"Photo", 0x920a, &key::exifDictionary, &key::exif::focalLength, Shape::scalar},
    {"Photo", 0x9291, &key::exifDictionary, &key::exif::subsecTimeOriginal, Shape::scalar},
    {"Photo", 0xa002, &key::exifDictionary, &key::exif::pixelXDimension, Shape::scalar},
    {"Photo", 0xa003, &key::exifDictionary, &key::exif::pixelYDimension, Shape::scalar},
    {"Photo", 0xa434, &key::exifDictionary, &key::exif::lensModel, Shape::scalar},
};

// The tag number alone is not enough: 0x0112 in Exiv2's "Thumbnail" group is the thumbnail's
// orientation and must not replace the one from "Image". The number is compared first, so the
// group name is fetched only when it matches.
const TagMapping* mappingFor(const Exiv2::Exifdatum& datum)
{
    const std::uint16_t tag = datum.tag();
    for (const TagMapping& mapping : kTagMappings)
        if (mapping.tag == tag && datum.groupName() == mapping.group)
            return &mapping;
    return nullptr;
}

// An invalid QVariant means that the component has no usable number, and convert drops it. The
// index must be below value.count().
QVariant component(const Exiv2::Value& value, long index)
{
    switch (value.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd:
        return QVariant::fromValue<qint64>(value.toLong(index));
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
        const Exiv2::Rational r = value.toRational(index);
        // A zero denominator gives no value instead of an infinity or NaN; 1/200 gives 0.005.
        if (r.second == 0)
            return {};
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return static_cast<double>(value.toFloat(index));
    default:
        return {};
    }
}

// Text is taken whole whatever the shape, and an empty text is still a valid value. Numbers go
// through component one by one.
QVariant convert(const Exiv2::Value& value, Shape shape)
{
    switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::undefined: {
        std::string text = value.toString();
        // Cut at the first terminator: fixed-size fields are padded with NULs.
        if (const auto nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    default:
        break;
    }
    const long count = value.count();
    if (count < 1)
        return {};
    // A single ISO value of 400 has count 1 but shape list, so it becomes the list {400} and
    // readers of that key need not handle a bare number.
    if (shape == Shape::scalar || count == 1) {
        const QVariant first = component(value, 0);
        if (shape == Shape::list && first.isValid())
            return QVariantList{first};
        return first;
    }
    // Unusable components are left out, so the list can be shorter than count and positions can
    // shift. With none left the result is invalid, and addExif stores nothing.
    QVariantList list;
    for (long i = 0; i < count; ++i)
        if (const QVariant item = component(value, i); item.isValid())
            list.append(item);
    return list.isEmpty() ? QVariant() : QVariant(list);
}

// When a mapped tag occurs twice, the later one wins, since setNested replaces the entry.
void addExif(const Exiv2::ExifData& exif, PropertyMap& properties)
{
    for (const Exiv2::Exifdatum& datum : exif) {
        const TagMapping* mapping = mappingFor(datum);
        if (!mapping)
            continue;
        const QVariant value = convert(datum.value(), mapping->shape);
        if (value.isValid())
            setNested(properties, *mapping->dictionary, *mapping->name, value);
    }
}

// Must run while the packet scope is held, because building the XMP key looks up its prefix in the
// registry.
ExifProperties collect(Exiv2::Image& image)
{
    ExifProperties result;
    addExif(image.exifData(), result.dictionaries);
    const Exiv2::XmpData& xmp = image.xmpData();
    if (const auto lens = xmp.findKey(Exiv2::XmpKey("Xmp.aux.Lens")); lens != xmp.end()) {
        const QString text = QString::fromStdString(lens->toString());
        if (!text.trimmed().isEmpty())
            setNested(result.dictionaries, key::exifAuxDictionary, key::exifAux::lensModel, text);
    }
    if (image.iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image.iccProfile();
        // Copies the bytes, as the profile buffer belongs to the image, which is gone once
        // readFrom returns.
        result.iccProfile = QByteArray(reinterpret_cast<const char*>(icc->pData_), icc->size_);
    }
    return result;
}

std::optional<ExifProperties> readFrom(Exiv2::Image::AutoPtr image)
{
    if (!image.get())
        return std::nullopt;
    // Reading the metadata decodes the file's embedded XMP packet, and looking a key up reads the
    // prefix registry: both under the one lock every XMP decode and encode takes, in a scope that
    // makes the registry forget the packet's namespaces afterwards. Inside it only Exiv2's own
    // toolkit lock is taken, in the same order as everywhere else.
    const XmpPacketScope scope;
    image->readMetadata();
    // Noted before the lookup in collect, so the scope's end knows which namespaces to forget.
    XmpPacketScope::noteDecoded(image->xmpPacket());
    return collect(*image);
}

} // namespace

// toMap returns a copy, so the changed map has to be inserted again; a missing dictionary starts
// as an empty map, and other entries are kept.
void setNested(PropertyMap& properties, const QString& dictionary, const QString& name, const QVariant& value)
{
    QVariantMap nested = properties.value(dictionary).toMap();
    nested.insert(name, value);
    properties.insert(dictionary, nested);
}

bool hasNested(const PropertyMap& properties, const QString& dictionary, const QString& name)
{
    return properties.value(dictionary).toMap().contains(name);
}

std::optional<ExifProperties> readExifProperties(const QString& path)
{
    ensureExiv2Ready();
    try {
        return readFrom(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()));
    } catch (...) {
        // Exiv2 reports damaged or unknown files by throwing; to the caller that is "no metadata".
        return std::nullopt;
    }
}

// The image reads from the caller's bytes and is destroyed before this returns, so they need to
// live only for the call.
std::optional<ExifProperties> readExifProperties(const QByteArray& fileBytes)
{
    ensureExiv2Ready();
    try {
        return readFrom(Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(fileBytes.constData()),
                                                  static_cast<long>(fileBytes.size())));
    } catch (...) {
        return std::nullopt;
    }
}

// Fills the dictionaries only: the colour profile stays empty, and no XMP lens name is looked up.
std::optional<ExifProperties> readExifBlock(const QByteArray& tiffBlock)
{
    ensureExiv2Ready();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiffBlock.constData()),
                                  static_cast<std::uint32_t>(tiffBlock.size()));
        ExifProperties result;
        addExif(exif, result.dictionaries);
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarvo::imageio
