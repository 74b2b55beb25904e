// The hand-off of photos to the studio application as the user meets it: finding the studio,
// one request per hand-off, the launch queue that folds a burst into two launches, and the
// feedback that follows. The studio is a desktop entry in the test's own XDG tree; launches go
// to a launcher whose completions the test releases.

#include "StudioHandoffFixture.h"

#include "State/StudioLocator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarvo {
namespace {

using Action = StudioLaunchAction;
using Protocol = StudioHandoffProtocol;

// Takes the generation before the count, the reverse of the order in which the launch itself holds
// them.
PendingStudioHandoffLaunch launchOf(std::uint64_t generation, int count = 1,
                                    Protocol protocol = Protocol::inboxV2)
{
    return {QStringLiteral("/apps/com.quaro.photo.desktop"), count, generation, protocol};
}

TEST(StudioLaunchReducer, RunsOneLaunchAtATimeAndReportsOnlyTheNewest)
{
    StudioLaunchReducer queue;
    // Generations count up from 1. Each launch carries the generation of its hand-off, which is
    // how a completion is matched to the launch in flight.
    EXPECT_EQ(queue.beginGeneration(), 1u);
    EXPECT_EQ(queue.enqueue(launchOf(1, 4)), Action::open(launchOf(1, 4)));
    // An unknown generation leaves the queue untouched: launch 1 is still in flight, and the next
    // completion reports it.
    EXPECT_EQ(queue.complete(7, true), Action::nothing()) << "not the launch in flight";
    // The report carries the photo count, whether the launch succeeded and whether to wake the
    // inbox.
    EXPECT_EQ(queue.complete(1, true), Action::report(4, true, true));
    EXPECT_EQ(queue, (StudioLaunchReducer{1, std::nullopt, std::nullopt}));

    // A burst: the second waits and the third replaces it; only the third is launched and reported.
    for (std::uint64_t g = 2; g <= 4; ++g)
        queue.beginGeneration();
    // All three generations have begun by now, so 4 is the newest and launch 2 is out of date
    // before it completes.
    EXPECT_EQ(queue.enqueue(launchOf(2)), Action::open(launchOf(2)));
    EXPECT_EQ(queue.enqueue(launchOf(3)), Action::nothing());
    EXPECT_EQ(queue.enqueue(launchOf(4, 3, Protocol::legacy)), Action::nothing());
    EXPECT_EQ(queue.pending, launchOf(4, 3, Protocol::legacy));
    // A completion opens the waiting launch whether or not the finished one succeeded. The failure
    // of launch 2 goes unreported because a newer hand-off is waiting.
    EXPECT_EQ(queue.complete(2, false), Action::open(launchOf(4, 3, Protocol::legacy)));
    EXPECT_EQ(queue.complete(4, true), Action::report(3, true, false)) << "legacy is never woken";

    // A failed launch is reported without a wake.
    queue.beginGeneration();
    queue.enqueue(launchOf(5, 2));
    EXPECT_EQ(queue.complete(5, false), Action::report(2, false, false));

    // A newer attempt that launched nothing keeps its own feedback: no report for the older launch.
    queue.beginGeneration();
    queue.enqueue(launchOf(6));
    queue.beginGeneration();
    // Launch 6 succeeded and nothing waits behind it, but generation 7 has begun, so its result is
    // dropped. Both slots end up empty.
    EXPECT_EQ(queue.complete(6, true), Action::nothing());
    EXPECT_EQ(queue, (StudioLaunchReducer{7, std::nullopt, std::nullopt}));
}

TEST(StudioHandoffTexts, SayWhatReachedTheStudio)
{
    struct Case {
        int count;
        bool launched;
        std::optional<QString> text;
    };
    // A count of zero yields no text at all, one photo takes the singular, and the failure text
    // leaves the count out.
    const Case cases[] = {
        {0, true, std::nullopt},
        {1, true, QStringLiteral("1 photo sent to Quaro Photo")},
        {12, true, QStringLiteral("12 photos sent to Quaro Photo")},
        {3, false, QStringLiteral("Quaro Photo not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(StudioHandoff::sendMessage(c.count, c.launched), c.text);
    }
    EXPECT_EQ(StudioHandoff::writeFailedMessage(),
              QStringLiteral("Couldn\u2019t hand the photos to Quaro Photo"));
}

TEST(StudioDiscovery, AFoundEntryWinsElseTheFirstCandidateThatExists)
{
    int probes = 0;
    // Accepts just "/b" and counts its calls, so a test can tell whether the file system would
    // have been consulted.
    const auto exists = [&probes](const QString& path) {
        ++probes;
        return path == u"/b";
    };
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return QStringLiteral("/gone/entry.desktop"); },
                                            {"/a", "/b"}, exists),
              "/gone/entry.desktop");
    EXPECT_EQ(probes, 0) << "a found entry is taken without an existence test";
    // The lookup finds no entry, so the candidates are tried in order: "/a" is refused and "/b"
    // taken. With "/a" alone the result is empty.
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return std::nullopt; }, {"/a", "/b"}, exists), "/b");
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return std::nullopt; }, {"/a"}, exists), std::nullopt);
}

TEST_F(StudioHandoffTest, TheStudiosEntryIsFoundInTheDataFoldersUnlessHidden)
{
    // The fixture has cleared the user's applications folder and pointed the system's data folders
    // at an empty one, so there is no entry to find yet.
    EXPECT_EQ(StudioLocator::veskURL(), std::nullopt);
    EXPECT_FALSE(StudioLocator::veskAvailable());
    const QString systemEntry = systemData.filePath("applications/com.quaro.photo.desktop");
    ASSERT_TRUE(test::writeFile(systemEntry, "[Desktop Entry]\nExec=quaro-photo\n"));
    EXPECT_EQ(StudioLocator::veskURL(), systemEntry);
    installStudio("Hidden=true\n");
    EXPECT_EQ(StudioLocator::veskURL(), std::nullopt) << "the user's hidden entry removes the system's";
    // Both entries have to go before the next step, which shows that the program in the home
    // folder is found without any desktop entry.
    QFile::remove(entry);
    QFile::remove(systemEntry);

    const QString program = QDir::homePath() + QStringLiteral("/.local/bin/quaro-photo");
    ASSERT_TRUE(test::writeFile(program, "#!/bin/sh\n"));
    EXPECT_EQ(StudioLocator::veskURL(), program);
    // The cached availability is brought up to date by this call before it is read.
    state->refreshVeskAvailability();
    EXPECT_TRUE(state->veskAvailableCached());
    // The program lies outside the folders that fresh() clears. Left behind, it would count as an
    // installed studio for a later test using the same home folder.
    QFile::remove(program);
}

TEST_F(StudioHandoffTest, ThreeRapidHandOffsLaunchTwiceAndReportTheThirdsCount)
{
    installStudio();
    state->studioHandoff().send(files(1), std::nullopt);
    state->studioHandoff().send(files(2), std::nullopt);
    state->studioHandoff().send(files(3), std::nullopt);
    // Generation 1 stays in flight because the fixture holds its completion. The wait therefore
    // ends when generation 3 is pending, having replaced generation 2 if that was waiting.
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(requests().size(), 3) << "every request is written";
    EXPECT_EQ(launchedApps, QStringList{entry});
    EXPECT_EQ(wakes, 3) << "one wake after each written request";
    EXPECT_FALSE(state->studioFeedback());

    // The completion runs inside release(), so its effects can be checked straight away without
    // waiting.
    release(0, true);
    EXPECT_EQ(launchedApps.size(), 2) << "the third request's launch starts at once";
    EXPECT_EQ(state->studioHandoff().launchState().inFlight->generation, 3u);
    EXPECT_FALSE(state->studioFeedback()) << "no report for the first launch";
    release(1, true);
    ASSERT_TRUE(state->studioFeedback());
    EXPECT_EQ(state->studioFeedback()->message, QStringLiteral("3 photos sent to Quaro Photo"));
    EXPECT_TRUE(state->studioFeedback()->ok);
    // Three wakes came from the written requests; the fourth comes from the report of generation
    // 3. The first launch added none, since it was not reported.
    EXPECT_EQ(wakes, 4) << "and once more after the reported launch";
    EXPECT_EQ(launchedApps.size(), 2);
}

TEST_F(StudioHandoffTest, EachOutcomeGetsItsTextAndItsWakes)
{
    struct Case {
        const char* name;
        QByteArray keys;
        int count;
        bool launched;
        QString message;
        // The wakes expected in total: a written inbox request gives one and a successful reported
        // launch one more, so 2 on success and 1 on failure. The legacy protocol gives none.
        int wakes;
    };
    const QList<Case> cases{
        {"inbox, one photo", "X-Quaro-Studio-Handoff-Version=2\n", 1, true, "1 photo sent to Quaro Photo", 2},
        {"inbox, launch failed", "X-Quaro-Studio-Handoff-Version=2\n", 2, false, "Quaro Photo not found", 1},
        {"legacy", "", 2, true, "2 photos sent to Quaro Photo", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new state: generations start again at 1 and the held launches at index
        // 0, which settled(1) and release(0) below rely on.
        fresh();
        installStudio(c.keys);
        state->studioHandoff().send(files(c.count), std::nullopt);
        ASSERT_TRUE(settled(1));
        release(0, c.launched);
        ASSERT_TRUE(state->studioFeedback());
        EXPECT_EQ(state->studioFeedback()->message, c.message);
        EXPECT_EQ(state->studioFeedback()->ok, c.launched);
        EXPECT_EQ(wakes, c.wakes);
        // The single hand-off file is written just for the legacy case, the one whose entry names
        // no hand-off version.
        EXPECT_EQ(QFile::exists(dataHome + "/Vesk/handoff.json"), c.keys.isEmpty());
    }
}

TEST_F(StudioHandoffTest, AMissingStudioIsReportedAtOnceAndOutlastsAnEarlierLaunch)
{
    installStudio();
    state->studioHandoff().send(files(1), std::nullopt);
    ASSERT_TRUE(settled(1));
    // The studio disappears while the first launch is still held, so the second hand-off fails
    // during discovery with an older launch unfinished.
    QFile::remove(entry);
    state->studioHandoff().send(files(2), std::nullopt);
    ASSERT_TRUE(state->studioFeedback()) << "at once, before any launch completes";
    const StudioFeedback missing = *state->studioFeedback();
    EXPECT_EQ(missing.message, QStringLiteral("Quaro Photo not found"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(requests().size(), 1) << "nothing written for the missing studio";

    // The failed hand-off has already used generation 2. Launch 1 is thus no longer the newest,
    // and its success must not replace the message about the missing studio.
    release(0, true);
    EXPECT_EQ(state->studioFeedback(), missing) << "the earlier launch completes without a toast";
    state->studioHandoff().send({}, std::nullopt);
    EXPECT_EQ(state->studioHandoff().launchState().generation, 2u) << "an empty hand-off uses no generation";
    EXPECT_EQ(state->studioFeedback(), missing);
}

TEST_F(StudioHandoffTest, AFailedWriteSaysSoAndLaunchesNothing)
{
    installStudio();
    QTemporaryDir elsewhere;
    // The data folder becomes a link to another directory. The write has to fail here rather than
    // follow the link, which is why that directory is checked to be empty below.
    ASSERT_TRUE(QFile::link(elsewhere.path(), dataHome + QStringLiteral("/Vesk")));
    state->studioHandoff().send(files(2), std::nullopt);
    // Unlike a missing studio, a failed write is known only once its result arrives, so the test
    // has to wait for the feedback.
    ASSERT_TRUE(test::waitUntil([&] { return state->studioFeedback().has_value(); }));
    EXPECT_EQ(state->studioFeedback()->message,
              QStringLiteral("Couldn\u2019t hand the photos to Quaro Photo"));
    EXPECT_FALSE(state->studioFeedback()->ok);
    EXPECT_TRUE(launchedApps.isEmpty());
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // This removes the link itself, not the directory it points to, which the temporary directory
    // object deletes afterwards.
    QFile::remove(dataHome + QStringLiteral("/Vesk"));
}

TEST_F(StudioHandoffTest, TheShownPhotosGoWithoutErrorsAndSelectAKeptOne)
{
    installStudio();
    QList<Asset> assets;
    for (const char* name : {"a.raf", "b.raf", "c.raf"})
        assets << test::photo(shoot, QString::fromUtf8(name));
    assets[1].status = AssetStatus::error;
    state->showPhotos(assets, shoot);
    // The photo asked for is b, which is left out for its error. The request then selects a, the
    // first of the two photos kept.
    state->studioHandoff().editShownInStudio(
        assets[1].id); // the photo in error is not among those handed over
    ASSERT_TRUE(settled(1));
    // Stops the test unless there is exactly one request, since first() below must not be called
    // on an empty list.
    ASSERT_EQ(requests().size(), 1);
    QFile file(inbox + u'/' + requests().first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject request = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(request.value("files").toArray(), QJsonArray::fromStringList({assets[0].url, assets[2].url}));
    EXPECT_EQ(request.value("select").toString(), assets[0].url);
    // The sequence in the request matches the generation of the hand-off, 1 for the first one of a
    // new state.
    EXPECT_EQ(request.value("sequence").toInt(), 1);
}

} // namespace
} // namespace tarvo
