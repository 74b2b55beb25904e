#pragma once
// User-visible texts. A text is named by its English source, which is also what is shown when
// a language's table lacks it. Tables are "Localizable.strings" files, one folder per language,
// embedded in the program as resources under ":/strings/<language>/".

#include "Localization/L10nFormat.h"
#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

namespace L10n {

// Product names; never translated.
inline QString appName()
{
    return QStringLiteral("Quaro Select");
}
inline QString photoAppName()
{
    return QStringLiteral("Quaro Photo");
}

// The resource folder that holds the language folders.
QString resourceBundle();

// The languages of the resource folder in the user's order of preference, the one texts are
// shown in first; empty when the folder holds no language at all.
QStringList preferredLocalizations();

// The key's text in the current language, or the key itself when the table lacks it. The
// comment tells translators where the text appears and never changes the result.
QString tr(const QString& key, const char* comment = nullptr);

// As `tr`, then formatted with `args`. A translation whose placeholders do not fit the arguments
// falls back to the key's own format; when even that does not fit, the key is returned unformatted.
// A text that counts things may have plural forms in the table, entries named by the key, "#" and
// the form's plural category ("%lld photos#one"); the first integer argument chooses the form by
// the language's plural rules, "other" standing in for a form the table lacks.
QString trf(const QString& key, const QList<L10nArg>& args, const char* comment = nullptr);
// As `trf`, in the named language (a language without a folder: the current one).
QString trf(const QString& key, const QList<L10nArg>& args, const QString& localeID, const char* comment);

// The key's text in the named language. A language folder that lacks the key gives the key
// itself; a language without a folder gives the current language's text.
QString tr(const QString& key, const QString& localeID, const char* comment);

// Every key of the named language's table, plural forms not counted as keys of their own; nothing
// when the language has no folder, the folder holds no table, or the table cannot be read.
std::optional<QSet<QString>> localizationKeys(const QString& localeID);

} // namespace L10n

// Display name of a colour label in the current language.
QString localizedName(LabelColor label);

} // namespace tarvo
