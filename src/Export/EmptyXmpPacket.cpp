/*
 * Decides whether some bytes are an XMP packet with an envelope and no properties inside. The text
 * is walked once by a streaming reader, and each nesting level has a function that checks its
 * element and then hands the children to the next level. All levels share that one reader, so each
 * must leave it at its own end tag on success. The first departure from the expected shape makes
 * the whole answer false.
 */
#include "Export/EmptyXmpPacket.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

namespace tarvo::EmptyXmpPacket {

namespace {

constexpr QStringView metaNamespace = u"adobe:ns:meta/";
constexpr QStringView rdfNamespace = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

// Reads the children of the element just started. Returns the number of child elements seen;
// at most one is allowed, and `visit` is called at its start. -1 when a child is not blank text or
// an element, or the document is malformed.
template <class Visit> int readChildren(QXmlStreamReader& reader, Visit visit)
{
    int elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::EndElement:
            // This is the parent's own end tag, because a `visit` that returns true has already
            // read past its child's. One that stopped earlier would make the child's end look like
            // the parent's.
            return elements;
        case QXmlStreamReader::Characters:
            if (!isBlank(reader.text()))
                return -1;
            break;
        case QXmlStreamReader::StartElement:
            if (++elements > 1 || !visit(reader))
                return -1;
            break;
        // The Invalid token of malformed input lands here too.
        default: // comments, instructions, entity references
            return -1;
        }
    }
    return -1;
}

bool readDescription(QXmlStreamReader& reader)
{
    // The local name and namespace are compared, so the prefix the packet uses for them does not
    // matter.
    if (reader.name() != u"Description" || reader.namespaceUri() != rdfNamespace)
        return false;
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        if (attribute.name() != u"about" || attribute.namespaceUri() != rdfNamespace ||
            !attribute.value().isEmpty())
            return false;
    }
    // The visitor refuses any child, which gives -1; an empty or blank element gives 0.
    return readChildren(reader, [](QXmlStreamReader&) { return false; }) == 0;
}

bool readRdf(QXmlStreamReader& reader)
{
    if (reader.name() != u"RDF" || reader.namespaceUri() != rdfNamespace || !reader.attributes().isEmpty())
        return false;
    return readChildren(reader, readDescription) == 1;
}

bool readRoot(QXmlStreamReader& reader)
{
    if (reader.name() != u"xmpmeta" || reader.namespaceUri() != metaNamespace)
        return false;
    // Only the attribute's name is checked; its value may be anything.
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        if (attribute.name() != u"xmptk" || attribute.namespaceUri() != metaNamespace)
            return false;
    }
    return readChildren(reader, readRdf) == 1;
}

} // namespace

bool recognizes(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding does not stop at a bad byte, so the error can be asked for only afterwards.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    if (text.contains(u"<!DOCTYPE") || text.contains(u"<!ENTITY"))
        return false; // a document type is never parsed

    QXmlStreamReader reader(text);
    bool sawRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (reader.processingInstructionTarget() != u"xpacket")
                return false;
            break;
        case QXmlStreamReader::Characters:
            if (!isBlank(reader.text()))
                return false;
            break;
        case QXmlStreamReader::StartElement:
            // A successful readRoot consumes the root's end tag, so this loop sees only what
            // stands outside the root.
            if (sawRoot || !readRoot(reader))
                return false;
            sawRoot = true;
            break;
        case QXmlStreamReader::Invalid:
            return false;
        default:
            return false;
        }
    }
    return sawRoot && !reader.hasError();
}

} // namespace tarvo::EmptyXmpPacket
