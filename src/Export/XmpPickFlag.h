#pragma once
// The pick flag in a sidecar: "xmpDM:pick" as other tools read it, mirrored in our own
// "tarvo:Pick" so a later export can tell a flag we set from one another tool set.

#include "Export/XmpMetadata.h"
#include "Model/Asset.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tarvo::XmpPickFlag {

// Never changes: a "tarvo:Pick" written by an earlier version must be found again.
QString tarvoNamespace();
QString xmpDMNamespace();
inline constexpr const char16_t* pickPath = u"xmpDM:pick";
inline constexpr const char16_t* ownedPath = u"tarvo:Pick";

// The two flag tokens the lossless guard leaves out whenever a write sets or clears the flag.
const QSet<QString>& tripwireTokens();

struct Flags {
    std::optional<Pick> pick;  // decoded "xmpDM:pick"
    std::optional<Pick> owned; // decoded "tarvo:Pick"
    bool operator==(const Flags&) const = default;
};

// After trimming: "1" pick, "-1" reject, "0" none; anything else, or nothing, gives nothing.
std::optional<Pick> decode(const std::optional<QString>& value);
Flags read(const XmpMetadata& metadata);

// "1" for pick, "-1" for reject, nothing for none.
std::optional<QString> encodedValue(Pick pick);

void registerNamespaces(XmpMetadata& metadata);

// A flag writes both properties; none removes both when `clear`, otherwise changes nothing, so an
// unflagged photo never disturbs a flag another tool wrote. False when a property could not be
// set (the caller checks the serialised packet in any case).
bool apply(XmpMetadata& metadata, Pick pick, bool clear);

} // namespace tarvo::XmpPickFlag
