#pragma once
// Date and time forms built from a locale's own patterns, so that every language keeps its order
// of day, month and year and its month names.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tarvo::DateStyle {

// The locale's long date without the weekday and with short month names ("MMM d, yyyy").
QString abbreviatedDateFormat(const QLocale& locale);
// One moment as an abbreviated date and the locale's short time ("Dec 17, 2026, 2:42 PM"), in the
// moment's own time zone.
QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale);

} // namespace tarvo::DateStyle
