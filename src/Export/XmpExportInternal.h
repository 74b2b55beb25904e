#pragma once
// What the sidecar writer and clearer share inside the engine.

#include "Export/XmpExport.h"

#include <array>
#include <functional>

namespace tarvo::XmpExport::detail {

void runBeforeChangeCheckHook(const QString& sidecarPath);

// Calls `visit` with the prefix and local name of every prefixed element and attribute name in
// the text (elements first), namespace declarations left out: the scan under the property tokens.
void forEachPrefixedName(QStringView text,
                         const std::function<void(QStringView prefix, QStringView name)>& visit);

// What a rewrite must have done to one of the properties we own.
struct Expectation {
    enum class Kind { untouched, set, removed };
    Kind kind = Kind::untouched;
    QString value; // set only
};

struct OwnedExpectations {
    Expectation rating;
    Expectation label;
    Expectation pick;  // "xmpDM:pick"
    Expectation owned; // "tarvo:Pick"
    bool pickTouched = false;
};

// Reads `oldBytes` afresh (an empty tree when there are none), applies `edit`, serialises with the
// packet wrapper and checks the result before anything is written: the owned properties read back
// as expected (else serializationFailed), no property token of the old packet is lost, and every
// property we do not own decodes to the same value as before (else lossyRoundTrip). The whole
// sequence holds the codec lock, so no other packet can change what a prefix means meanwhile.
std::expected<QByteArray, XmpExportError> preparePacket(const std::optional<QByteArray>& oldBytes,
                                                        const QString& sidecarPath,
                                                        const std::function<bool(XmpMetadata&)>& edit,
                                                        const OwnedExpectations& expected);

} // namespace tarvo::XmpExport::detail
