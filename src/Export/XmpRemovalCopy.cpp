/*
 * Picks a whole English sentence for the removed field, looks up its translation and fills in the
 * names. Without a locale, `L10n::trf` does the lookup and the filling in one call; with one,
 * `conflict` does them as two steps so that it can fall back to English.
 */
#include "Export/XmpRemovalCopy.h"

#include "Localization/L10n.h"

#include <QLocale>

namespace tarvo::XmpRemovalCopy {

namespace {

const char* comment(Field field)
{
    switch (field) {
    case Field::label:
        return "External edit prevented XMP label removal";
    case Field::rating:
        return "External edit prevented XMP rating removal";
    case Field::flag:
        return "External edit prevented XMP flag removal";
    }
    return "";
}

} // namespace

QString formatKey(Field field)
{
    // The text doubles as the lookup key, so changing even one character here also means changing
    // the translations' key.
    switch (field) {
    case Field::label:
        return QStringLiteral(
            "%@: the label you removed in %@ was NOT cleared — its ratings file was edited outside "
            "%@ since your last export, so those changes were kept as-is.");
    case Field::rating:
        return QStringLiteral(
            "%@: the rating you removed in %@ was NOT cleared — its ratings file was edited outside "
            "%@ since your last export, so those changes were kept as-is.");
    case Field::flag:
        return QStringLiteral(
            "%@: the flag you removed in %@ was NOT cleared — its ratings file was edited outside "
            "%@ since your last export, so those changes were kept as-is.");
    }
    return {};
}

QString conflict(const QString& sidecarName, Field field, const std::optional<QString>& localeID)
{
    const QString app = L10n::appName();
    // In placeholder order: the sidecar, then the application twice.
    const QList<L10nArg> args{sidecarName, app, app};
    if (!localeID)
        return L10n::trf(formatKey(field), args, comment(field));
    const QString format = L10n::tr(formatKey(field), *localeID, "");
    if (auto text = L10nFormat::format(format, args, QLocale(*localeID)))
        return *text;
    // Reached when the translated format cannot be filled with these arguments. If the English one
    // fails too, it is shown with its placeholders.
    return L10nFormat::format(formatKey(field), args, QLocale(*localeID)).value_or(formatKey(field));
}

} // namespace tarvo::XmpRemovalCopy
