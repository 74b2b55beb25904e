/*
 * Checks how .desktop text is parsed into an entry and how its Exec line is split into arguments.
 * The first test reads one text full of special cases and then asks for single values and flags;
 * the second compares whole argument lists, where nullopt means that there is no usable command.
 */
#include "Platform/DesktopEntry.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(DesktopEntry, ReadsItsOwnGroupWithEscapesAndTheLocalisedValueFirst)
{
    // With the C++ escapes undone, Comment ends in a doubled backslash and holds \s and \n, which
    // the parser turns into one backslash, a space and a newline. Blanks around the equals sign
    // are dropped, and the first Name wins over the later copy.
    const auto entry = DesktopEntry::parse("# comment\n"
                                           "[Other Group]\nName=Not this\n"
                                           "[Desktop Entry]\n"
                                           "Name = Quaro Photo\n"
                                           "Name[en]=Quaro Photo (en)\n"
                                           "Comment=two\\slines\\nhere\\\\\n"
                                           "Name=ignored second copy\n"
                                           "DBusActivatable=true\n"
                                           "Hidden=True\n"
                                           "[Desktop Action new]\nExec=other\n");
    ASSERT_TRUE(entry);
    // The expected name depends on the locale of the run: en_GB takes Name[en], de_DE falls back
    // to the plain Name.
    EXPECT_EQ(entry->value("Name"), QLocale().name().startsWith(u"en") ? "Quaro Photo (en)" : "Quaro Photo");
    EXPECT_EQ(entry->value("Comment"), "two lines\nhere\\");
    EXPECT_EQ(entry->value("Exec"), std::nullopt) << "an action's Exec is not the entry's";
    EXPECT_TRUE(entry->flag("DBusActivatable"));
    EXPECT_FALSE(entry->flag("Hidden")) << "only \"true\" is true";
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action x]\nExec=a\n"));
    EXPECT_FALSE(DesktopEntry::read("/nonexistent/entry.desktop"));
}

TEST(DesktopEntry, SplitsExecWithoutAShellAndDropsFieldCodes)
{
    struct Case {
        const char* exec;
        std::optional<QStringList> arguments;
    };
    // A field code is cut out of its word, so --file=%f leaves --file=, while a word that was only
    // a code disappears. A quoted empty argument is kept.
    const Case cases[] = {
        {"quaro-photo %U", QStringList{"quaro-photo"}},
        {"/opt/q/run --new-window %f %i %c %k", QStringList{"/opt/q/run", "--new-window"}},
        {"\"/opt/my app/run\" -x", QStringList{"/opt/my app/run", "-x"}},
        {"run \"a \\\"b\\\" \\$c \\\\d\"", QStringList{"run", "a \"b\" $c \\d"}},
        {"run 100%% --file=%f", QStringList{"run", "100%", "--file="}},
        {"run \"\"", QStringList{"run", ""}},
        {"run   $HOME;rm *", QStringList{"run", "$HOME;rm", "*"}}, // no shell: taken literally
        {"run \"unterminated", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(DesktopEntry::splitExec(QString::fromUtf8(c.exec)), c.arguments);
    }
}
