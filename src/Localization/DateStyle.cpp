/*
 * Derives a shortened date pattern by editing the locale's long one, then joins the formatted date
 * and short time with a fixed comma.
 */
#include "Localization/DateStyle.h"

#include <QRegularExpression>

namespace tarvo::DateStyle {

QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes the separator along with the weekday: "dddd, MMMM d, yyyy" leaves "MMMM d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    return locale.toString(moment, abbreviatedDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(moment, locale.timeFormat(QLocale::ShortFormat));
}

} // namespace tarvo::DateStyle
