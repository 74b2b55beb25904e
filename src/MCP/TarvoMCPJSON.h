#pragma once
// The one JSON text form of everything the assistant tools send: compact, UTF-8, members in
// the order built, and every solidus escaped as "\/", the form the clients' own JSON writers
// produce and the tools' results have always had.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvo::TarvoMCPJSON {

using Record = nlohmann::ordered_json;

// Throws nlohmann's type error for text that is not UTF-8; QString-made text always is.
std::string encode(const Record& value);
// The value as one JSON string.
std::string encodeString(const QString& value);
// A time (seconds since 1970) as an internet date-time in UTC to the whole second, "…Z".
std::string isoDate(double secondsSince1970);
// A folder as a plain path: no scheme, percent-escapes decoded, no trailing slash.
std::string folderPath(const QString& folder);

} // namespace tarvo::TarvoMCPJSON
