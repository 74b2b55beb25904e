#pragma once
// Every value a packet's XML holds, counted per top-level property. Neither the property-name scan
// nor a comparison of the toolkit's own readings sees a value the toolkit drops while reading (a
// language alternative inside a bag, say): this reads the text itself, independently of the
// toolkit, so a rewrite can be checked for every value of the old packet.

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tarvo::XmpValueCensus {

// (namespace URI, local name) of a top-level property, e.g. {XMP Basic, "Rating"}.
using PropertyName = std::pair<QString, QString>;

struct Census {
    // "namespace|name|value" -> occurrences; a value is element text (adjacent text and CDATA
    // joined) or a qualified attribute's value, qualifiers such as xml:lang included.
    std::map<QString, int> values;
    std::map<QString, QString> tokens; // same key -> "prefix:Name" as spelled, for messages
};

// Nothing when the bytes are not well-formed XML (or declare a document type).
std::optional<Census> take(QByteArrayView bytes);

// The "prefix:Name" tokens of the old packet's properties that lost a value in the new one,
// ascending; properties named in `excluded` are not compared.
QStringList lostValues(const Census& before, const Census& after, const QSet<QString>& excludedKeys);

// The key prefix ("namespace|name|") of a top-level property, for `excludedKeys`.
QString propertyKey(const PropertyName& name);

} // namespace tarvo::XmpValueCensus
