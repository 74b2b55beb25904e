// The real open of a folder of photos (scan and merge, catalogue, indexer, folder watcher) in a
// process that may use one CPU, as on a small virtual machine, a container limited to one CPU or
// a CI runner, and in one that may use two while a second open comes during a watcher refresh's
// scan: the shoot opens, a decision reaches the catalogue, and the process ends. Each case runs
// in a child process of this program bound to its CPUs from the start; the test gives it a
// deadline, so an open or an exit that hangs fails the test instead of stalling it.

#include "OpenTestSupport.h"

#include "Indexer/IndexerTestSupport.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/CanonicalPath.h"
#include "Scan/ScanMergeService.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/CatalogueReads.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {
namespace {

using test::waitUntil;

// Set in the child's environment to the number of CPUs it is bound to.
constexpr char childRole[] = "TARVO_TEST_FEW_CPUS_CHILD";
constexpr int childDeadlineMs = 120'000; // twice the child's longest wait
constexpr int openMs = 60'000;           // a few photos indexed on one CPU under sanitizers

struct FewCpus {
    const char* name;
    int cpus;
    // A watcher refresh of the open folder is scanning when a second folder is opened, and both
    // scans go on at once.
    bool secondOpenDuringRefresh;
};

bool writeShoot(const QString& folder, int count, int firstSeed)
{
    for (int i = 0; i < count; ++i) {
        const QString name = (i % 3 == 2 ? QStringLiteral("DSC_%1.dng") : QStringLiteral("DSC_%1.jpg"))
                                 .arg(firstSeed + i, 4, 10, QLatin1Char('0'));
        if (!test::writePhoto(folder + u'/' + name, firstSeed + i))
            return false;
    }
    return true;
}

// The folder is the open one, all its photos are shown and indexed, and no scan is under way.
bool openAndIndexed(const AppState& state, const QString& folder, int count)
{
    if (state.folder() != folder || state.assets().size() != count || state.isScanning() ||
        state.session().openIndexInFlight() || state.session().refreshInFlight())
        return false;
    for (const Asset& asset : state.assets())
        if (asset.status != AssetStatus::ready)
            return false;
    return true;
}

// Holds each scan at its start until `expected` scans are there (or a while has passed), then lets
// it run to its end whatever its stop says, as a scan does once it is past its last check.
class ScanMeeting final {
public:
    void expect(int scans)
    {
        const std::lock_guard guard(lock_);
        expected_ = scans;
    }
    int arrived() const { return read(arrived_); }
    // How many of the scans held have ended; later scans, once the meeting is over, count too.
    int finished() const { return read(finished_); }
    bool met() const { return read(met_); }

    // The real scan and merge by path, each scan held at the meeting first.
    static FolderSession::ScanMergeFunction scanMerge(const std::shared_ptr<ScanMeeting>& meeting)
    {
        auto service =
            std::make_shared<ScanMergeService>(nullptr, [meeting](const QString& folder, std::stop_token) {
                const bool attended = meeting->attend();
                auto snapshot = Scanner::scanFolderSnapshot(folder);
                const std::lock_guard guard(meeting->lock_);
                meeting->finished_ += attended ? 1 : 0;
                return snapshot;
            });
        return [service](const QString& folder, Database* database, bool touchRecent,
                         std::function<bool()> stable, std::optional<IdentityRelinkOffer> offer,
                         std::stop_token stop) {
            return service->scanAndUpsert(folder, database, touchRecent, std::move(stable), std::move(offer),
                                          std::move(stop));
        };
    }

private:
    // Whether the scan was held: only those that come once the meeting expects scans are.
    bool attend()
    {
        std::unique_lock guard(lock_);
        if (expected_ == 0)
            return false;
        ++arrived_;
        if (arrived_ == expected_ && waiting_ == expected_ - 1)
            met_ = true; // every other scan is still held here
        changed_.notify_all();
        ++waiting_;
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return arrived_ >= expected_; });
        --waiting_;
        return true;
    }
    template <class T> T read(const T& value) const
    {
        const std::lock_guard guard(lock_);
        return value;
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int expected_ = 0;
    int arrived_ = 0;
    int waiting_ = 0;
    int finished_ = 0;
    bool met_ = false;
};

// What the child does: opens the shoot, decides on a photo, and lets the state go; the process
// then ends as every test process does, waiting for the pools' threads.
void openDecideAndQuit(const FewCpus& c)
{
    ASSERT_EQ(QThread::idealThreadCount(), c.cpus) << "the process is not bound to its CPUs";
    test::derivativeRoot();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = canonicalPath(dir.path());
    const QString wedding = root + QStringLiteral("/Wedding");
    const QString reception = root + QStringLiteral("/Reception");
    ASSERT_TRUE(writeShoot(wedding, 4, 0));
    ASSERT_TRUE(writeShoot(reception, 3, 10));
    const QString catalogue = root + QStringLiteral("/cull.sqlite");
    auto opened = Database::open(catalogue);
    ASSERT_TRUE(opened.has_value());

    auto meeting = std::make_shared<ScanMeeting>();
    FolderSession::Services services;
    if (c.secondOpenDuringRefresh)
        services.scanMerge = ScanMeeting::scanMerge(meeting);
    InteractionMonitor monitor;
    auto state = test::AppStateHarness::make(monitor, {.database = *opened, .services = services});

    state->open(wedding);
    ASSERT_TRUE(waitUntil([&] { return openAndIndexed(*state, wedding, 4); }, openMs))
        << "the shoot did not open: " << state->assets().size() << " photos shown";
    if (c.secondOpenDuringRefresh) {
        meeting->expect(2);
        ASSERT_TRUE(
            test::writePhoto(wedding + QStringLiteral("/DSC_0100.jpg"), 100)); // the watcher reports it
        ASSERT_TRUE(waitUntil([&] { return meeting->arrived() == 1; }, 30'000)) << "no refresh scan started";
        state->open(reception);
        ASSERT_TRUE(waitUntil([&] { return openAndIndexed(*state, reception, 3); }, openMs))
            << "the second folder did not open while the refresh scanned";
        EXPECT_TRUE(meeting->met()) << "the two scans did not run at once";
        EXPECT_TRUE(waitUntil([&] { return meeting->finished() >= 2; }, 30'000))
            << "the refresh's scan did not end";
    }

    state->culling().setRating(4, state->assets().at(1).id, false);
    EXPECT_TRUE(waitUntil(
        [&] {
            return test::catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets WHERE rating = 4;") == 1;
        },
        30'000))
        << "the decision did not reach the catalogue";
    state.reset();
}

class AppStateOnFewCpus : public ::testing::TestWithParam<FewCpus> {};

TEST_P(AppStateOnFewCpus, TheShootOpensADecisionReachesTheCatalogueAndTheProcessEnds)
{
    const FewCpus& c = GetParam();
    if (qEnvironmentVariableIsSet(childRole)) {
        openDecideAndQuit(c);
        return;
    }
    QProcess child;
    // Bound before the program starts, so that every thread and pool of it sees only these CPUs.
    if (!test::bindToCpus(child, c.cpus))
        GTEST_SKIP() << "this machine lets the test use fewer than " << c.cpus << " CPUs";
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childRole), QString::number(c.cpus));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(self->test_suite_name()), QString::fromLatin1(self->name()))});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(childDeadlineMs);
    if (!ended) {
        child.kill();
        child.waitForFinished(10'000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << "the child did not end within " << childDeadlineMs / 1000 << " s:\n"
                       << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppStateOnFewCpus,
                         ::testing::Values(FewCpus{"OneCpu", 1, false},
                                           FewCpus{"TwoCpusSecondOpenDuringRefresh", 2, true}),
                         [](const ::testing::TestParamInfo<FewCpus>& info) { return info.param.name; });

} // namespace
} // namespace tarvo
