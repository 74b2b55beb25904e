// What a screen reader is handed to speak, read as Orca reads it. For a change of an element's
// name or description Orca speaks the text the event itself carries (and, handed anything else,
// says nothing); for a focus event it reads the focused element. So each decision and each step is
// checked by the text its event carries: in the grid the decided tile's new state, with
// auto-advance on before the next tile takes the focus; in the loupe the new photo's name and its
// state with its place; in compare the pane's photo and its state, told on the photo's grid tile
// too. What is carried is checked against the catalogue as it is then. Entering the loupe tells
// the reader of its photo, not of each control the loupe builds.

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
using test::Heard;
using test::waitUntil;

bool isType(const Heard& event, const char* type)
{
    return event.type == QLatin1String(type);
}

bool isDescriptionChange(const Heard& event)
{
    return isType(event, "object:property-change:accessible-description");
}

bool isNameChange(const Heard& event)
{
    return isType(event, "object:property-change:accessible-name");
}

class ScreenReaderSpeech : public ::testing::Test {
protected:
    static constexpr int photoCount = 6;

    // The application on the shoot, analysed, its window holding the keyboard and the reader on
    // the tile under the cursor.
    void SetUp() override
    {
        if (const auto missing = start())
            GTEST_SKIP() << missing->toStdString();
        ASSERT_FALSE(window.isEmpty()) << "no window";
        ASSERT_TRUE(settled()) << "the shoot was not analysed";
        const std::optional<Heard> landed = tileFocus(type({}));
        ASSERT_TRUE(landed) << "no tile was focused";
        cursor = landed->name;
    }

    // The desktop, the shoot and the application on it; why not, when it cannot be had.
    std::optional<QString> start()
    {
        if (auto missing = desktop.start())
            return missing;
        if (!home.isValid() || !shoot.isValid())
            return QStringLiteral("no temporary folders");
        for (int n = 0; n < photoCount; ++n) {
            names << QStringLiteral("IMG_%1.jpg").arg(n + 1, 4, 10, QLatin1Char('0'));
            QImage picture(600, 400, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(n * 50, 120, 180));
            if (!picture.save(QDir(shoot.path()).filePath(names.last())))
                return QStringLiteral("the shoot could not be written");
        }
        // Every event a reader registers for, so that what a change sends can be counted too.
        if (!desktop.startListener({QStringLiteral("--all")}))
            return QStringLiteral("the listener did not start");
        if (!desktop.display().launch(app.process, QStringLiteral(TARVO_EXECUTABLE),
                                      desktop.appEnvironment(home.path(), shoot.path())))
            return QStringLiteral("the application did not start");
        window = desktop.display().windowOf(app.process);
        catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
        return std::nullopt;
    }

    test::ReaderListener& listener() { return desktop.listener(); }

    // Once every photo is analysed and the window has told the reader of it (a photo's sharpness
    // is part of its spoken state): nothing heard for a while.
    bool settled()
    {
        const bool analysed = waitUntil(
            [&] {
                return catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets WHERE status = 'ready' AND "
                                                  "focus_score IS NOT NULL;")
                           .value_or(0) == photoCount;
            },
            120'000);
        if (!analysed)
            return false;
        for (int round = 0; round < 40; ++round)
            if (!listener().waitFor(
                    listener().events().size(), [](const Heard&) { return true; }, 1500))
                return true;
        return false;
    }

    // Types `keys` into the window; the index of the first event they may have sent.
    qsizetype type(const QStringList& keys)
    {
        const qsizetype mark = listener().events().size();
        desktop.display().type(window, keys);
        return mark;
    }

    std::optional<Heard> waitFor(qsizetype from, const std::function<bool(const Heard&)>& matches)
    {
        return listener().waitFor(from, matches);
    }

    // The index of the first event from `from` on that `matches`, once it came; -1 when none did.
    qsizetype indexOf(qsizetype from, const std::function<bool(const Heard&)>& matches)
    {
        if (!waitFor(from, matches))
            return -1;
        const QList<Heard>& heard = listener().events();
        for (qsizetype i = from; i < heard.size(); ++i)
            if (matches(heard[i]))
                return i;
        return -1;
    }

    // The focus landing on a grid tile other than `besides`, from `from` on.
    std::optional<Heard> tileFocus(qsizetype from, const QString& besides = {})
    {
        return waitFor(from, [&](const Heard& event) {
            return isType(event, "focus:") && names.contains(event.name) && event.name != besides;
        });
    }

    // Whether the catalogue comes to hold `column` = `value` for the photo `name`.
    bool catalogueHolds(const QString& name, const char* condition)
    {
        const QByteArray sql = QByteArrayLiteral("SELECT COUNT(*) FROM assets WHERE filename = '") +
                               name.toUtf8() + QByteArrayLiteral("' AND ") + condition + ';';
        return waitUntil([&] { return catalogueNumber(catalogue, sql).value_or(0) == 1; }, 30'000);
    }

    QString place(const QString& name) const
    {
        return QStringLiteral("%1 of %2").arg(names.indexOf(name) + 1).arg(photoCount);
    }

    test::ReaderDesktop desktop; // bare: the keyboard goes where xdotool puts it
    QTemporaryDir home;
    QTemporaryDir shoot;
    QStringList names;
    test::StartedProcess app;
    QByteArray window;
    QString catalogue;
    QString cursor; // the tile or photo the reader is on
};

TEST_F(ScreenReaderSpeech, EachDecisionInTheGridCarriesTheDecidedPhotosNewState)
{
    const struct {
        const char* key;
        const char* spoken;
        const char* stored;
    } decisions[] = {
        {"5", "5 stars", "rating = 5"}, {"p", "pick", "pick = 1"}, {"6", "red label", "label IS NOT NULL"}};
    for (const bool advancing : {true, false}) {
        if (!advancing)
            type({QStringLiteral("a")}); // auto-advance, on at first, off
        for (const auto& decision : decisions) {
            SCOPED_TRACE(std::string(decision.key) + (advancing ? " advancing" : " staying"));
            const qsizetype mark = type({QString::fromLatin1(decision.key)});
            // The decided tile's description change carries its new state, as the tile has it.
            const qsizetype told = indexOf(mark, [&](const Heard& event) {
                return isDescriptionChange(event) && event.name == cursor &&
                       event.text.contains(QString::fromLatin1(decision.spoken));
            });
            ASSERT_GE(told, 0) << "no new state of " << cursor.toStdString() << " was carried";
            EXPECT_TRUE(catalogueHolds(cursor, decision.stored))
                << listener().events()[told].text.toStdString();
            if (!advancing)
                continue;
            // Then the next tile takes the focus, after the decided one was told.
            const qsizetype next = indexOf(mark, [&](const Heard& event) {
                return isType(event, "focus:") && names.contains(event.name) && event.name != cursor;
            });
            ASSERT_GT(next, told) << "the next tile was not focused after the decision was told";
            const QString moved = listener().events()[next].name;
            EXPECT_EQ(names.indexOf(moved), names.indexOf(cursor) + 1);
            cursor = moved;
        }
    }

    // Undo and redo of the last decision, on the tile that stays under the cursor.
    for (const auto& [keys, labelled] : {std::pair{QStringList{QStringLiteral("ctrl+z")}, false},
                                         std::pair{QStringList{QStringLiteral("ctrl+shift+z")}, true}}) {
        SCOPED_TRACE(keys.join(u' ').toStdString());
        const qsizetype mark = type(keys);
        const std::optional<Heard> said = waitFor(mark, [&](const Heard& event) {
            return isDescriptionChange(event) && event.name == cursor &&
                   event.text.contains(QStringLiteral("red label")) == labelled;
        });
        ASSERT_TRUE(said) << "the undone or redone state was not carried";
        EXPECT_TRUE(said->text.startsWith(QStringLiteral("5 stars, pick"))) << said->text.toStdString();
        EXPECT_TRUE(catalogueHolds(cursor, labelled ? "label IS NOT NULL" : "label IS NULL"));
    }
}

TEST_F(ScreenReaderSpeech, TheLoupeCarriesEachStepAndDecisionAndCompareTheRating)
{
    // Entering the loupe: its photo takes the focus, and the controls the loupe builds are not
    // told one by one before it (a busy reader would still be reading them out of date).
    qsizetype mark = type({QStringLiteral("Return")});
    const qsizetype focused = indexOf(mark, [&](const Heard& event) {
        return isType(event, "focus:") && event.role == u"image" && event.name == cursor;
    });
    ASSERT_GE(focused, 0) << "the loupe's photo was not focused";
    EXPECT_TRUE(listener().events()[focused].description.endsWith(place(cursor)));
    QStringList told;
    for (qsizetype i = mark; i < focused; ++i)
        if (const Heard& event = listener().events()[i];
            !isType(event, "object:state-changed:showing") && !isType(event, "object:state-changed:focused"))
            told << event.type + u' ' + event.name;
    EXPECT_EQ(told, QStringList()) << "told before the photo's focus";
    EXPECT_LE(focused - mark, 8) << "events before the photo's focus";

    // A step: the name change carries the new photo's name, the description change its state and
    // place.
    for (const QString& key : {QStringLiteral("Right"), QStringLiteral("Left")}) {
        SCOPED_TRACE(key.toStdString());
        const QString to = names.value(names.indexOf(cursor) + (key == u"Right" ? 1 : -1));
        mark = type({key});
        const qsizetype named = indexOf(mark, [&](const Heard& event) {
            return isNameChange(event) && event.role == u"image" && event.text == to;
        });
        const qsizetype placed = indexOf(mark, [&](const Heard& event) {
            return isDescriptionChange(event) && event.role == u"image" && event.text.endsWith(place(to));
        });
        EXPECT_GE(named, 0) << "the new photo's name was not carried";
        EXPECT_GT(placed, named) << "its state and place were not carried after its name";
        cursor = to;
    }

    // A decision that moves the loupe on carries the decided photo's new state, then the next
    // photo; one that does not, the photo's new state with its place.
    mark = type({QStringLiteral("4")});
    const qsizetype decided = indexOf(mark, [&](const Heard& event) {
        return isDescriptionChange(event) && event.role == u"image" && event.text.startsWith(u"4 stars");
    });
    ASSERT_GE(decided, 0) << "the decision in the loupe was not carried";
    EXPECT_FALSE(listener().events()[decided].text.contains(u" of "))
        << "the decided photo is told without a place";
    EXPECT_TRUE(catalogueHolds(cursor, "rating = 4"));
    const QString next = names.value(names.indexOf(cursor) + 1);
    EXPECT_GT(indexOf(mark, [&](const Heard& event) { return isNameChange(event) && event.text == next; }),
              decided);
    cursor = next;
    type({QStringLiteral("a")});
    mark = type({QStringLiteral("2")});
    EXPECT_TRUE(waitFor(mark, [&](const Heard& event) {
        return isDescriptionChange(event) && event.role == u"image" && event.text.startsWith(u"2 stars") &&
               event.text.endsWith(place(cursor));
    })) << "the decision in place was not carried";
    EXPECT_TRUE(catalogueHolds(cursor, "rating = 2"));

    // Compare the photo with the next one: a rating carries the active pane's photo and its new
    // state, and is told on the photo's grid tile too, so that the reader meets the tile as it is.
    ASSERT_TRUE(tileFocus(type({QStringLiteral("Escape")}))) << "not back in the grid";
    type({QStringLiteral("shift+Right")});
    mark = type({QStringLiteral("c")});
    const std::optional<Heard> pane = waitFor(mark, [&](const Heard& event) {
        return isType(event, "focus:") && event.name == u"Active compare pane";
    });
    ASSERT_TRUE(pane) << "no compare pane was focused";
    const QString compared = pane->description.section(u',', 0, 0);
    ASSERT_TRUE(names.contains(compared)) << pane->description.toStdString();
    mark = type({QStringLiteral("3")});
    const std::optional<Heard> rated = waitFor(mark, [&](const Heard& event) {
        return isDescriptionChange(event) && event.name == u"Active compare pane";
    });
    ASSERT_TRUE(rated) << "the rating in compare was not carried";
    EXPECT_TRUE(rated->text.startsWith(compared + QStringLiteral(", 3 stars"))) << rated->text.toStdString();
    EXPECT_TRUE(catalogueHolds(compared, "rating = 3"));
    EXPECT_TRUE(waitFor(mark, [&](const Heard& event) {
        return isDescriptionChange(event) && event.role == u"push button" && event.name == compared &&
               event.text.startsWith(u"3 stars");
    })) << "the grid tile was not told of the rating in compare";
}

} // namespace
} // namespace tarvo
