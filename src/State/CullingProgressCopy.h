#pragma once
// The words for how far the culling of the open folder has come: the short text of the toolbar's
// progress item and its accessibility label, value and help. The overloads with a locale
// identifier look the texts up and format the numbers in that locale instead of the current one.

#include "State/AppState.h"

#include <QString>

namespace tarvo::CullingProgressCopy {

struct AccessibilitySemantics {
    QString label;
    QString value;
    QString help;
    bool operator==(const AccessibilitySemantics&) const = default;
};

// "300 / 1,250 · 1 Select · 950 left"; "1,250 / 1,250 · done". Rejects are never shown.
QString visibleValue(const TarvoProgress& progress);
QString visibleValue(const TarvoProgress& progress, const QString& localeID);
// "Culling progress: 300 of 1250 frames triaged · 1 Select · 0 Rejects · 950 left".
QString accessibilityHelp(const TarvoProgress& progress);
QString accessibilityHelp(const TarvoProgress& progress, const QString& localeID);
AccessibilitySemantics accessibilitySemantics(const TarvoProgress& progress);
AccessibilitySemantics accessibilitySemantics(const TarvoProgress& progress, const QString& localeID);
// "1 Select" / "2 Selects", "1 Reject" / "0 Rejects".
QString selectCount(int count);
QString selectCount(int count, const QString& localeID);
QString rejectCount(int count);
QString rejectCount(int count, const QString& localeID);

} // namespace tarvo::CullingProgressCopy
