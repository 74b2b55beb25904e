#pragma once
// Recognises, by structure alone, the packet that holds nothing but the empty envelope: the
// toolkit's reading of such a packet is not to be trusted to tell it from a file that is not XMP.

#include <QByteArrayView>

namespace tarvo::EmptyXmpPacket {

// True only for valid UTF-8 without a document type, whose one root is an "x:xmpmeta" (with at
// most an "x:xmptk" attribute) holding exactly one attribute-less "rdf:RDF" that holds exactly
// one "rdf:Description" with no children and no attribute but an empty "rdf:about"; around
// them only blank text, and outside the root only "xpacket" instructions.
bool recognizes(QByteArrayView bytes);

} // namespace tarvo::EmptyXmpPacket
