/*
 * Translates the pick flag to and from the text of two XMP properties. Writing and clearing treat
 * the two as a pair, while reading decodes each by itself, so a caller can see when they disagree.
 */
#include "Export/XmpPickFlag.h"

namespace tarvo::XmpPickFlag {

QString tarvoNamespace()
{
    return QStringLiteral("http://tarvo.quaro.app/xmp/1.0/");
}

QString xmpDMNamespace()
{
    return QStringLiteral("http://ns.adobe.com/xmp/1.0/DynamicMedia/");
}

const QSet<QString>& tripwireTokens()
{
    static const QSet<QString> tokens{QString::fromUtf16(pickPath), QString::fromUtf16(ownedPath)};
    return tokens;
}

std::optional<Pick> decode(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed == u"1")
        return Pick::pick;
    if (trimmed == u"-1")
        return Pick::reject;
    if (trimmed == u"0")
        return Pick::none;
    return std::nullopt;
}

Flags read(const XmpMetadata& metadata)
{
    return {decode(metadata.stringValue(pickPath)), decode(metadata.stringValue(ownedPath))};
}

std::optional<QString> encodedValue(Pick pick)
{
    switch (pick) {
    case Pick::pick:
        return QStringLiteral("1");
    case Pick::reject:
        return QStringLiteral("-1");
    // "0" is understood when read but not written: clearing a flag removes its properties instead.
    case Pick::none:
        break;
    }
    return std::nullopt;
}

void registerNamespaces(XmpMetadata&)
{
    // The prefix registry is process-wide; the metadata object carries none of its own.
    XmpMetadata::registerOwnNamespaces();
}

bool apply(XmpMetadata& metadata, Pick pick, bool clear)
{
    // Must come first: removeTag does not register anything itself and returns false for a prefix
    // that is not known yet.
    registerNamespaces(metadata);
    const auto value = encodedValue(pick);
    if (!value) {
        if (!clear)
            return true;
        // Separate statements, so the second property is removed even if the first removal fails;
        // a direct && would skip it.
        const bool a = metadata.removeTag(pickPath);
        const bool b = metadata.removeTag(ownedPath);
        return a && b;
    }
    const bool a = metadata.setValue(pickPath, *value);
    const bool b = metadata.setValue(ownedPath, *value);
    return a && b;
}

} // namespace tarvo::XmpPickFlag
