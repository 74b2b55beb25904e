#include "Localization/L10n.h"
#include "Localization/StringsTable.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Makes Esperanto, whose table is a test fixture, the current language for one test.
class InFixtureLanguage : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Esperanto)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

} // namespace

TEST_F(InFixtureLanguage, LookupInCurrentLanguage)
{
    EXPECT_EQ(L10n::tr("Yellow", "Color label name"), QString::fromUtf8("Flava"));
    EXPECT_EQ(localizedName(LabelColor::yellow), QString::fromUtf8("Flava"));
    EXPECT_EQ(localizedName(LabelColor::red), QString::fromUtf8("Ruĝa"));
    EXPECT_EQ(localizedName(LabelColor::green), QStringLiteral("Green")); // missing key: the key itself
    EXPECT_EQ(L10n::tr("Escapes"), QString::fromUtf8("line\none \"quoted\" \\ é"));
    EXPECT_EQ(L10n::appName(), QStringLiteral("Quaro Select"));
    EXPECT_EQ(L10n::photoAppName(), QStringLiteral("Quaro Photo"));
}

TEST_F(InFixtureLanguage, ExplicitLanguage)
{
    // A folder that lacks the key gives the key, not the current language's text.
    EXPECT_EQ(L10n::tr("Yellow", QStringLiteral("x-empty"), "c"), QStringLiteral("Yellow"));
    EXPECT_EQ(L10n::tr("Yellow", QStringLiteral("x-broken"), "c"), QStringLiteral("Yellow"));
    EXPECT_EQ(L10n::tr("Yellow", QStringLiteral("x-notable"), "c"), QStringLiteral("Yellow"));
    // No such folder, or a name that could reach outside the language folders: current language.
    for (const char* id : {"zz", "", "../eo", "eo/..", "."})
        EXPECT_EQ(L10n::tr("Yellow", QString::fromUtf8(id), "c"), QString::fromUtf8("Flava")) << id;
    EXPECT_EQ(L10n::tr("Yellow", QStringLiteral("eo"), "c"), QString::fromUtf8("Flava"));
}

TEST(L10n, KeySets)
{
    EXPECT_EQ(L10n::localizationKeys(QStringLiteral("zz")), std::nullopt);
    EXPECT_EQ(L10n::localizationKeys(QStringLiteral("x-notable")), std::nullopt);
    EXPECT_EQ(L10n::localizationKeys(QStringLiteral("x-broken")), std::nullopt);
    EXPECT_EQ(L10n::localizationKeys(QStringLiteral("x-empty")), QSet<QString>());
    const auto eo = L10n::localizationKeys(QStringLiteral("eo"));
    ASSERT_TRUE(eo);
    EXPECT_TRUE(eo->contains(QStringLiteral("Yellow")));
    EXPECT_EQ(eo->size(), 7);
    // The shipped English table must stay readable as more texts are added to it.
    EXPECT_TRUE(L10n::localizationKeys(QStringLiteral("en")).has_value());
}

TEST(L10n, UntranslatedFormats)
{
    EXPECT_EQ(L10n::trf("%lld · limited confidence", {87}, "c"), QStringLiteral("87 · limited confidence"));
    EXPECT_EQ(L10n::trf("Not a directory: %@", {QStringLiteral("/x")}, "c"),
              QStringLiteral("Not a directory: /x"));
    // A key whose own placeholders do not fit comes back unformatted, never garbage.
    EXPECT_EQ(L10n::trf("%lld photos", {QStringLiteral("many")}, "c"), QStringLiteral("%lld photos"));
    EXPECT_EQ(L10n::trf("%@ and %@", {QStringLiteral("one")}, "c"), QStringLiteral("%@ and %@"));
}

TEST_F(InFixtureLanguage, TranslatedFormats)
{
    EXPECT_EQ(L10n::trf("%@ · %lld photos", {QStringLiteral("Shoot"), 12}, "c"),
              QString::fromUtf8("12 fotoj · Shoot"));
    // A translation whose placeholder is of another kind falls back to the English format.
    EXPECT_EQ(L10n::trf("Sharpness estimate %lld · limited confidence", {87}, "c"),
              QStringLiteral("Sharpness estimate 87 · limited confidence"));
    EXPECT_EQ(L10n::trf("Freed %@.", {QStringLiteral("2 GB")}, "c"), QStringLiteral("Freed 2 GB."));
    // Neither fits: the key, unformatted.
    EXPECT_EQ(L10n::trf("Only here %d", {QStringLiteral("x")}, "c"), QStringLiteral("Only here %d"));
}

TEST(L10nFormat, Placeholders)
{
    const QLocale c = QLocale::c();
    struct Case {
        const char* format;
        QList<L10nArg> args;
        std::optional<QString> expected;
    };
    const QList<Case> cases{
        {"%lld of %lld", {3, 10}, QStringLiteral("3 of 10")},
        {"%d%% done", {50}, QStringLiteral("50% done")},
        {"%2$@ %1$@", {"a", "b"}, QStringLiteral("b a")},
        {"%1$@ %1$@", {"a"}, QStringLiteral("a a")},
        {"%u", {std::uint64_t{18446744073709551615ULL}}, QStringLiteral("18446744073709551615")},
        {"%lld", {std::int64_t{-9223372036854775807LL - 1}}, QStringLiteral("-9223372036854775808")},
        {"%.3f ms", {1.5}, QStringLiteral("1.500 ms")},
        {"%03d", {7}, QStringLiteral("007")},
        {"[%-4d]", {7}, QStringLiteral("[7   ]")},
        {"unused args are fine", {1}, QStringLiteral("unused args are fine")},
        {"%@", {5}, std::nullopt},     // number where text is expected
        {"%lld", {"5"}, std::nullopt}, // text where a number is expected
        {"%f", {5}, std::nullopt},
        {"%u", {-1}, std::nullopt},
        {"%s", {"x"}, std::nullopt}, // C strings are not accepted
        {"%n", {1}, std::nullopt},
        {"%@ %@", {"a"}, std::nullopt}, // too few arguments
        {"%3$@", {"a", "b"}, std::nullopt},
        {"%0$@", {"a"}, std::nullopt},
        {"%1$@ %@", {"a", "b"}, std::nullopt}, // mixing positional and sequential
        {"trailing %", {}, std::nullopt},
        {"%99999999999d", {1}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        EXPECT_EQ(L10nFormat::format(QString::fromUtf8(k.format), k.args, c), k.expected);
    }
    QLocale german(QLocale::German);
    EXPECT_EQ(L10nFormat::format(u"%.1f", QList<L10nArg>{1234.5}, german), QStringLiteral("1234,5"));
}

// Counts are written as the current locale writes numbers, group separators included: a dot in
// German, a narrow no-break space in French. Without a German or French table the words stay
// English.
TEST(L10n, CountsAreWrittenAsTheCurrentLocaleWritesNumbers)
{
    struct Case {
        const char* locale;
        QString photos;
        QString sizeAndPhotos;
        QString written;
        QString million;
    };
    const Case cases[] = {
        {"de_DE", QStringLiteral("1.234 photos"), QStringLiteral("66,3 MB \u00b7 1.234 photos"),
         QStringLiteral("1.234 ratings files written"), QStringLiteral("[1.234.567]")},
        {"fr_FR", QStringLiteral("1\u202f234 photos"), QStringLiteral("66,3 MB \u00b7 1\u202f234 photos"),
         QStringLiteral("1\u202f234 ratings files written"), QStringLiteral("[1\u202f234\u202f567]")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.locale);
        const QLocale locale(QString::fromLatin1(k.locale));
        QLocale::setDefault(locale);
        EXPECT_EQ(L10n::trf("%lld photos", {std::int64_t{1234}}, "c"), k.photos);
        EXPECT_EQ(
            L10n::trf("%@ \u00b7 %lld photos", {QString(locale.toString(66.3, 'f', 1) + u" MB"), 1234}, "c"),
            k.sizeAndPhotos);
        EXPECT_EQ(L10n::trf("%lld ratings files written", {1234}, "c"), k.written);
        EXPECT_EQ(L10n::trf("[%u]", {std::uint64_t{1234567}}, "c"), k.million);
        // Zero padding takes the locale's zero; small counts read the same everywhere.
        EXPECT_EQ(L10nFormat::format(u"%03d of %d", QList<L10nArg>{7, 12}, locale),
                  QStringLiteral("007 of 12"));
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(L10n::trf("%lld photos", {std::int64_t{1234}}, "c"), QStringLiteral("1234 photos"));
}

TEST(StringsTable, Parse)
{
    EXPECT_EQ(StringsTable::parse("/* only a comment */\n"), (QHash<QString, QString>{}));
    EXPECT_EQ(StringsTable::parse("\xEF\xBB\xBF\"a\" = \"b\";\n\"a\" = \"c\";"),
              (QHash<QString, QString>{{"a", "c"}}));
    EXPECT_EQ(StringsTable::parse(QByteArray("\xFF\xFE\"\0a\0\"\0=\0\"\0b\0\"\0;\0", 18)),
              (QHash<QString, QString>{{"a", "b"}}));
    EXPECT_EQ(StringsTable::parse("key = value;"), (QHash<QString, QString>{{"key", "value"}}));
    for (const char* bad : {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = \"b;", "/* open", "\"a\" = ;",
                            "\"a\\\" = \"b\";", "\xC3\x28 = \"b\";"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(StringsTable::parse(bad), std::nullopt);
    }
}

namespace {

// The arguments of a counting text: "%@" gets a word, the first count `n` and any later one 3.
QList<L10nArg> argumentsFor(const QString& key, std::int64_t n)
{
    QList<L10nArg> args;
    bool counted = false;
    for (qsizetype at = key.indexOf(u'%'); at >= 0; at = key.indexOf(u'%', at + 1)) {
        if (key.mid(at, 2) == u"%@")
            args << L10nArg(QStringLiteral("Quaro Select"));
        else if (key.mid(at, 4) == u"%lld") {
            args << L10nArg(counted ? std::int64_t(3) : n);
            counted = true;
        }
    }
    return args;
}

QHash<QString, QString> table(const QString& language)
{
    QFile file(":/strings/" + language + "/Localizable.strings");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << language.toStdString();
    return StringsTable::parse(file.readAll()).value_or(QHash<QString, QString>());
}

} // namespace

// Every text that counts things takes the form its count asks for, in English (one, other) and in
// Polish (one, few, many), the form chosen by each language's plural rules.
TEST(L10n, CountingTextsTakeTheFormOfTheirCount)
{
    const QHash<QString, QString> english = table(QStringLiteral("en"));
    QStringList counting;
    for (auto it = english.cbegin(); it != english.cend(); ++it)
        if (it.key().endsWith(u"#one"))
            counting << it.key().chopped(4);
    for (const char* key :
         {"%lld photos", "%@ · %lld photos", "%lld labels", "Removed %lld derivatives",
          "%lld photos with a rating, label, or flag → get a ratings file",
          "%lld moved photos need relinking. Saved ratings stay untouched until you confirm."})
        EXPECT_TRUE(counting.contains(QString::fromUtf8(key))) << key;

    struct Language {
        QString id;
        std::vector<std::pair<std::int64_t, QString>> formOfCount;
    };
    const Language languages[] = {
        {QStringLiteral("en"), {{0, "other"}, {1, "one"}, {2, "other"}, {21, "other"}}},
        {QStringLiteral("pl"), {{0, "many"}, {1, "one"}, {2, "few"}, {21, "many"}}},
    };
    for (const Language& language : languages) {
        const QHash<QString, QString> forms = table(language.id);
        for (const QString& key : std::as_const(counting)) {
            for (const auto& [n, form] : language.formOfCount) {
                SCOPED_TRACE(language.id.toStdString() + " " + std::to_string(n) + " " + key.toStdString());
                const QString variant =
                    forms.value(key + u'#' + form, form == u"other" ? forms.value(key) : QString());
                ASSERT_FALSE(variant.isEmpty()) << "the table lacks the form";
                const QList<L10nArg> args = argumentsFor(key, n);
                EXPECT_EQ(L10n::trf(key, args, language.id, "c"),
                          *L10nFormat::format(variant, args, QLocale()));
            }
        }
    }

    // As a photographer reads them.
    const struct {
        const char* language;
        std::int64_t n;
        const char* shown;
    } cases[] = {
        {"en", 0, "0 photos"},   {"en", 1, "1 photo"},   {"en", 2, "2 photos"},
        {"en", 21, "21 photos"}, {"pl", 0, "0 zdjęć"},   {"pl", 1, "1 zdjęcie"},
        {"pl", 2, "2 zdjęcia"},  {"pl", 21, "21 zdjęć"}, {"pl", 22, "22 zdjęcia"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::trf(QStringLiteral("%lld photos"), {c.n}, QString::fromUtf8(c.language), "c"),
                  QString::fromUtf8(c.shown));
    EXPECT_EQ(L10n::trf(QStringLiteral("%lld photos"), {1}, "c"), QStringLiteral("1 photo"));
    // A count of a text without forms, and a text without a count, are left as they were.
    EXPECT_EQ(L10n::trf(QStringLiteral("%lld of %lld"), {1, 4}, "c"), QStringLiteral("1 of 4"));
    EXPECT_FALSE(L10n::localizationKeys(QStringLiteral("en"))->contains(QStringLiteral("%lld photos#one")));
}
