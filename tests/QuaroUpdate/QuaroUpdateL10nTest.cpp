// The update package's strings tables: the embedded tables themselves, the strict scanner, the
// table rules, the placeholder parser and the choice of language.

#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quaro {
namespace {

using namespace QuaroUpdateL10n;
using Kind = Failure::Kind;

// Every key of the package with a text that has exactly its placeholders.
QMap<QString, QString> validMap()
{
    QMap<QString, QString> table;
    for (Key key : allKeys()) {
        QString value = QStringLiteral("Text");
        // QString::arg fills in the "%1" and leaves the first percent sign, so position 2 gives "
        // %2$@". The type written is "@" whatever the signature holds, as just its positions are
        // read here.
        for (int position : expectedFormatSignature(key).keys())
            value += QStringLiteral(" %%1$@").arg(position);
        table.insert(rawValue(key), value);
    }
    return table;
}

// The same as a strings file, without `skipKey`, with `extraLines` appended.
QString validTable(const QString& extraLines = {}, const QString& skipKey = {})
{
    QString text;
    const QMap<QString, QString> table = validMap();
    // Keys and values go in without escaping, so a quote or backslash in one would break the
    // file's syntax. The map iterates in key order, which makes the text the same on each run.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.key() != skipKey)
            text += u'"' + it.key() + QStringLiteral("\" = \"") + it.value() + QStringLiteral("\";\n");
    // The extra lines follow the whole table, so a key repeated there is the second definition of
    // a key that validTable has already written.
    return text + extraLines;
}

TEST(QuaroUpdateL10n, TheEmbeddedTablesAreCompleteAndValidInEveryLanguage)
{
    ASSERT_TRUE(containsCatalog(resourceBundle()));
    for (const QString& language : supportedLocalizations) {
        const auto table = loadAndValidateTable(resourceBundle(), language);
        // The text after << is evaluated just when the assertion fails, so error() is not asked of
        // a result that holds a table.
        ASSERT_TRUE(table.has_value())
            << language.toStdString() << ": " << table.error().description().toStdString();
        // Validation has already compared the keys; the count also shows that the returned table
        // has kept them all.
        EXPECT_EQ(table->size(), qsizetype(allKeys().size()));
    }
    const auto english = loadAndValidateBundle(resourceBundle(), QStringLiteral("en"));
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(english->value(QStringLiteral("update.action.check")), QStringLiteral("Check for Updates…"));
    // No language is passed to tr and trf, so these two checks avoid exact wording: a text exists,
    // and the first argument reaches the message.
    EXPECT_FALSE(tr(Key::checkForUpdates).isEmpty());
    EXPECT_TRUE(trf(Key::offerMessage, {QStringLiteral("2.0"), QStringLiteral("1.0")}).contains(u"2.0"));
}

TEST(QuaroUpdateL10n, TheScannerAcceptsByteOrderMarkCommentsAndEscapes)
{
    // Besides the byte-order mark, this mixes a block comment over two lines, a line comment
    // ending in CR LF, a comment after an entry, and a tab, line breaks and a space around "=" and
    // ";".
    const QString text = QStringLiteral("\uFEFF/* block\n comment */\n// line comment\r\n"
                                        "\"say \\\"hi\\\"\" = \"x\"; // after\n"
                                        "\"a\\\\b\"\t=\n\"y\" ;\n");
    // The keys come back unescaped and in file order; sorted, "a\b" would come before "say "hi"".
    const auto keys = scanUniqueCatalogKeys(text);
    ASSERT_TRUE(keys.has_value()) << keys.error().description().toStdString();
    EXPECT_EQ(*keys, (QStringList{QStringLiteral("say \"hi\""), QStringLiteral("a\\b")}));
}

TEST(QuaroUpdateL10n, TheScannerReportsWhereAndWhatItExpected)
{
    struct Case {
        QString text;
        Failure expected;
    };
    // Builds the failure a syntax case expects: how many characters come before the fault, and the
    // scanner's words for what should have stood there.
    auto syntax = [](qsizetype offset, const char* what) {
        Failure f;
        f.kind = Kind::catalogSyntax;
        f.offset = offset;
        f.expected = QString::fromLatin1(what);
        return f;
    };
    Failure duplicate;
    duplicate.kind = Kind::duplicateKeys;
    duplicate.keys = {QStringLiteral("k")};
    const QList<Case> cases{
        // Characters, not bytes or UTF-16 units: the "é" and the emoji count one each.
        {QStringLiteral("\"é😀\" = \"a\nb\";"), syntax(9, "closing quote before newline")},
        {QStringLiteral("\"k\" = \"v\"; /* never closed"), syntax(13, "closing '*/'")},
        {QStringLiteral("\"k\" \"v\";"), syntax(4, "'=' after localization key")},
        {QStringLiteral("\"k\" = \"v\""), syntax(9, "';' after localization value")},
        {QStringLiteral("k = \"v\";"), syntax(0, "quoted string")},
        {QStringLiteral("\"k\" = \"v"), syntax(8, "closing quote")},
        {QStringLiteral("\"k\\"), syntax(3, "escaped character")},
        // The same key twice is listed once, even with the same text.
        {QStringLiteral("\"k\" = \"v\";\n\"k\" = \"v\";\n\"k\" = \"w\";"), duplicate},
    };
    for (const Case& c : cases) {
        const auto keys = scanUniqueCatalogKeys(c.text);
        ASSERT_FALSE(keys.has_value()) << c.text.toStdString();
        // Failures are compared through their descriptions, so this also fixes the wording that a
        // maintainer reads when a table is refused.
        EXPECT_EQ(keys.error().description(), c.expected.description()) << c.text.toStdString();
    }
}

TEST(QuaroUpdateL10n, TheTableMustHoldExactlyThePackagesKeysWithTheirPlaceholders)
{
    // Changes one value in an otherwise valid table, so a refusal can come from that value alone.
    auto withValue = [](Key key, const char* value) {
        QMap<QString, QString> table = validMap();
        table[rawValue(key)] = QString::fromUtf8(value);
        return table;
    };
    const QString check = rawValue(Key::checkForUpdates);
    struct Case {
        const char* what;
        QMap<QString, QString> table;
        QString description; // empty: valid
    };
    // These two differ from the valid table by one key each, one added and one removed, so the
    // message must fill one list and leave the other empty.
    QMap<QString, QString> extra = validMap();
    extra.insert(QStringLiteral("update.unknown"), QStringLiteral("x"));
    QMap<QString, QString> missing = validMap();
    missing.remove(check);
    // Whether a stray percent sign matters depends on the key: "100 % sure" passes where no
    // argument is expected, while "%1$@ at 5% off" fails where one is. Its offset 9 is the second
    // percent sign, counted from 0. In the messages "[:]" is a signature without arguments.
    const QList<Case> cases{
        {"a lone percent sign is text where no argument is expected",
         withValue(Key::checkForUpdates, "100 % sure"),
         {}},
        {"a literal percent sign", withValue(Key::checkForUpdates, "100%% sure"), {}},
        {"an extra key", extra, "localization key mismatch; missing=[]; extra=[\"update.unknown\"]"},
        {"a missing key", missing, "localization key mismatch; missing=[\"update.action.check\"]; extra=[]"},
        {"a blank value", withValue(Key::checkForUpdates, " \n\t"),
         "empty localization values: [\"update.action.check\"]"},
        {"an argument where none is expected", withValue(Key::checkForUpdates, "Check %@"),
         "placeholder mismatch for update.action.check; expected=[:]; actual=[1: \"@\"]"},
        {"a wrong type", withValue(Key::upToDateMessage, "Version %1$d"),
         "placeholder mismatch for update.uptodate.message; expected=[1: \"@\"]; actual=[1: \"d\"]"},
        {"a malformed placeholder where arguments are expected",
         withValue(Key::upToDateMessage, "%1$@ at 5% off"),
         "invalid format for update.uptodate.message: unsupported or malformed percent sequence at UTF-16 "
         "offset "
         "9"},
    };
    for (const Case& c : cases) {
        const auto valid = validateTable(c.table);
        if (c.description.isEmpty()) {
            EXPECT_TRUE(valid.has_value()) << c.what << ": " << valid.error().description().toStdString();
        } else {
            ASSERT_FALSE(valid.has_value()) << c.what;
            EXPECT_EQ(valid.error().description(), c.description) << c.what;
        }
    }
}

TEST(QuaroUpdateL10n, PlaceholderSignatures)
{
    struct Case {
        const char* value;
        QMap<int, QString> signature; // used when reason is empty
        const char* reason;
    };
    // A "*" width takes an argument of its own, so "%*d" has two. A position may repeat if its
    // type stays the same. The limits are tested on both sides: width 10000 passes and 10001
    // fails, position 64 passes and 65 fails. Offsets point at the number, not the percent sign: 1
    // in "%10001d", 2 in "%.10001f" after the point.
    const QList<Case> cases{
        {"%@ and %lld", {{1, "@"}, {2, "lld"}}, ""},
        {"%2$@ then %1$d", {{1, "d"}, {2, "@"}}, ""},
        {"%*d", {{1, "*"}, {2, "d"}}, ""},
        {"%1$@ %1$@", {{1, "@"}}, ""},
        {"%10000d", {{1, "d"}}, ""},
        {"%64$@", {{64, "@"}}, ""},
        {"%10001d", {}, "field width is out of the supported range at UTF-16 offset 1"},
        {"%.10001f", {}, "precision is out of the supported range at UTF-16 offset 2"},
        {"%65$@", {}, "argument position is out of the supported range at UTF-16 offset 1"},
        {"%1$@ %@", {}, "mixed positional and sequential arguments"},
        {"%1$@ %1$d", {}, "argument 1 is both @ and d"},
    };
    for (const Case& c : cases) {
        const auto signature = printfSignature(QString::fromUtf8(c.value), true);
        // Looks at the first character of the reason: an empty one marks a case that must parse,
        // and then the signature is compared instead.
        if (*c.reason == 0) {
            ASSERT_TRUE(signature.has_value()) << c.value << ": " << signature.error().toStdString();
            EXPECT_EQ(*signature, c.signature) << c.value;
        } else {
            ASSERT_FALSE(signature.has_value()) << c.value;
            EXPECT_EQ(signature.error(), QString::fromUtf8(c.reason)) << c.value;
        }
    }
}

TEST(QuaroUpdateL10n, TheLanguageFollowsThePreferencesAndFallsBackToEnglish)
{
    const QStringList both{QStringLiteral("en"), QStringLiteral("de")};
    struct Case {
        QStringList preferred;
        QStringList available;
        const char* expected;
    };
    // The first preference that is available wins, so "de_DE" is chosen before the later "en" once
    // "fr" is passed over. The region is ignored, whether joined by "-" or "_". English is the
    // answer even when the list of available languages is empty.
    const QList<Case> cases{
        {{QStringLiteral("fr-FR"), QStringLiteral("ja")}, both, "en"},
        {{QStringLiteral("de-CH")}, both, "de"},
        {{QStringLiteral("fr"), QStringLiteral("de_DE"), QStringLiteral("en")}, both, "de"},
        {{QStringLiteral("de")}, {QStringLiteral("en")}, "en"},
        {{QStringLiteral("de")}, {}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localization(c.preferred, c.available), QString::fromLatin1(c.expected))
            << c.preferred.join(u',').toStdString();
}

// Both tables are read and checked, and the first fault stops the process with its message.
class QuaroUpdateBundleTest : public ::testing::Test {
protected:
    // Lays the file out as a bundle does, one folder per language with its Localizable.strings
    // inside, and replaces a table written earlier in the same test.
    void write(const QString& language, const QString& text)
    {
        ASSERT_TRUE(tarvo::test::writeFile(dir.filePath(language + QStringLiteral("/Localizable.strings")),
                                           text.toUtf8()));
    }
    // GoogleTest builds a new fixture for each test, so no table is carried from one test to the
    // next.
    QTemporaryDir dir;
};

TEST_F(QuaroUpdateBundleTest, AHalfTranslatedOrMissingTableIsRefused)
{
    // The English table stays valid through the whole test, so each later refusal comes from the
    // German file, which the steps below overwrite in turn.
    write(QStringLiteral("en"), validTable());
    // English is asked for and is there, yet the bundle is refused because the German table does
    // not exist.
    auto loaded = loadAndValidateBundle(dir.path(), QStringLiteral("en"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().description(),
              QStringLiteral("module resource bundle invalid at ") + dir.path());

    // The German table lacks a key: refused even for an English session.
    write(QStringLiteral("de"), validTable({}, rawValue(Key::ok)));
    loaded = loadAndValidateBundle(dir.path(), QStringLiteral("en"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::keySetMismatch);
    EXPECT_EQ(loaded.error().missing, QStringList{rawValue(Key::ok)});

    // A byte-order mark at the start of the file is allowed.
    write(QStringLiteral("de"), QStringLiteral("\uFEFF") + validTable());
    loaded = loadAndValidateBundle(dir.path(), QStringLiteral("de"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().description().toStdString();

    // Not UTF-8.
    ASSERT_TRUE(tarvo::test::writeFile(dir.filePath(QStringLiteral("de/Localizable.strings")),
                                       QByteArray("\"k\" = \"\xff\";")));
    // The byte 0xFF cannot occur in UTF-8, so the file is refused as unreadable before its keys
    // matter; otherwise the message would be about the missing keys.
    loaded = loadAndValidateBundle(dir.path(), QStringLiteral("de"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().description(), QStringLiteral("Localizable.strings unreadable"));
}

TEST_F(QuaroUpdateBundleTest, ADuplicatedKeyStopsTheProcessWithItsMessage)
{
    // In this style the child process starts the test program again and runs this test from its
    // beginning, instead of going on from a fork, which is unreliable once other threads run. The
    // child therefore writes its own tables in its own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // validTable already holds this key, so the added line defines it a second time, with another
    // text.
    write(QStringLiteral("en"), validTable(QStringLiteral("\"update.action.check\" = \"Again\";\n")));
    write(QStringLiteral("de"), validTable());
    const QString bundle = dir.path();
    // German is asked for while the duplicate is in the English table, so the death also shows
    // that both are checked. If the bundle loaded, the block would end normally and the test would
    // fail. The expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            const auto table = loadAndValidateBundle(bundle, QStringLiteral("de"));
            if (!table)
                fail(table.error());
        },
        "QuaroUpdate localization invariant failed: duplicate localization keys: "
        "\\[\"update.action.check\"\\]");
}

} // namespace
} // namespace quaro
