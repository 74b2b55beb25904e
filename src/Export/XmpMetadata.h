#pragma once
// One parsed XMP packet: the tree the sidecar engine reads, edits and serialises, addressed by
// prefixed paths ("xmp:Rating"). A thin layer over Exiv2's XMP toolkit.
//
// Exiv2 keys a property by a prefix whose namespace lives in a process-wide registry that every
// decode may extend and every encode re-reads. Each operation here holds the shared codec lock;
// a caller that decodes, edits and encodes one packet holds `XmpMetadata::Lock` across the whole
// sequence so that no other packet can change what its prefixes mean in between. When the
// outermost hold ends, the registry forgets what the packets decoded under it declared: a tree
// whose properties lie in namespaces of its own is edited and encoded under the hold that read it.

#include "Platform/ImageIO/Exiv2Support.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Exiv2 {
class XmpData;
}

namespace tarvo {

class XmpMetadata final {
public:
    // Holds the process-wide XMP codec lock (recursive: the operations below take it again).
    class Lock final {
    public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        imageio::XmpPacketScope scope_;
    };

    XmpMetadata(); // an empty tree
    ~XmpMetadata();
    XmpMetadata(const XmpMetadata& other);
    XmpMetadata& operator=(const XmpMetadata& other);
    XmpMetadata(XmpMetadata&&) noexcept;
    XmpMetadata& operator=(XmpMetadata&&) noexcept;

    // The toolkit's reading of `bytes`, or nothing when it rejects them or when they bind a
    // standard prefix to another namespace (imageio::reboundStandardPrefix). The toolkit reads
    // empty input, and XML without any XMP in it, as an empty tree: callers that need a real
    // packet look at `isEmpty()`.
    static std::optional<XmpMetadata> decode(QByteArrayView bytes);

    // The prefixes "xmp", "xmpDM" and "tarvo" resolve to their namespaces from the first call on;
    // registering is done once per process and cannot be undone by a packet that binds one of
    // these prefixes to another namespace.
    static void registerOwnNamespaces();

    bool isEmpty() const;

    // The text of a simple property, or nothing when it is absent, not simple text, or the
    // path's prefix is unknown.
    std::optional<QString> stringValue(QStringView path) const;
    // Replaces the property at `path` with simple text; false when the path cannot be addressed.
    bool setValue(QStringView path, const QString& text);
    // Removes the property at `path` (and nothing else); true also when it was absent.
    bool removeTag(QStringView path);

    // The serialised packet without a packet wrapper; empty for an empty tree; nothing when the
    // toolkit fails.
    std::optional<QByteArray> serialize() const;

    // Every property (each item and field of arrays and structures on its own) keyed by its
    // namespace URI, resolved at the moment of the call, and its path. Two trees hold the same
    // content exactly when their entries are equal key by key and value by value.
    struct ContentEntry {
        std::string value; // type and value, qualifiers and items included
        QString token;     // "prefix:Name" of the top-level property, for messages
        bool operator==(const ContentEntry&) const = default;
    };
    using Content = std::map<std::string, ContentEntry>;
    Content content() const;

    // The content key of a top-level property path such as "xmp:Rating"; empty when the prefix
    // is unknown.
    static std::string contentKey(QStringView path);

private:
    explicit XmpMetadata(std::unique_ptr<Exiv2::XmpData> data);
    std::unique_ptr<Exiv2::XmpData> data_;
};

} // namespace tarvo
