// Where a screen reader lands when the built application hands the keyboard back, on a desktop of
// the test's own (ReaderDesktop): a shoot opened through Choose Folder… (Space or Return on the
// button, the path typed into Qt's own folder dialog, its completion list up, Return) is heard as
// the tile under the cursor, and the dialog, kept hidden for the next use, tells the reader nothing
// while the folders it has read change; back from the Settings and Keyboard Shortcuts sheets and
// from a filter menu's row the reader lands on the tile again, not on the list alone.

#include "support/ReaderDesktop.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo {
namespace {

using test::waitUntil;

const QString chooserTitle = QStringLiteral("Choose a folder of RAW files to cull");

QStringList writeShoot(const QString& folder)
{
    QStringList names;
    QDir().mkpath(folder);
    for (int n = 1; n <= 4; ++n) {
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(n * 70, 120, 180));
        const QString name = QStringLiteral("IMG_000%1.jpg").arg(n);
        if (picture.save(QDir(folder).filePath(name)))
            names << name;
    }
    return names;
}

struct ChooseCase {
    const char* name;
    const char* key; // on Choose Folder…
    bool windowManager;
};

void PrintTo(const ChooseCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenReaderChooseFolder : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ScreenReaderChooseFolder, OpensTheShootOnTheTileAndTheHiddenDialogStaysSilent)
{
    const ChooseCase& c = GetParam();
    test::ReaderDesktop desktop;
    if (const auto missing = desktop.start(c.windowManager))
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir home;
    QTemporaryDir cards;
    ASSERT_TRUE(home.isValid() && cards.isValid());
    const QString shoot = cards.filePath(QStringLiteral("shoot-a"));
    const QStringList names = writeShoot(shoot);
    ASSERT_EQ(names.size(), 4);
    ASSERT_TRUE(QDir().mkpath(cards.filePath(QStringLiteral("shoot-b"))));
    // The chooser starts in the pictures folder (no folder was opened before), beside what the home
    // folder holds.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Pictures"))));
    // Listening as Orca does, for every object and window event, each told with its window.
    ASSERT_TRUE(
        desktop.startListener({QStringLiteral("--also"), QStringLiteral("object:"), QStringLiteral("--also"),
                               QStringLiteral("window:"), QStringLiteral("--window")}))
        << "the listener did not start";
    test::ReaderListener& listener = desktop.listener();
    test::TestDisplay& display = desktop.display();

    test::StartedProcess app;
    const QByteArray window = desktop.launchApp(app.process, home.path());
    ASSERT_FALSE(window.isEmpty()) << "no window";
    const auto isTile = [&](const test::Heard& event) {
        return event.type == u"focus:" && names.contains(event.name);
    };

    // The open screen's button holds the keyboard; the key opens the chooser on its name field.
    qsizetype mark = listener.events().size();
    display.type(window, {QString::fromLatin1(c.key)});
    ASSERT_TRUE(listener.waitFor(mark,
                                 [](const test::Heard& event) {
                                     return event.type == u"focus:" && event.role == u"text" &&
                                            event.name == u"Directory:";
                                 }))
        << "the chooser did not come up on its name field; heard:" << listener.heardSince(mark);
    // Typed where the keyboard is, in the chooser, as a photographer types: the completion list
    // comes up, and Return chooses while it is up.
    display.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QDir(cards.path()).filePath(QStringLiteral("shoot-"))});
    ASSERT_TRUE(waitUntil([&] { return !display.popupsOf(app.process).isEmpty(); }, 30'000))
        << "the name field offered no completions";
    display.xdotool({QStringLiteral("type"), QStringLiteral("a")});
    mark = listener.events().size();
    display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const std::optional<test::Heard> landed = listener.waitFor(mark, isTile, 60'000);
    ASSERT_TRUE(landed) << "no tile was focused after the chooser closed; heard:"
                        << listener.heardSince(mark);

    // The tile is where the keyboard is: a move, typed with no help to the window, is heard.
    mark = listener.events().size();
    display.xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    const std::optional<test::Heard> moved = listener.waitFor(
        mark, [&](const test::Heard& event) { return isTile(event) && event.name != landed->name; });
    ASSERT_TRUE(moved) << "a move after the chooser was not heard; heard:" << listener.heardSince(mark);
    EXPECT_EQ(names.indexOf(moved->name), names.indexOf(landed->name) + 1);

    // The folders the hidden dialog has read keep changing (as /tmp does on a busy machine), the
    // one it started in and the one around it: it tells the reader nothing of them.
    mark = listener.events().size();
    for (int n = 0; n < 30; ++n) {
        for (const QString& folder : {home.path(), home.filePath(QStringLiteral("Pictures")), cards.path()}) {
            QFile made(QDir(folder).filePath(QStringLiteral("download-%1.part").arg(n)));
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
            made.close();
            if (n > 0)
                QFile::remove(QDir(folder).filePath(QStringLiteral("download-%1.part").arg(n - 1)));
        }
        QThread::msleep(60);
    }
    QThread::msleep(1000); // listening a while longer: silence is the answer looked for
    const QList<test::Heard> heard = listener.events();
    const qsizetype fromChooser =
        std::count_if(heard.cbegin() + mark, heard.cend(),
                      [](const test::Heard& event) { return event.window == chooserTitle; });
    EXPECT_EQ(fromChooser, 0) << "the hidden chooser told the reader of the folders it had read; heard:"
                              << listener.heardSince(mark);
}

INSTANTIATE_TEST_SUITE_P(ScreenReader, ScreenReaderChooseFolder,
                         ::testing::Values(ChooseCase{"SpaceUnderAWindowManager", "space", true},
                                           ChooseCase{"ReturnOnBareX", "Return", false}),
                         [](const ::testing::TestParamInfo<ChooseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ScreenReader, BackFromASheetOrAFilterMenuTheReaderLandsOnTheTile)
{
    test::ReaderDesktop desktop;
    if (const auto missing = desktop.start(true))
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir home;
    QTemporaryDir shoot;
    ASSERT_TRUE(home.isValid() && shoot.isValid());
    const QStringList names = writeShoot(shoot.path());
    ASSERT_EQ(names.size(), 4);
    ASSERT_TRUE(desktop.startListener()) << "the listener did not start";
    test::ReaderListener& listener = desktop.listener();
    test::TestDisplay& display = desktop.display();

    test::StartedProcess app;
    const QByteArray window = desktop.launchApp(app.process, home.path(), shoot.path());
    ASSERT_FALSE(window.isEmpty()) << "no window";
    const auto isTile = [&](const test::Heard& event) {
        return event.type == u"focus:" && names.contains(event.name);
    };
    qsizetype mark = listener.events().size();
    display.type(window, {});
    const std::optional<test::Heard> first = listener.waitFor(mark, isTile, 120'000);
    ASSERT_TRUE(first) << "no tile was focused; heard:" << listener.heardSince(mark);
    // The list the tile lies in, and the toolbar beside it, have names.
    const QList<test::Heard> heard = listener.events();
    for (qsizetype i = mark; i < heard.size(); ++i) {
        const test::Heard& event = heard[i];
        if (event.type == u"focus:" && event.role == u"list") {
            EXPECT_EQ(event.name, QStringLiteral("Photos"));
        }
    }
    const std::optional<QByteArray> toolbars =
        desktop.act({QStringLiteral("names"), QStringLiteral("tool bar")});
    ASSERT_TRUE(toolbars);
    EXPECT_TRUE(toolbars->split('\n').contains("Culling tools")) << toolbars->toStdString();
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Right")});
    const std::optional<test::Heard> cursor = listener.waitFor(
        mark, [&](const test::Heard& event) { return isTile(event) && event.name != first->name; });
    ASSERT_TRUE(cursor) << "a move was not heard; heard:" << listener.heardSince(mark);

    // Each sheet, opened by its key and closed with Escape, typed where the keyboard is.
    const struct {
        const char* sheet;
        const char* key;
    } sheets[] = {{"Settings", "comma"}, {"Keyboard Shortcuts", "ctrl+slash"}};
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.sheet);
        mark = listener.events().size();
        display.type(window, {QString::fromLatin1(sheet.key)});
        ASSERT_TRUE(listener.waitFor(mark,
                                     [&](const test::Heard& event) {
                                         return event.type == u"focus:" && !names.contains(event.name) &&
                                                event.role != u"list";
                                     }))
            << "the sheet took no focus; heard:" << listener.heardSince(mark);
        mark = listener.events().size();
        display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(listener.waitFor(
            mark, [&](const test::Heard& event) { return isTile(event) && event.name == cursor->name; }))
            << "back from the sheet the reader did not land on " << cursor->name.toStdString()
            << "; heard:" << listener.heardSince(mark);
    }

    // A filter menu opened and a row chosen through their accessible actions, as a reader's user
    // does; the cursor's photo stays shown.
    mark = listener.events().size();
    ASSERT_TRUE(
        desktop.act({QStringLiteral("press"), QStringLiteral("Stars"), QStringLiteral("push button")}))
        << "no Stars button to press";
    ASSERT_TRUE(waitUntil([&] { return !display.popupsOf(app.process).isEmpty(); }, 30'000))
        << "the Stars menu did not open";
    ASSERT_TRUE(
        desktop.act({QStringLiteral("press"), QStringLiteral("Unrated"), QStringLiteral("menu item")}))
        << "no Unrated row to choose";
    EXPECT_TRUE(listener.waitFor(
        mark, [&](const test::Heard& event) { return isTile(event) && event.name == cursor->name; }))
        << "back from the filter menu the reader did not land on " << cursor->name.toStdString()
        << "; heard:" << listener.heardSince(mark);
}

} // namespace
} // namespace tarvo
