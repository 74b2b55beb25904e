#include "Platform/ImageIO/Exiv2Support.h"

#include "Platform/ImageIO/Exiv2Include.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tarvo::imageio {

namespace {
std::mutex& xmpToolkitMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Exiv2 calls this around every use of the XMP toolkit once it is initialised with it.
void lockXmpToolkit(void* data, bool lock)
{
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}
} // namespace

std::recursive_mutex& xmpCodecMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

// All of this is guarded by the codec mutex.
struct Registry {
    // The toolkit writes a namespace under the prefix it saw last: a packet that said "xap" for
    // XMP Basic would make every later packet say "xap" too. These are bound again whenever a
    // scope ends, so what is written keeps the standard prefixes whatever was read before.
    std::vector<std::pair<std::string, std::string>> standard{
        {"http://ns.adobe.com/xap/1.0/", "xmp"},
        {"http://ns.adobe.com/xap/1.0/mm/", "xmpMM"},
        {"http://ns.adobe.com/xap/1.0/rights/", "xmpRights"},
        {"http://ns.adobe.com/xap/1.0/bj/", "xmpBJ"},
        {"http://ns.adobe.com/xap/1.0/t/pg/", "xmpTPg"},
        {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", "xmpDM"},
        {"http://ns.adobe.com/xap/1.0/sType/ResourceRef#", "stRef"},
        {"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#", "stEvt"},
        {"http://purl.org/dc/elements/1.1/", "dc"},
        {"http://ns.adobe.com/photoshop/1.0/", "photoshop"},
        {"http://ns.adobe.com/tiff/1.0/", "tiff"},
        {"http://ns.adobe.com/exif/1.0/", "exif"},
        {"http://ns.adobe.com/exif/1.0/aux/", "aux"},
        {"http://ns.adobe.com/camera-raw-settings/1.0/", "crs"},
        {"http://ns.adobe.com/lightroom/1.0/", "lr"},
        {"http://ns.adobe.com/pdf/1.3/", "pdf"},
    };
    bool standardRegistered = false;
    int depth = 0;
    std::set<std::string> declared; // by the packets of the current outermost scope
};

Registry& registry()
{
    static Registry state;
    return state;
}

// As the registry stores a namespace: ending in "/" or "#".
std::string normalized(std::string uri)
{
    if (!uri.empty() && uri.back() != '/' && uri.back() != '#')
        uri += '/';
    return uri;
}

// Whether the registry already binds `prefix` to `uri` both ways. Exiv2 answers lookups from its
// built-in table once a packet has taken the prefix out of the registry proper, but only the
// registry's own entries are bound again in the toolkit before every encode: without one the
// toolkit keeps whatever prefix it last read for the namespace ("xap" for XMP Basic, say).
bool bound(const std::string& uri, const std::string& prefix)
{
    try {
        const Exiv2::XmpNsInfo* own =
            Exiv2::XmpProperties::lookupNsRegistry(Exiv2::XmpNsInfo::Prefix(prefix));
        return own != nullptr && own->ns_ == uri && Exiv2::XmpProperties::prefix(uri) == prefix &&
               Exiv2::XmpProperties::ns(prefix) == uri;
    } catch (const Exiv2::AnyError&) {
        return false; // an unknown prefix
    }
}

// With `all`, every binding, so that each is the registry's own and not only Exiv2's built-in
// one; otherwise only what changed, as registering a binding the registry already holds again
// leaks the copy it held (and the registry's entries are never freed: the fewer, the better).
void registerStandard(Registry& state, bool all)
{
    try {
        for (const auto& [uri, prefix] : state.standard)
            if (all || !bound(uri, prefix))
                Exiv2::XmpProperties::registerNs(uri, prefix);
    } catch (const Exiv2::AnyError&) {
    }
}

// The namespace declarations of a packet, as (prefix, namespace).
std::vector<std::pair<std::string, std::string>> declarations(std::string_view packet)
{
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [prefix, uri] :
         xmlNamespaceDeclarations(QString::fromUtf8(packet.data(), static_cast<qsizetype>(packet.size()))))
        found.emplace_back(prefix.toStdString(), uri.toStdString());
    return found;
}

} // namespace

XmpPacketScope::XmpPacketScope() : lock_(xmpCodecMutex())
{
    ensureExiv2Ready();
    ++registry().depth;
}

XmpPacketScope::~XmpPacketScope()
{
    Registry& state = registry();
    if (--state.depth > 0 || state.declared.empty())
        return;
    std::set<std::string> standardURIs;
    for (const auto& [uri, prefix] : state.standard)
        standardURIs.insert(uri);
    try {
        for (const std::string& uri : state.declared) {
            if (standardURIs.contains(normalized(uri)))
                continue;
            Exiv2::XmpProperties::unregisterNs(uri);
            Exiv2::XmpProperties::unregisterNs(normalized(uri));
        }
    } catch (const Exiv2::AnyError&) {
    }
    state.declared.clear();
    registerStandard(state, false);
}

void XmpPacketScope::noteDecoded(std::string_view packet)
{
    const std::lock_guard lock(xmpCodecMutex());
    Registry& state = registry();
    for (auto& [prefix, uri] : declarations(packet))
        state.declared.insert(std::move(uri));
}

void registerStandardXmpNamespace(const std::string& uri, const std::string& prefix)
{
    XmpPacketScope scope;
    Registry& state = registry();
    const auto known = std::find_if(state.standard.begin(), state.standard.end(),
                                    [&](const auto& entry) { return entry.second == prefix; });
    if (known != state.standard.end())
        known->first = uri;
    else
        state.standard.emplace_back(uri, prefix);
    registerStandard(state, !state.standardRegistered);
    state.standardRegistered = true;
}

std::vector<std::pair<QString, QString>> xmlNamespaceDeclarations(QStringView text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(xmlns(?::([\p{L}_][\p{L}\p{N}_.\-]*))?\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
    std::vector<std::pair<QString, QString>> found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString uri = match.capturedLength(2) > 0 ? match.captured(2) : match.captured(3);
        uri.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        found.emplace_back(match.captured(1), std::move(uri));
    }
    return found;
}

std::optional<std::string> reboundStandardPrefix(std::string_view packet)
{
    const std::lock_guard lock(xmpCodecMutex());
    const Registry& state = registry();
    for (const auto& [prefix, uri] : declarations(packet)) {
        const auto own = std::find_if(state.standard.begin(), state.standard.end(),
                                      [&](const auto& entry) { return entry.second == prefix; });
        if (own != state.standard.end() && normalized(uri) != own->first)
            return prefix;
    }
    return std::nullopt;
}

void ensureExiv2Ready()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitMutex());
    });
}

} // namespace tarvo::imageio
