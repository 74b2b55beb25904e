#pragma once
// Exiv2's XMP toolkit keeps a process-wide namespace registry that is not safe to set up from
// several threads at once. Call this before any Exiv2 use: the first caller initialises the
// toolkit behind a lock (and silences Exiv2's own logging); later calls return at once.

#include <QString>
#include <QStringView>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::imageio {

void ensureExiv2Ready();

// Exiv2's lock covers only its namespace registration, yet decoding a packet registers the
// namespaces it meets and encoding re-registers every known one: a decode or encode on one
// thread can change what the prefixes of another thread's packet mean. Hold this around every
// XMP decode and encode (and around any work that reads the prefix registry in between).
std::recursive_mutex& xmpCodecMutex();

// Exiv2 adds every namespace a decoded packet declares to its process-wide registry, where it
// stays, and lets a packet bind a prefix to another namespace for everyone after it: one file
// that said xmlns:xmp="…another…" would make every later file write its XMP Basic properties into
// that other namespace. A scope holds the codec lock; the packets decoded within it are noted,
// and when the outermost scope ends the namespaces they declared are forgotten again and the
// standard prefixes bound to their own namespaces, so that what one packet declares never changes
// how another is read or written. Trees decoded within a scope are edited and encoded within it.
class XmpPacketScope final {
public:
    XmpPacketScope();
    ~XmpPacketScope();
    XmpPacketScope(const XmpPacketScope&) = delete;
    XmpPacketScope& operator=(const XmpPacketScope&) = delete;

    // For every packet decoded (or about to be) within the current scope.
    static void noteDecoded(std::string_view packet);

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Registers `uri` under `prefix` now and again whenever a scope ends that changed it. The first
// call also registers the standard XMP schemas under their prefixes, which scopes otherwise only
// restore where a packet changed them.
void registerStandardXmpNamespace(const std::string& uri, const std::string& prefix);

// The first prefix that `packet` binds to another namespace than the standard one it stands for
// ("xmp" to anything but XMP Basic, say); nothing when it binds none.
std::optional<std::string> reboundStandardPrefix(std::string_view packet);

// The namespace declarations of an XML text, as (prefix, namespace URI) in the order written, the
// URI's entity references resolved; an empty prefix for a default namespace. A text scan that
// ignores scope: a prefix declared twice is listed twice.
std::vector<std::pair<QString, QString>> xmlNamespaceDeclarations(QStringView text);

} // namespace tarvo::imageio
