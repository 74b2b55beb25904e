#include "Localization/L10n.h"

#include "Localization/StringsTable.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <map>
#include <memory>

namespace tarvo::L10n {

namespace {

const QString& root()
{
    static const QString path = QStringLiteral(":/strings");
    return path;
}

// Texts are shown in this language when no preferred language has a folder.
const QString& developmentLanguage()
{
    static const QString language = QStringLiteral("en");
    return language;
}

// Between a key and the plural category of one of its forms in a table.
constexpr QChar pluralMark = u'#';

// One language folder, read once.
struct Language {
    QString id;
    bool folderExists = false;
    std::optional<QHash<QString, QString>> table;  // nothing when missing or unreadable
    std::unique_ptr<icu::PluralRules> pluralRules; // nothing when ICU has none for the language
};

std::unique_ptr<icu::PluralRules> pluralRulesFor(const QString& id)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QString(id).replace(u'-', u'_').toLatin1().constData());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    return U_SUCCESS(status) ? std::move(rules) : nullptr;
}

// A language identifier names a folder, so it must never be able to name anything else.
bool isSafeIdentifier(const QString& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

std::shared_ptr<const Language> language(const QString& id)
{
    static QMutex mutex;
    static std::map<QString, std::shared_ptr<const Language>> loaded;

    QMutexLocker lock(&mutex);
    if (auto it = loaded.find(id); it != loaded.end())
        return it->second;

    auto entry = std::make_shared<Language>();
    entry->id = id;
    if (isSafeIdentifier(id)) {
        const QString folder = root() + QLatin1Char('/') + id;
        entry->folderExists = QFileInfo(folder).isDir();
        if (entry->folderExists) {
            QFile file(folder + QStringLiteral("/Localizable.strings"));
            if (file.open(QIODevice::ReadOnly))
                entry->table = StringsTable::parse(file.readAll());
            entry->pluralRules = pluralRulesFor(id);
        }
    }
    loaded.emplace(id, entry);
    return entry;
}

// The languages with a folder, in the user's order of preference; the development language
// when none of them has one.
QStringList matchingLanguages()
{
    QStringList matches;
    for (const QString& preferred : QLocale().uiLanguages()) {
        QStringList candidates{preferred};
        QString underscored = preferred;
        underscored.replace(u'-', u'_');
        candidates << underscored << preferred.section(u'-', 0, 0);
        for (const QString& candidate : candidates)
            if (language(candidate)->folderExists) {
                if (!matches.contains(candidate))
                    matches.append(candidate);
                break;
            }
    }
    if (matches.isEmpty() && language(developmentLanguage())->folderExists)
        matches.append(developmentLanguage());
    return matches;
}

// The first of the user's preferred languages that has a folder, else the development language.
std::shared_ptr<const Language> currentLanguage()
{
    const QStringList matches = matchingLanguages();
    return language(matches.isEmpty() ? developmentLanguage() : matches.first());
}

QString lookup(const Language& lang, const QString& key)
{
    if (!lang.table)
        return key;
    return lang.table->value(key, key);
}

// The first integer among the arguments: the count a text's plural form follows.
std::optional<double> countOf(const QList<L10nArg>& args)
{
    for (const L10nArg& arg : args) {
        if (const auto* signedCount = std::get_if<std::int64_t>(&arg.value()))
            return double(*signedCount);
        if (const auto* unsignedCount = std::get_if<std::uint64_t>(&arg.value()))
            return double(*unsignedCount);
    }
    return std::nullopt;
}

// The key's text for `args`: its plural form for the count where the table has one.
QString lookup(const Language& lang, const QString& key, const QList<L10nArg>& args)
{
    const std::optional<double> count = countOf(args);
    if (lang.table && count) {
        QString category = QStringLiteral("other");
        if (lang.pluralRules) {
            const icu::UnicodeString selected = lang.pluralRules->select(*count);
            category = QString(reinterpret_cast<const QChar*>(selected.getBuffer()), selected.length());
        }
        for (const QString& form : {category, QStringLiteral("other")})
            if (auto found = lang.table->constFind(key + pluralMark + form); found != lang.table->cend())
                return *found;
    }
    return lookup(lang, key);
}

QString formatted(const QString& text, const QString& key, const QList<L10nArg>& args)
{
    const QLocale locale;
    if (std::optional<QString> result = L10nFormat::format(text, args, locale))
        return *result;
    if (text != key)
        if (std::optional<QString> result = L10nFormat::format(key, args, locale))
            return *result;
    return key;
}

} // namespace

QString resourceBundle()
{
    return root();
}

QStringList preferredLocalizations()
{
    return matchingLanguages();
}

QString tr(const QString& key, const char* /*comment*/)
{
    return lookup(*currentLanguage(), key);
}

QString trf(const QString& key, const QList<L10nArg>& args, const char* /*comment*/)
{
    return formatted(lookup(*currentLanguage(), key, args), key, args);
}

QString trf(const QString& key, const QList<L10nArg>& args, const QString& localeID, const char* comment)
{
    const std::shared_ptr<const Language> lang = language(localeID);
    if (!lang->folderExists)
        return trf(key, args, comment);
    return formatted(lookup(*lang, key, args), key, args);
}

QString tr(const QString& key, const QString& localeID, const char* comment)
{
    const std::shared_ptr<const Language> lang = language(localeID);
    if (!lang->folderExists)
        return tr(key, comment);
    return lookup(*lang, key);
}

std::optional<QSet<QString>> localizationKeys(const QString& localeID)
{
    const std::shared_ptr<const Language> lang = language(localeID);
    if (!lang->folderExists || !lang->table)
        return std::nullopt;
    QSet<QString> keys;
    keys.reserve(lang->table->size());
    for (auto it = lang->table->cbegin(); it != lang->table->cend(); ++it)
        if (!it.key().contains(pluralMark))
            keys.insert(it.key());
    return keys;
}

} // namespace tarvo::L10n

namespace tarvo {

QString localizedName(LabelColor label)
{
    return L10n::tr(rawValue(label), "Color label name");
}

} // namespace tarvo
