#include "Localization/L10n.h"
#include "Localization/StringsTable.h"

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
