// The built application as a screen reader meets it on Linux: on an X display of the test's own,
// with a session bus of its own, the desktop's accessibility bus started on it by the AT-SPI bus
// launcher, and a listener (tests/App/atspi_events.py, pyatspi) that hears the events a reader
// acts on. Culling keys typed into the window are heard as the tile they land on and the new state
// of the photo they decide; the toolbar's controls, whose names a decision does not change, tell
// the reader nothing.

#include "support/CatalogueReads.h"
#include "support/ReaderDesktop.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::waitUntil;

TEST(ScreenReader, HearsTheTileUnderTheCursorAndEachDecisionMadeOnIt)
{
    test::ReaderDesktop desktop; // bare: the keyboard goes where xdotool puts it
    if (const auto missing = desktop.start())
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir home;
    QTemporaryDir shoot;
    ASSERT_TRUE(home.isValid() && shoot.isValid());
    const QStringList names{QStringLiteral("IMG_0001.jpg"), QStringLiteral("IMG_0002.jpg"),
                            QStringLiteral("IMG_0003.jpg"), QStringLiteral("IMG_0004.jpg")};
    for (qsizetype n = 0; n < names.size(); ++n) {
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(int(n) * 70, 120, 180));
        ASSERT_TRUE(picture.save(QDir(shoot.path()).filePath(names[n])));
    }
    // The reader's ears, listening before the application starts.
    ASSERT_TRUE(desktop.startListener()) << "the listener did not start";
    test::ReaderListener& listener = desktop.listener();
    test::TestDisplay& display = desktop.display();

    test::StartedProcess app;
    const QByteArray window = desktop.launchApp(app.process, home.path(), shoot.path());
    ASSERT_FALSE(window.isEmpty()) << "no window";
    const QString catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets;").value_or(0) == names.size();
        },
        120'000))
        << "the shoot was not opened";

    const auto isTile = [&](const test::Heard& event) { return names.contains(event.name); };
    // The window takes the keyboard: the reader lands on the tile under the cursor.
    qsizetype mark = listener.events().size();
    display.type(window, {});
    const std::optional<test::Heard> landed = listener.waitFor(
        mark, [&](const test::Heard& event) { return event.type == u"focus:" && isTile(event); });
    ASSERT_TRUE(landed) << "no tile was focused";
    EXPECT_FALSE(landed->description.isEmpty()) << "the tile's state was not told with it";

    // A decision: the decided tile is told with its new state (auto-advance, on by default, then
    // moves the reader on to the next tile).
    const struct {
        const char* key;
        const char* spoken;
    } decisions[] = {{"3", "3 stars"}, {"x", "rejected"}, {"6", "red label"}};
    QString cursor = landed->name;
    for (const auto& decision : decisions) {
        SCOPED_TRACE(decision.key);
        mark = listener.events().size();
        display.type(window, {QString::fromLatin1(decision.key)});
        // (The analysis may tell of the tile meanwhile too: "soft focus" once its sharpness is known.)
        const std::optional<test::Heard> told = listener.waitFor(mark, [&](const test::Heard& event) {
            return event.type == u"object:property-change:accessible-description" && event.name == cursor &&
                   event.description.contains(QString::fromLatin1(decision.spoken));
        });
        EXPECT_TRUE(told) << "the decision was not told on " << cursor.toStdString();
        // Where the cursor is now: the next tile when auto-advance moved it.
        const std::optional<test::Heard> next = listener.waitFor(mark, [&](const test::Heard& event) {
            return event.type == u"focus:" && isTile(event) && event.name != cursor;
        });
        if (next)
            cursor = next->name;
        // The toolbar's filter and sort buttons keep their names through a decision: none is told.
        for (qsizetype i = mark; i < listener.events().size(); ++i) {
            const test::Heard& event = listener.events()[i];
            EXPECT_FALSE(event.type == u"object:property-change:accessible-name" &&
                         event.role == u"push button")
                << "a decision told the reader the name of " << event.name.toStdString();
        }
    }

    // A move: the reader lands on the tile the cursor moves to.
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Left")});
    const std::optional<test::Heard> moved = listener.waitFor(mark, [&](const test::Heard& event) {
        return event.type == u"focus:" && isTile(event) && event.name != cursor;
    });
    ASSERT_TRUE(moved) << "a move was not heard; heard:" << listener.heardSince(mark);
    EXPECT_EQ(names.indexOf(moved->name), names.indexOf(cursor) - 1);
    cursor = moved->name;

    // The loupe: its photo takes the focus, told with its state and its place in the shoot, and a
    // move there tells the new place.
    const auto place = [&](const QString& name) {
        return QStringLiteral("%1 of %2").arg(names.indexOf(name) + 1).arg(names.size());
    };
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Return")});
    const std::optional<test::Heard> photo = listener.waitFor(mark, [&](const test::Heard& event) {
        return event.type == u"focus:" && event.role == u"image" && event.name == cursor;
    });
    ASSERT_TRUE(photo) << "the loupe's photo " << cursor.toStdString()
                       << " was not focused; heard:" << listener.heardSince(mark);
    EXPECT_TRUE(photo->description.endsWith(place(cursor))) << photo->description.toStdString();
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Left")});
    const QString previous = names.value(names.indexOf(cursor) - 1);
    EXPECT_TRUE(listener.waitFor(mark, [&](const test::Heard& event) {
        return event.type == u"object:property-change:accessible-description" && event.role == u"image" &&
               event.description.endsWith(place(previous));
    })) << "the move in the loupe was not heard";
}

} // namespace
} // namespace tarvo
