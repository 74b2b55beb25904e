/*
 * Reads a packet with a streaming XML parser and counts text and attribute values under the
 * top-level property that holds them; two such counts then show which properties lost a value.
 * `take` keeps a stack of open elements and a current key, set when a property element opens and
 * cleared when it closes, so nested values are credited to that property. `lostValues` matches
 * excluded properties by the prefix that `propertyKey` builds, so the key format must stay the
 * same in both.
 */
#include "Export/XmpValueCensus.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace tarvo::XmpValueCensus {

namespace {

constexpr QStringView rdfNamespace = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

bool isRdf(const QXmlStreamReader& reader, QStringView name)
{
    return reader.namespaceUri() == rdfNamespace && reader.name() == name;
}

// Attributes that shape the RDF rather than carry a value.
bool isStructural(const QXmlStreamAttribute& attribute)
{
    if (attribute.namespaceUri() != rdfNamespace)
        return false;
    const QStringView name = attribute.name();
    // rdf:resource is not in this list, so its URI counts as a value.
    return name == u"about" || name == u"parseType" || name == u"nodeID" || name == u"ID";
}

// One per open element, so the top of the stack is the parent of the element that starts next.
struct Frame {
    bool description = false; // an rdf:Description directly inside rdf:RDF
    bool property = false;    // the top-level property element itself
};

} // namespace

QString propertyKey(const PropertyName& name)
{
    // The closing bar ends the name: excluding "Rating" would otherwise also exclude a property
    // called "RatingPercent", since exclusion is a prefix test.
    return name.first + u'|' + name.second + u'|';
}

std::optional<Census> take(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // This searches the raw text, so either string ends the census even inside a comment or CDATA.
    if (text.contains(u"<!DOCTYPE") || text.contains(u"<!ENTITY"))
        return std::nullopt;

    Census census;
    QXmlStreamReader reader(text);
    std::vector<Frame> stack;
    // Taken before the element is pushed, and only for the first rdf:RDF. With one wrapper element
    // around it the value is 1, and its descriptions are recognised at depth 2.
    int rdfDepth = -1;  // stack depth of rdf:RDF
    QString currentKey; // key prefix of the top-level property being read
    QString currentToken;
    QString pendingText;

    const auto add = [&](const QString& key, const QString& token, const QString& value) {
        ++census.values[key + value];
        // `emplace` keeps the first spelling when the same value of a property occurs again.
        census.tokens.emplace(key + value, token);
    };
    const auto flushText = [&] {
        // Trimming only decides whether the text is blank; the stored value keeps its whitespace,
        // so a change in spacing counts as a different value.
        if (!currentKey.isEmpty() && !pendingText.trimmed().isEmpty())
            add(currentKey, currentToken, pendingText);
        pendingText.clear();
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            flushText();
            Frame frame;
            const int depth = static_cast<int>(stack.size());
            if (rdfDepth < 0 && isRdf(reader, u"RDF")) {
                rdfDepth = depth;
            } else if (rdfDepth >= 0 && depth == rdfDepth + 1 && isRdf(reader, u"Description")) {
                frame.description = true;
                // Properties written as attributes of the description.
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    if (isStructural(attribute) || attribute.value().isEmpty())
                        continue;
                    add(propertyKey({attribute.namespaceUri().toString(), attribute.name().toString()}),
                        attribute.qualifiedName().toString(), attribute.value().toString());
                }
            } else if (!stack.empty() && stack.back().description) {
                // Only direct children of the description get here. Deeper elements such as
                // rdf:Bag and rdf:li leave the key alone, so their text counts for this property.
                frame.property = true;
                currentKey = propertyKey({reader.namespaceUri().toString(), reader.name().toString()});
                currentToken = reader.qualifiedName().toString();
            }
            if (!currentKey.isEmpty()) {
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    if (isStructural(attribute) || frame.description)
                        continue;
                    // A field written as an attribute is the same value as one written as an
                    // element; a qualifier such as xml:lang stays tagged as what it is.
                    if (attribute.namespaceUri() == u"http://www.w3.org/XML/1998/namespace")
                        add(currentKey, currentToken, u"xml:" + attribute.name() + u'=' + attribute.value());
                    else if (!attribute.value().isEmpty())
                        add(currentKey, currentToken, attribute.value().toString());
                }
            }
            stack.push_back(frame);
            break;
        }
        case QXmlStreamReader::EndElement:
            // Must come before the key is cleared, or the property's own closing text would be
            // dropped.
            flushText();
            if (!stack.empty()) {
                if (stack.back().property)
                    currentKey.clear();
                stack.pop_back();
            }
            break;
        case QXmlStreamReader::Characters:
            pendingText += reader.text();
            break;
        default:
            break;
        }
    }
    // An error also ends the loop above, so the census may be partial by now and is discarded.
    if (reader.hasError())
        return std::nullopt;
    return census;
}

QStringList lostValues(const Census& before, const Census& after, const QSet<QString>& excludedKeys)
{
    QSet<QString> lost;
    for (const auto& [key, count] : before.values) {
        const bool excluded = std::any_of(excludedKeys.begin(), excludedKeys.end(),
                                          [&](const QString& prefix) { return key.startsWith(prefix); });
        if (excluded)
            continue;
        const auto it = after.values.find(key);
        // A lower count is enough: a value held twice before and once after is reported. Keys hold
        // the namespace and not the prefix, so a changed prefix alone is no loss.
        if (it == after.values.end() || it->second < count)
            lost.insert(before.tokens.at(key));
    }
    QStringList sorted(lost.begin(), lost.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace tarvo::XmpValueCensus
