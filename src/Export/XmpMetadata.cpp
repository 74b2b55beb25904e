#include "Export/XmpMetadata.h"

#include "Export/XmpPickFlag.h"
#include "Platform/ImageIO/Exiv2Include.h"
#include "Platform/ImageIO/Exiv2Support.h"

namespace tarvo {

namespace {

std::recursive_mutex& codecMutex()
{
    imageio::ensureExiv2Ready();
    return imageio::xmpCodecMutex();
}

// "xmp:Rating" -> "Xmp.xmp.Rating"; nothing for anything but one prefix, a colon and a name.
std::optional<std::string> exiv2Key(QStringView path)
{
    const qsizetype colon = path.indexOf(u':');
    if (colon <= 0 || colon + 1 >= path.size() || path.indexOf(u':', colon + 1) >= 0)
        return std::nullopt;
    return "Xmp." + path.left(colon).toString().toStdString() + "." +
           path.mid(colon + 1).toString().toStdString();
}

std::optional<Exiv2::XmpKey> makeKey(QStringView path)
{
    const auto key = exiv2Key(path);
    if (!key)
        return std::nullopt;
    try {
        return Exiv2::XmpKey(*key);
    } catch (const Exiv2::AnyError&) {
        return std::nullopt; // the prefix names no registered namespace
    }
}

std::string describeValue(const Exiv2::Xmpdatum& datum)
{
    std::string text = datum.typeName() ? datum.typeName() : "?";
    text += '\x1f';
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
    case Exiv2::xmpBag:
    case Exiv2::xmpSeq:
    case Exiv2::xmpAlt:
        for (long i = 0; i < value.count(); ++i) {
            text += value.toString(i);
            text += '\x1e';
        }
        break;
    default:
        // Simple text (with its array or structure marker) and language alternatives, every
        // language included.
        text += value.toString();
        break;
    }
    return text;
}

} // namespace

XmpMetadata::Lock::Lock() = default;
XmpMetadata::Lock::~Lock() = default;

XmpMetadata::XmpMetadata() : data_(std::make_unique<Exiv2::XmpData>()) {}
XmpMetadata::XmpMetadata(std::unique_ptr<Exiv2::XmpData> data) : data_(std::move(data)) {}
XmpMetadata::~XmpMetadata() = default;
XmpMetadata::XmpMetadata(const XmpMetadata& other) : data_(std::make_unique<Exiv2::XmpData>(*other.data_)) {}
XmpMetadata& XmpMetadata::operator=(const XmpMetadata& other)
{
    if (this != &other)
        data_ = std::make_unique<Exiv2::XmpData>(*other.data_);
    return *this;
}
XmpMetadata::XmpMetadata(XmpMetadata&& other) noexcept
    : data_(std::exchange(other.data_, std::make_unique<Exiv2::XmpData>()))
{
}
XmpMetadata& XmpMetadata::operator=(XmpMetadata&& other) noexcept
{
    std::swap(data_, other.data_);
    return *this;
}

void XmpMetadata::registerOwnNamespaces()
{
    // Guarded by the codec mutex alone, taken first, rather than by a once flag around it: callers
    // that already hold the mutex (a sidecar write) would otherwise wait on the flag while the
    // thread inside it waits on their mutex. The mutex is recursive, so they simply come in.
    const std::lock_guard lock(codecMutex());
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Bound again whenever a packet scope ends, like the standard schemas: a packet that binds
    // "tarvo" to another namespace cannot take it over.
    imageio::registerStandardXmpNamespace(XmpPickFlag::tarvoNamespace().toStdString(), "tarvo");
}

std::optional<XmpMetadata> XmpMetadata::decode(QByteArrayView bytes)
{
    registerOwnNamespaces();
    const Lock lock;
    const std::string packet(bytes.data(), static_cast<size_t>(bytes.size()));
    // Such a packet would be read, and our values written, in the wrong namespace.
    if (imageio::reboundStandardPrefix(packet))
        return std::nullopt;
    imageio::XmpPacketScope::noteDecoded(packet);
    auto data = std::make_unique<Exiv2::XmpData>();
    try {
        if (Exiv2::XmpParser::decode(*data, packet) != 0)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return XmpMetadata(std::move(data));
}

bool XmpMetadata::isEmpty() const
{
    return data_->empty();
}

std::optional<QString> XmpMetadata::stringValue(QStringView path) const
{
    const std::lock_guard lock(codecMutex());
    const auto key = makeKey(path);
    if (!key)
        return std::nullopt;
    const auto it = data_->findKey(*key);
    if (it == data_->end() || it->typeId() != Exiv2::xmpText)
        return std::nullopt;
    const auto& text = static_cast<const Exiv2::XmpTextValue&>(it->value());
    if (text.xmpArrayType() != Exiv2::XmpValue::xaNone || text.xmpStruct() != Exiv2::XmpValue::xsNone)
        return std::nullopt; // the head of an array or structure, not a simple value
    return QString::fromStdString(it->toString());
}

bool XmpMetadata::setValue(QStringView path, const QString& text)
{
    registerOwnNamespaces();
    const std::lock_guard lock(codecMutex());
    const auto key = makeKey(path);
    if (!key)
        return false;
    try {
        removeTag(path);
        const Exiv2::XmpTextValue value(text.toStdString());
        return data_->add(*key, &value) == 0;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

bool XmpMetadata::removeTag(QStringView path)
{
    const std::lock_guard lock(codecMutex());
    const auto key = makeKey(path);
    if (!key)
        return false;
    // A property may be an array or a structure, flattened into entries below its own key.
    const std::string own = key->key();
    for (auto it = data_->begin(); it != data_->end();) {
        const std::string k = it->key();
        if (k == own || (k.size() > own.size() && k.compare(0, own.size(), own) == 0 &&
                         (k[own.size()] == '[' || k[own.size()] == '/')))
            it = data_->erase(it);
        else
            ++it;
    }
    return true;
}

std::optional<QByteArray> XmpMetadata::serialize() const
{
    registerOwnNamespaces();
    const std::lock_guard lock(codecMutex());
    std::string packet;
    try {
        // The long form: the toolkit's compact form without a wrapper silently drops properties.
        if (Exiv2::XmpParser::encode(packet, *data_, Exiv2::XmpParser::omitPacketWrapper) != 0)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return QByteArray(packet.data(), static_cast<qsizetype>(packet.size()));
}

XmpMetadata::Content XmpMetadata::content() const
{
    const std::lock_guard lock(codecMutex());
    Content result;
    for (const Exiv2::Xmpdatum& datum : *data_) {
        std::string ns;
        try {
            ns = Exiv2::XmpProperties::ns(datum.groupName());
        } catch (const Exiv2::AnyError&) {
            ns = "?" + datum.groupName();
        }
        const std::string tag = datum.tagName();
        const size_t end = tag.find_first_of("[/");
        ContentEntry entry{describeValue(datum),
                           QString::fromStdString(datum.groupName() + ":" + tag.substr(0, end))};
        result[ns + '\x1f' + tag] = std::move(entry);
    }
    return result;
}

std::string XmpMetadata::contentKey(QStringView path)
{
    const std::lock_guard lock(codecMutex());
    const qsizetype colon = path.indexOf(u':');
    if (colon <= 0)
        return {};
    try {
        const std::string ns = Exiv2::XmpProperties::ns(path.left(colon).toString().toStdString());
        if (ns.empty())
            return {};
        return ns + '\x1f' + path.mid(colon + 1).toString().toStdString();
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

} // namespace tarvo
