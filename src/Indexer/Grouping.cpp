/*
 * Puts photos into one time order and cuts it into runs: bursts, where each frame must be close to
 * its predecessor in both time and hash, and scenes, where only the pause counts. Both groupings
 * share the same stable sort and compare neighbours rather than the first member, so a run may
 * grow far longer than one gap. A separate parser turns date text into milliseconds, while the
 * grouping functions take capture times in seconds.
 */
#include "Indexer/Grouping.h"

#include "Analysis/Phash.h"
#include "Model/NaturalKey.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace tarvo {

GroupingFrame::GroupingFrame(QString id, QString filename, std::optional<double> captureTime,
                             std::optional<QString> phash, std::optional<double> focusScore,
                             std::optional<double> regionScore)
    : id(std::move(id)), filename(std::move(filename)), captureTime(captureTime), phash(std::move(phash)),
      focusScore(focusScore), regionScore(regionScore)
{
}

GroupingFrame::GroupingFrame(const Asset& asset)
    : GroupingFrame(asset.id, asset.filename, asset.captureTime, asset.phash, asset.focusScore,
                    asset.regionScore)
{
}

size_t qHash(const BurstGroup& group, size_t seed) noexcept
{
    // An absent keeper hashes as an empty string, so the flag is mixed in to keep it apart from a
    // keeper that is present but empty.
    return qHashMulti(seed, group.id, group.assetIDs, group.keeperID.value_or(QString()),
                      group.keeperID.has_value());
}

size_t qHash(const Scene& scene, size_t seed) noexcept
{
    // Zero stands in for an absent time but is also a real one (the start of 1970); the flags tell
    // the two apart.
    return qHashMulti(seed, scene.id, scene.assetIDs, scene.start.value_or(0), scene.start.has_value(),
                      scene.end.value_or(0), scene.end.has_value());
}

namespace Grouping {

namespace {

// Indices of `count` items sorted stably: dated before undated, earlier first, and equal
// capture times (both absent included) by the natural order of the names.
template <class TimeOf, class NameOf>
std::vector<qsizetype> chronologicalOrder(qsizetype count, TimeOf timeOf, NameOf nameOf)
{
    // One key per item is built before sorting, so the many comparisons of the sort do not build
    // them again.
    std::vector<Scanner::NaturalKey> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        keys.emplace_back(nameOf(i));
    std::vector<qsizetype> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), qsizetype{0});
    // Items equal in both time and name keep their input order, which makes the result repeatable
    // for the same list.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const std::optional<double> ta = timeOf(a), tb = timeOf(b);
        // Two absent times compare equal here, so undated items fall through to the name order,
        // and the dereference further down is reached only when both are present.
        if (ta == tb)
            return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
        if (ta.has_value() != tb.has_value())
            return ta.has_value();
        return *ta < *tb;
    });
    return order;
}

double keeperScore(const GroupingFrame& frame)
{
    // The region score wins whenever it is finite; a missing or non-finite one falls back to the
    // focus score. With neither, minus infinity lets any scored frame win.
    if (frame.regionScore && std::isfinite(*frame.regionScore))
        return *frame.regionScore;
    if (frame.focusScore && std::isfinite(*frame.focusScore))
        return *frame.focusScore;
    return -std::numeric_limits<double>::infinity();
}

// The run must not be empty, since its first frame supplies both the group's identifier and the
// initial keeper.
BurstGroup closeRun(const std::vector<const GroupingFrame*>& run)
{
    BurstGroup group;
    group.id = QStringLiteral("g_") + run.front()->id;
    const GroupingFrame* keeper = run.front();
    double best = keeperScore(*keeper);
    for (const GroupingFrame* member : run) {
        group.assetIDs.append(member->id);
        // Strictly greater, so a tie stays with the earlier frame: scores 10, 14, 14 keep the
        // second. In a run without scores the first frame remains the keeper.
        if (const double score = keeperScore(*member); score > best) {
            best = score;
            keeper = member;
        }
    }
    group.keeperID = keeper->id;
    return group;
}

// Expects `previous` to come before `frame` in chronological order, so that the time difference is
// not negative. A frame lacking a time or a hash can neither continue a run nor be continued, and
// so ends up in a group of its own.
bool continuesRun(const GroupingFrame& previous, const GroupingFrame& frame, double gapSeconds,
                  int hammingThresh)
{
    if (!previous.captureTime || !frame.captureTime)
        return false;
    // A pause equal to the gap still continues: with 2.5 seconds, 10.0 and 12.5 stay together
    // while 10.0 and 12.6 split.
    if ((*frame.captureTime - *previous.captureTime) * 1000 > gapSeconds * 1000)
        return false;
    if (!previous.phash || !frame.phash)
        return false;
    return Phash::hamming(*previous.phash, *frame.phash) <= hammingThresh;
}

// Trying one text: the ISO 8601 internet form (zone required, optional fraction), then the
// plain patterns read in the machine's time zone.
std::optional<double> isoMs(const QString& text)
{
    // Groups 1 to 6 are date and time, 7 the fraction without its dot, 8 the zone, whose colon may
    // be missing.
    static const QRegularExpression internet(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:?\d{2})$)"));
    // The time is optional only as a whole, so "2024-05-17 10:20" without seconds is refused.
    static const QRegularExpression local(
        QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{1,2}):(\d{1,2}))?$)"));
    auto field = [](const QRegularExpressionMatch& m, int i) { return m.captured(i).toInt(); };

    if (const auto m = internet.match(text); m.hasMatch()) {
        const QDate date(field(m, 1), field(m, 2), field(m, 3));
        const QTime time(field(m, 4), field(m, 5), field(m, 6));
        // The pattern checks only the shape; this turns away values such as 30 February or
        // 10:61:00.
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        const QString zone = m.captured(8);
        int offsetSeconds = 0;
        if (zone != u"Z") {
            // "-05:30" becomes "0530", then 5 hours and 30 minutes, giving an offset of -19800
            // seconds.
            const QString digits = QString(zone.mid(1)).remove(u':');
            const int hours = digits.left(2).toInt(), minutes = digits.mid(2, 2).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        }
        const QDateTime instant(date, time, QTimeZone(offsetSeconds));
        double ms = static_cast<double>(instant.toMSecsSinceEpoch());
        // The fraction is added as a double, so digits finer than a millisecond survive: ".1234"
        // adds 123.4.
        if (const QString fraction = m.captured(7); !fraction.isEmpty())
            ms += QString(u"0." + fraction).toDouble() * 1000;
        return ms;
    }
    if (const auto m = local.match(text); m.hasMatch()) {
        // "yyyy-MM-dd'T'HH:mm:ss" and "yyyy-MM-dd HH:mm:ss" need the time; "yyyy-MM-dd" has none.
        const bool hasTime = m.capturedLength(4) > 0;
        const QDate date(field(m, 1), field(m, 2), field(m, 3));
        const QTime time = hasTime ? QTime(field(m, 4), field(m, 5), field(m, 6)) : QTime(0, 0);
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        // Without a zone in the text, the result depends on the machine's setting: the same text
        // gives different instants on machines in different zones.
        return static_cast<double>(QDateTime(date, time, QTimeZone::systemTimeZone()).toMSecsSinceEpoch());
    }
    return std::nullopt;
}

// "2024:05:17 10:20:30" becomes "2024-05-17 10:20:30": characters 1-4, 6-7 and 9-10 (user-
// perceived characters) numeric and 5 and 8 colons. Anything else comes back unchanged.
QString normalizeExifDate(const QString& text)
{
    // Walking by grapheme keeps a character made of several UTF-16 units as one position; start
    // and length are stored because positions and string indices may then differ.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::vector<std::pair<qsizetype, qsizetype>> characters; // start, length of the first ten
    for (qsizetype start = 0; characters.size() < 10;) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        characters.emplace_back(start, end - start);
        start = end;
    }
    if (characters.size() < 10)
        return text;
    for (std::size_t i = 0; i < 10; ++i) {
        const auto [start, length] = characters[i];
        const char32_t first = QStringView(text).mid(start, length).toUcs4().value(0);
        // Indices 4 and 7 are the fifth and eighth characters. The length test refuses a colon
        // carrying a combining mark. Non-ASCII digits pass here, but the patterns in isoMs then
        // refuse them.
        const bool ok = (i == 4 || i == 7) ? (length == 1 && text[start] == u':') : QChar::isNumber(first);
        if (!ok)
            return text;
    }
    // Each colon is replaced by one unit, so the recorded offsets stay valid; colons in the time
    // part are left alone.
    QString rewritten = text;
    rewritten[characters[4].first] = u'-';
    rewritten[characters[7].first] = u'-';
    return rewritten;
}

} // namespace

QList<BurstGroup> groupBursts(const QList<GroupingFrame>& frames, double gapSeconds, int hammingThresh)
{
    const auto order = chronologicalOrder(
        frames.size(), [&](qsizetype i) { return frames[i].captureTime; },
        [&](qsizetype i) { return QStringView(frames[i].filename); });
    QList<BurstGroup> groups;
    // Points into `frames`, which stays unchanged for the whole call.
    std::vector<const GroupingFrame*> run;
    for (const qsizetype index : order) {
        const GroupingFrame& frame = frames[index];
        // Compared with the last frame of the run, not its first: with a 2.5 second gap, similar
        // frames at 0, 2 and 4 seconds form one burst.
        if (!run.empty() && !continuesRun(*run.back(), frame, gapSeconds, hammingThresh)) {
            groups.append(closeRun(run));
            run.clear();
        }
        run.push_back(&frame);
    }
    // The last run has no following frame to close it; for an empty input there is none.
    if (!run.empty())
        groups.append(closeRun(run));
    return groups;
}

QList<BurstGroup> groupBursts(const QList<Asset>& assets, double gapSeconds, int hammingThresh)
{
    QList<GroupingFrame> frames;
    frames.reserve(assets.size());
    for (const Asset& asset : assets)
        frames.append(GroupingFrame(asset));
    return groupBursts(frames, gapSeconds, hammingThresh);
}

QList<Scene> groupScenes(const QList<Asset>& assets, int gapMinutes)
{
    // Undated photos sort after the dated ones, so one chronological order covers both parts.
    const auto order = chronologicalOrder(
        assets.size(), [&](qsizetype i) { return assets[i].captureTime; },
        [&](qsizetype i) { return QStringView(assets[i].filename); });
    QList<Scene> scenes;
    Scene current;
    double previousMs = 0;
    auto close = [&] {
        if (current.assetIDs.isEmpty())
            return;
        scenes.append(std::move(current));
        // A moved-from scene may still hold its old start and end, so a fresh one replaces it.
        current = Scene();
    };
    Scene undated{QStringLiteral("sc_undated"), {}, std::nullopt, std::nullopt};
    const double gapMs = static_cast<double>(gapMinutes) * 60000;
    for (const qsizetype index : order) {
        const Asset& asset = assets[index];
        if (!asset.captureTime) {
            undated.assetIDs.append(asset.id);
            continue;
        }
        const double ms = *asset.captureTime * 1000;
        // The pause is measured from the previous photo and must exceed the gap: with 10 minutes,
        // exactly 600000 ms stays in the scene.
        if (!current.assetIDs.isEmpty() && ms - previousMs > gapMs)
            close();
        // An empty list marks a new scene, whether this is the first dated photo or close() has
        // just run.
        if (current.assetIDs.isEmpty()) {
            current.id = QStringLiteral("sc_") + asset.id;
            current.start = asset.captureTime;
        }
        current.assetIDs.append(asset.id);
        current.end = asset.captureTime;
        previousMs = ms;
    }
    // Closes the last dated scene before the undated one is appended, which keeps that one at the
    // end; does nothing when no photo had a time.
    close();
    if (!undated.assetIDs.isEmpty())
        scenes.append(std::move(undated));
    return scenes;
}

std::optional<double> parseCaptureMs(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (const auto ms = isoMs(trimmed))
        return ms;
    const QString rewritten = normalizeExifDate(trimmed);
    // An unchanged text has already failed above, so a second attempt could not succeed.
    if (rewritten == trimmed)
        return std::nullopt;
    // "2024:05:17 10:20:30" arrives here with dashes and matches the local pattern; with a "T" and
    // a zone it would match the internet one.
    return isoMs(rewritten);
}

} // namespace Grouping

} // namespace tarvo
