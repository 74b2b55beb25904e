// Each key a photographer types is acted on once, in the order typed, whether a screen reader
// listens or not: the built application on a desktop of the test's own (display, session bus,
// accessibility bus), rows of 20 presses of one key typed with xdotool 40 ms apart (a held key
// repeats at 25 a second) and 8 ms apart, in the grid, the loupe and compare. What the presses did
// is read back from the catalogue through a connection of the test's own: a decision is its
// photo's rating, flag or label, and where a move left the cursor shows in the photo the decision
// typed after it lands on.
//
// While anything listens on the accessibility bus, the toolkit's bridge holds each press until the
// registry has asked the listeners about it, then delivers it again; a keystroke listener (as Orca
// registers one) answers so late at 8 ms that the bridge gives up after 100 ms and delivers every
// press it holds at once. A press the listener consumes is never delivered again, and never acts.

#include "support/CatalogueReads.h"
#include "support/ReaderDesktop.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::waitUntil;

enum class Reader { none, events, eventsAndKeystrokes };

std::string readerName(const testing::TestParamInfo<Reader>& info)
{
    switch (info.param) {
    case Reader::none:
        return "NoListener";
    case Reader::events:
        return "AnEventListener";
    case Reader::eventsAndKeystrokes:
        return "AnEventAndKeystrokeListener";
    }
    return {};
}

// Enough photos for every row of every view at both speeds to decide photos no row decided
// before; named by their place in the shoot.
constexpr int photoCount = 640;
constexpr int row = 20;

QString photoName(int place)
{
    return QStringLiteral("IMG_%1.png").arg(place, 4, 10, QLatin1Char('0'));
}

// The place in the shoot of the photo named in `column` ("IMG_0042.png" is 42).
QByteArray placeOf(const char* column)
{
    return QByteArray("CAST(substr(") + column + ", 5, 4) AS INTEGER)";
}

struct Photo {
    qint64 rating = 0;
    qint64 pick = 0;
    QString label;
    bool operator==(const Photo&) const = default;
};

// The decisions of every photo from place `from` on, by place; none while the catalogue cannot
// be read.
std::optional<QList<Photo>> decisionsFrom(const QString& catalogue, int from)
{
    const std::optional<QList<QStringList>> rows = test::catalogueRows(
        catalogue, "SELECT rating, pick, COALESCE(label, '') FROM assets WHERE " + placeOf("filename") +
                       " >= " + QByteArray::number(from) + " ORDER BY " + placeOf("filename") + ";");
    if (!rows)
        return std::nullopt;
    QList<Photo> photos;
    for (const QStringList& row : *rows)
        photos.append({row.value(0).toLongLong(), row.value(1).toLongLong(), row.value(2)});
    return photos;
}

// How many photos from place `from` on `carries` holds for, and their places: "20: 100-119".
std::string placesWhere(const QList<Photo>& photos, int from,
                        const std::function<bool(const Photo&)>& carries)
{
    QStringList runs;
    qsizetype count = 0;
    for (int i = 0; i < photos.size(); ++i) {
        if (!carries(photos[i]))
            continue;
        int last = i;
        while (last + 1 < photos.size() && carries(photos[last + 1]))
            ++last;
        runs << (last == i ? QString::number(from + i)
                           : QStringLiteral("%1-%2").arg(from + i).arg(from + last));
        count += last - i + 1;
        i = last;
    }
    const QString places = runs.isEmpty() ? QString() : QString(u' ' + runs.join(u", "));
    return QString(QString::number(count) + u':' + places).toStdString();
}

// What placesWhere says of `count` photos from `first` on.
std::string span(int first, int count)
{
    if (count == 0)
        return "0:";
    return QStringLiteral("%1: %2")
        .arg(count)
        .arg(count == 1 ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(first + count - 1))
        .toStdString();
}

// One row: a key typed 20 times (in compare each press is followed by a step to the next photo,
// since a decision there stays on its photo) and the photos that then carry its decision.
struct Row {
    const char* name;
    QString key;
    std::function<bool(const Photo&)> carries;
};

bool isPlainRating(const Photo& photo, qint64 stars)
{
    return photo.rating == stars && photo.pick == 0;
}

class ShootOnAReaderDesktop : public testing::Test {
protected:
    // Opens a shoot of `photos` photos in the built application, a listener started with
    // `listener` first unless none is given, and brings the keyboard to the first photo.
    void open(int photos, const std::optional<QStringList>& listener)
    {
        if (const auto missing = desktop.start())
            GTEST_SKIP() << missing->toStdString();
        ASSERT_TRUE(home.isValid() && shoot.isValid());
        for (int place = 0; place < photos; ++place) {
            QImage picture(48, 32, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(place * 7 % 360, 120, 180));
            ASSERT_TRUE(picture.save(QDir(shoot.path()).filePath(photoName(place))));
        }
        if (listener) {
            ASSERT_TRUE(desktop.startListener(*listener)) << "the listener did not start";
        }
        app.process.setStandardOutputFile(QProcess::nullDevice());
        app.process.setStandardErrorFile(home.filePath(QStringLiteral("app.log")));
        window = desktop.launchApp(app.process, home.path(), shoot.path(), QProcess::SeparateChannels);
        ASSERT_FALSE(window.isEmpty()) << "no window";
        catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
        ASSERT_TRUE(waitUntil(
            [&] { return catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets;").value_or(0) == photos; },
            180'000))
            << "the shoot was not opened: "
            << catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets;").value_or(-1) << " photos";
        // The keyboard reaches the grid once the shoot is on screen: a step at a time until one
        // lands, then back to the first photo.
        const auto reached = [&](qint64 place) {
            return waitUntil([&] { return cursor().value_or(-1) >= place; }, 5'000);
        };
        for (int attempt = 0; attempt < 24; ++attempt) {
            desktop.display().type(window, {QStringLiteral("Right")});
            if (reached(1))
                break;
        }
        ASSERT_GE(cursor().value_or(-1), 1) << "the keyboard did not reach the grid";
        desktop.display().type(window, {QStringLiteral("Home")});
        ASSERT_TRUE(waitUntil([&] { return cursor() == 0; }, 60'000)) << "Home did not reach the first photo";
    }

    // How often the toolkit's bridge gave up waiting for the registry's answer about a key (and
    // handed back every press it held), as the application's log tells.
    int bridgeGaveUp() const
    {
        QFile log(home.filePath(QStringLiteral("app.log")));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("QSpiApplication::keyEventError")) : 0;
    }

    // The place of the cursor photo as the catalogue keeps it (the folder's resume point).
    std::optional<qint64> cursor()
    {
        return catalogueNumber(catalogue,
                               "SELECT " + placeOf("a.filename") +
                                   " FROM recent_folders r JOIN assets a ON a.id = r.last_asset_id;");
    }

    // `presses` typed `delayMs` apart into the focused window, as xdotool types them.
    void type(const QStringList& presses, int delayMs)
    {
        desktop.display().xdotool(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QString::number(delayMs)} +
            presses);
    }

    // The decisions from `from` on once the keys' work has landed: `done` holds for them, and
    // they and the cursor have not changed for a spell well past the bridge's 100 ms (a press it
    // hands back late lands within it) and the cursor's 400 ms on its way to the catalogue.
    std::optional<QList<Photo>> settled(int from, const std::function<bool(const QList<Photo>&)>& done)
    {
        std::optional<QList<Photo>> last;
        std::optional<qint64> lastCursor;
        QElapsedTimer still;
        const bool came = waitUntil(
            [&] {
                std::optional<QList<Photo>> now = decisionsFrom(catalogue, from);
                const std::optional<qint64> nowCursor = cursor();
                if (!now || !done(*now))
                    return false;
                if (now != last || nowCursor != lastCursor) {
                    last = std::move(now);
                    lastCursor = nowCursor;
                    still.start();
                }
                return still.elapsed() >= 1'000;
            },
            120'000);
        return came ? last : std::nullopt;
    }

    // Types the table's rows one after the other from the photo at place `start` (the cursor, or
    // compare's active pane), every photo from there on undecided: 20 of each decision, 20
    // decisions taken back, then 20 Lefts and 20 Rights, each told by the one decision typed where
    // they land. Checks what each row left in the catalogue once everything has landed; the place of
    // the cursor (compare's active pane) then, or none when the rows did not act exactly as typed.
    std::optional<int> cull(const char* view, int start, int delayMs, bool compare)
    {
        const QString where = QStringLiteral("%1, %2 ms apart, from photo %3");
        SCOPED_TRACE(where.arg(QLatin1String(view)).arg(delayMs).arg(start).toStdString());
        const QString step = QStringLiteral("Right");
        const Row decisions[] = {
            {"3 stars", QStringLiteral("3"), [](const Photo& p) { return isPlainRating(p, 3); }},
            {"picked", QStringLiteral("p"), [](const Photo& p) { return p.pick == 1; }},
            {"rejected", QStringLiteral("x"), [](const Photo& p) { return p.pick == -1; }},
            {"red label", QStringLiteral("6"), [](const Photo& p) { return p.label == u"Red"; }},
        };
        QStringList presses;
        const auto twenty = [&](const QString& key) {
            for (int n = 0; n < row; ++n) {
                presses << key;
                if (compare && key.size() == 1)
                    presses << step;
            }
        };
        for (const Row& decision : decisions)
            twenty(decision.key);
        // Undo: 20 decisions, then 20 Ctrl+Z take them back (and the cursor back to the first of them,
        // outside compare).
        twenty(QStringLiteral("5"));
        for (int n = 0; n < row; ++n)
            presses << QStringLiteral("ctrl+z");
        const int undone = start + 4 * row;
        const int afterUndo = compare ? undone + row : undone;
        // Moves: 20 Lefts, one star where they land, 20 Rights, two stars where those land.
        for (int n = 0; n < row; ++n)
            presses << QStringLiteral("Left");
        presses << QStringLiteral("1");
        const int left = afterUndo - row;
        const int right = compare ? left + row : left + 1 + row;
        for (int n = 0; n < row; ++n)
            presses << step;
        presses << QStringLiteral("2");
        type(presses, delayMs);

        // The last key typed has landed: two stars past the first photo (the first may still carry the
        // last two stars of the rows before).
        const std::optional<QList<Photo>> photos = settled(start, [](const QList<Photo>& now) {
            return std::any_of(now.begin() + std::min<qsizetype>(1, now.size()), now.end(),
                               [](const Photo& p) { return isPlainRating(p, 2); });
        });
        if (!photos) {
            ADD_FAILURE() << "the last key's decision did not reach the catalogue";
            return std::nullopt;
        }
        bool exact = true;
        const auto expect = [&](const char* name, const std::function<bool(const Photo&)>& carries,
                                const std::string& places) {
            const std::string found = placesWhere(*photos, start, carries);
            EXPECT_EQ(found, places) << name;
            exact = exact && found == places;
        };
        for (int n = 0; n < 4; ++n)
            expect(decisions[n].name, decisions[n].carries, span(start + n * row, row));
        expect(
            "5 stars, all undone", [](const Photo& p) { return p.rating == 5; }, span(0, 0));
        expect(
            "1 star, after 20 Lefts", [](const Photo& p) { return p.rating == 1; }, span(left, 1));
        expect(
            "2 stars, after 20 Rights", [](const Photo& p) { return isPlainRating(p, 2); }, span(right, 1));
        if (compare)
            return exact ? std::optional<int>(right) : std::nullopt;
        const std::optional<qint64> end = cursor();
        EXPECT_EQ(end, right + 1) << "the cursor";
        return exact && end == right + 1 ? std::optional<int>(right + 1) : std::nullopt;
    }

    test::ReaderDesktop desktop; // bare: the keyboard goes where xdotool puts it
    QTemporaryDir home;
    QTemporaryDir shoot;
    test::StartedProcess app;
    QByteArray window;
    QString catalogue;
};

class KeysWhileAReaderListens : public ShootOnAReaderDesktop, public testing::WithParamInterface<Reader> {
protected:
    void SetUp() override
    {
        std::optional<QStringList> listener;
        if (GetParam() == Reader::events)
            listener = QStringList{};
        else if (GetParam() == Reader::eventsAndKeystrokes)
            listener = QStringList{QStringLiteral("--keystrokes")};
        open(photoCount, listener);
    }
};

TEST_P(KeysWhileAReaderListens, EachKeyIsActedOnOnceInTheOrderTyped)
{
    std::optional<int> at = 0;
    for (const int delayMs : {40, 8}) {
        at = cull("grid", *at, delayMs, false);
        if (!at)
            return;
    }
    desktop.display().type(window, {QStringLiteral("Return")});
    for (const int delayMs : {40, 8}) {
        at = cull("loupe", *at, delayMs, false);
        if (!at)
            return;
    }
    // Compare the cursor photo with the next one; the keys act on the right pane's photo, the next.
    desktop.display().type(window, {QStringLiteral("c")});
    desktop.display().type(window, {QStringLiteral("Tab")});
    ++*at;
    for (const int delayMs : {40, 8}) {
        at = cull("compare", *at, delayMs, true);
        if (!at)
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, KeysWhileAReaderListens,
                         testing::Values(Reader::none, Reader::events, Reader::eventsAndKeystrokes),
                         readerName);

// A reader that consumes some keys, as Orca does with its own commands and in its learn mode
// ("press any key to hear its function"): those never act, and the keys typed around them each act
// once, in the order typed. Typed 40 ms and 8 ms apart, each speed a test of its own.
class KeysAReaderConsumes : public ShootOnAReaderDesktop, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // A reader that answers about each key at once: one that answers after the bridge's 100 ms
        // has every press handed back, those it consumes too, and the application cannot tell.
        open(64, QStringList{QStringLiteral("--keystrokes"), QStringLiteral("--keys-only"),
                             QStringLiteral("--consume"), QStringLiteral("p,x,Left")});
    }
};

// What placesWhere says of `count` photos `step` apart from `first` on.
std::string everyStep(int first, int count, int step)
{
    QStringList places;
    for (int n = 0; n < count; ++n)
        places << QString::number(first + n * step);
    return QStringLiteral("%1: %2").arg(count).arg(places.join(u", ")).toStdString();
}

TEST_P(KeysAReaderConsumes, NeverActAndTheKeysAroundThemEachActOnceInOrder)
{
    // Each round, from the cursor photo: p (consumed), 2 stars, x (consumed), Right, Left
    // (consumed), 4 stars: two stars on the photo it starts on, four on the one after the next, the
    // cursor three photos on.
    constexpr int rounds = 10;
    const int delayMs = GetParam();
    QStringList presses;
    for (int n = 0; n < rounds; ++n)
        presses << QStringLiteral("p") << QStringLiteral("2") << QStringLiteral("x")
                << QStringLiteral("Right") << QStringLiteral("Left") << QStringLiteral("4");
    const int gaveUpBefore = bridgeGaveUp();
    type(presses, delayMs);
    constexpr int start = 0;
    constexpr int end = start + 3 * rounds;
    const std::optional<QList<Photo>> photos = settled(start, [&](const QList<Photo>& now) {
        return now.size() >= end - start && now[end - start - 1].rating == 4;
    });
    if (const int gaveUp = bridgeGaveUp() - gaveUpBefore) {
        // What it then hands back, those presses the reader consumes too, comes as any other
        // press: the application cannot tell them apart.
        GTEST_SKIP() << "the reader did not answer within the bridge's 100 ms " << gaveUp
                     << " times: the bridge handed back every press it held, those the reader consumes too";
    }
    if (!photos) {
        const QList<Photo> now = decisionsFrom(catalogue, start).value_or(QList<Photo>{});
        FAIL() << "the last key's decision did not reach the catalogue: 2 stars on "
               << placesWhere(now, start, [](const Photo& p) { return p.rating == 2; }) << ", 4 stars on "
               << placesWhere(now, start, [](const Photo& p) { return p.rating == 4; }) << ", flagged "
               << placesWhere(now, start, [](const Photo& p) { return p.pick != 0; });
    }
    EXPECT_EQ(placesWhere(*photos, start, [](const Photo& p) { return p.pick != 0; }), span(0, 0))
        << "a consumed p or x was acted on";
    EXPECT_EQ(placesWhere(*photos, start, [](const Photo& p) { return isPlainRating(p, 2); }),
              everyStep(start, rounds, 3));
    EXPECT_EQ(placesWhere(*photos, start, [](const Photo& p) { return isPlainRating(p, 4); }),
              everyStep(start + 2, rounds, 3))
        << "a consumed Left moved the cursor";
    EXPECT_EQ(cursor(), end) << "the cursor";
}

INSTANTIATE_TEST_SUITE_P(Typed, KeysAReaderConsumes, testing::Values(40, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Apart" + std::to_string(info.param) + "ms";
                         });

} // namespace
} // namespace tarvo
