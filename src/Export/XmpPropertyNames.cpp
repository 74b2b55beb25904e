/*
 * Indexes the property names a packet's text mentions by namespace and local name, so that two
 * spellings of one property land on one key. The constructor works in two passes: it first settles
 * which namespace each prefix stands for, then turns the prefixed names into keys through `keyOf`,
 * which needs those bindings complete. `ownKey` sends a fixed token through the same `keyOf` on an
 * instance built from empty text, so its result can be looked up in `properties()`.
 */
#include "Export/XmpPropertyNames.h"

#include "Export/XmpExport.h"
#include "Export/XmpExportInternal.h"
#include "Export/XmpPickFlag.h"
#include "Platform/ImageIO/Exiv2Support.h"

namespace tarvo {

namespace {

const QString xmpBasicNamespace = QStringLiteral("http://ns.adobe.com/xap/1.0/");

// XML's own prefix, and the ones our tokens ("xmp:Rating", "tarvo:Pick", the structural set) are
// written with.
const QHash<QString, QString>& implicitNamespaces()
{
    static const QHash<QString, QString> namespaces{
        {QStringLiteral("xml"), QStringLiteral("http://www.w3.org/XML/1998/namespace")},
        {QStringLiteral("x"), QStringLiteral("adobe:ns:meta/")},
        {QStringLiteral("rdf"), QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#")},
        {QStringLiteral("xmp"), xmpBasicNamespace},
        {QStringLiteral("xmpDM"), XmpPickFlag::xmpDMNamespace()},
        {QStringLiteral("tarvo"), XmpPickFlag::tarvoNamespace()},
    };
    return namespaces;
}

// A namespace URI never lacks a colon, a prefix never has one: the two kinds of key cannot meet.
QString namespaceKey(QStringView uri, QStringView name)
{
    return uri + u'\x1f' + name;
}

// Key for a prefix without a single known namespace. The leading U+001E sets it apart from a
// namespace key, even when the prefix is empty.
QString spelledKey(QStringView prefix, QStringView name)
{
    return u'\x1e' + prefix + u'\x1f' + name;
}

const QSet<QString>& structuralKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> result;
        for (const QString& token : XmpExport::structuralTokens()) {
            const qsizetype colon = token.indexOf(u':');
            result.insert(namespaceKey(implicitNamespaces().value(token.left(colon)), token.mid(colon + 1)));
        }
        return result;
    }();
    return keys;
}

} // namespace

XmpPropertyNames::XmpPropertyNames(QStringView text)
{
    for (const auto& [prefix, uri] : imageio::xmlNamespaceDeclarations(text)) {
        if (prefix.isEmpty() || ambiguous_.contains(prefix))
            continue;
        const auto known = namespaces_.constFind(prefix);
        if (known == namespaces_.constEnd()) {
            namespaces_.insert(prefix, uri);
        } else if (*known != uri) {
            // The prefix stays ambiguous from here on: the check at the top of the loop stops a
            // third declaration from binding it again. Repeating the same URI changes nothing.
            namespaces_.remove(prefix);
            ambiguous_.insert(prefix);
        }
    }
    const QSet<QString>& structural = structuralKeys();
    XmpExport::detail::forEachPrefixedName(text, [&](QStringView prefix, QStringView name) {
        QString key = keyOf(prefix, name);
        if (structural.contains(key))
            return;
        // The separator belongs to the test: without it, a longer namespace that starts with the
        // XMP Basic URI, such as the one ending in "xap/1.0/mm/", would match too.
        const bool xmpBasic = key.startsWith(xmpBasicNamespace + u'\x1f');
        properties_[std::move(key)].insert((xmpBasic ? QStringView(u"xmp") : prefix) + u':' + name);
    });
}

QString XmpPropertyNames::ownKey(QStringView token)
{
    static const XmpPropertyNames unbound{QStringView()};
    const qsizetype colon = token.indexOf(u':');
    if (colon < 0)
        return spelledKey({}, token);
    return unbound.keyOf(token.left(colon), token.mid(colon + 1));
}

QString XmpPropertyNames::keyOf(QStringView prefix, QStringView name) const
{
    const QString own = prefix.toString();
    if (const auto bound = namespaces_.constFind(own); bound != namespaces_.constEnd())
        return namespaceKey(*bound, name);
    // An ambiguous prefix skips the implicit table as well, so an "xmp" bound to two URIs is keyed
    // by its spelling.
    if (!ambiguous_.contains(own)) {
        if (const auto implicit = implicitNamespaces().constFind(own);
            implicit != implicitNamespaces().constEnd())
            return namespaceKey(*implicit, name);
    }
    return spelledKey(prefix, name);
}

} // namespace tarvo
