#pragma once
// The sentence for a removal the export did not apply because the sidecar changed elsewhere.

#include <QString>

#include <optional>

namespace tarvo::XmpRemovalCopy {

enum class Field { label, rating, flag };

// The English format of the field's sentence, also its translation key.
QString formatKey(Field field);

// The sentence for `sidecarName`, in the current language or, with `localeID`, in that one.
QString conflict(const QString& sidecarName, Field field,
                 const std::optional<QString>& localeID = std::nullopt);

} // namespace tarvo::XmpRemovalCopy
