// The packet wrapper and the property-token scan of sidecars.

#include "Export/XmpExport.h"

#include "Export/XmpExportInternal.h"

#include <QRegularExpression>

namespace tarvo::XmpExport {

namespace {

constexpr QLatin1StringView xmpBasicNamespace("http://ns.adobe.com/xap/1.0/");

// Group 1 is the prefix and group 2 the local name, in opening and closing tags alike:
// "<dc:title>" and "</dc:title>" both give "dc" and "title". The static is built once, on first
// use.
const QRegularExpression& elementTokenRegex()
{
    static const QRegularExpression regex(
        QStringLiteral(R"(</?\s*([\p{L}_][\p{L}\p{N}_.\-]*):([\p{L}_][\p{L}\p{N}_.\-]*))"));
    return regex;
}

// The trailing equals sign is what marks an attribute, as in xmp:Rating="3". It also matches
// xmlns:dc="...", so forEachPrefixedName has to drop the "xmlns" prefix itself.
const QRegularExpression& attributeTokenRegex()
{
    static const QRegularExpression regex(
        QStringLiteral(R"(([\p{L}_][\p{L}\p{N}_.\-]*):([\p{L}_][\p{L}\p{N}_.\-]*)\s*=)"));
    return regex;
}

const QRegularExpression& xapPrefixRegex()
{
    // The namespace is escaped so that its dots match only dots; group 1 is the prefix bound to
    // it.
    static const QRegularExpression regex(QStringLiteral(R"(xmlns:([\p{L}_][\p{L}\p{N}_.\-]*)\s*=\s*["'])") +
                                          QRegularExpression::escape(xmpBasicNamespace) +
                                          QStringLiteral(R"(["'])"));
    return regex;
}

} // namespace

// A body that already holds a packet header comes back unchanged, so wrapping twice does not nest
// packets. The three escaped bytes in the header are the UTF-8 byte order mark.
QByteArray wrapPacket(const QByteArray& body)
{
    if (body.contains("<?xpacket"))
        return body;
    static const QByteArray header =
        QByteArrayLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    static const QByteArray trailer = QByteArrayLiteral("\n<?xpacket end=\"w\"?>");
    return header + body + trailer;
}

std::optional<QByteArray> serializeWrapped(const XmpMetadata& metadata)
{
    auto body = metadata.serialize();
    if (!body)
        return std::nullopt;
    return wrapPacket(*body);
}

// Names of the XMP and RDF scaffolding, not of properties. Leaving them out of the token set lets
// a rewrite restructure the packet without that counting as lost content.
const QSet<QString>& structuralTokens()
{
    static const QSet<QString> tokens{
        QStringLiteral("x:xmpmeta"),       QStringLiteral("x:xmptk"),      QStringLiteral("rdf:RDF"),
        QStringLiteral("rdf:Description"), QStringLiteral("rdf:about"),    QStringLiteral("rdf:Bag"),
        QStringLiteral("rdf:Seq"),         QStringLiteral("rdf:Alt"),      QStringLiteral("rdf:li"),
        QStringLiteral("rdf:parseType"),   QStringLiteral("rdf:resource"), QStringLiteral("rdf:value"),
        QStringLiteral("rdf:datatype"),    QStringLiteral("xml:lang"),     QStringLiteral("xml:space"),
        QStringLiteral("xml:base"),
    };
    return tokens;
}

// Returns a set because one text may bind several prefixes to this namespace.
QSet<QString> xapBoundPrefixes(QStringView text)
{
    QSet<QString> prefixes;
    auto it = xapPrefixRegex().globalMatch(text);
    while (it.hasNext())
        prefixes.insert(it.next().captured(1));
    return prefixes;
}

void detail::forEachPrefixedName(QStringView text, const std::function<void(QStringView, QStringView)>& visit)
{
    for (const QRegularExpression* regex : {&elementTokenRegex(), &attributeTokenRegex()}) {
        auto it = regex->globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
                continue;
            const QStringView prefix = match.capturedView(1);
            if (prefix != u"xmlns")
                visit(prefix, match.capturedView(2));
        }
    }
}

// Tokens are made comparable between packets: with "xap" bound to the basic namespace,
// "xap:Rating" becomes "xmp:Rating", so a rewrite that only changes that prefix loses nothing. The
// bindings are collected before the scan because each name needs them. Repeats, such as a closing
// tag, collapse in the set.
QSet<QString> xmpPropertyTokens(QStringView text)
{
    const QSet<QString> xapPrefixes = xapBoundPrefixes(text);
    const QSet<QString>& structural = structuralTokens();
    QSet<QString> tokens;
    detail::forEachPrefixedName(text, [&](QStringView prefix, QStringView name) {
        QString token = prefix.toString();
        if (xapPrefixes.contains(token))
            token = QStringLiteral("xmp");
        token += u':';
        token += name;
        if (!structural.contains(token))
            tokens.insert(std::move(token));
    });
    return tokens;
}

} // namespace tarvo::XmpExport
