// Benchmark mode as a harness runs it: the header and rows on standard output, diagnostics and
// exit statuses, the run number, the number form, and a user's state folder left untouched.

#include "ProbeProcess.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo {
namespace {

using test::ProbeProcess;
using test::ProcessResult;

// Expected even from runs that fail, unknown metric names included.
const QByteArray header = "metric,run,label,value_ms";
// Compared as one whole line, so a metric added to the program, or moved in its list, has to
// change here in the same place.
const QByteArray knownLine =
    "known: open-core,warm-open-live,cache-root,grid-tile,culling-edit,watcher-burst,"
    "scanner-id,phash-hamming,grouping,cache-stats,indexer-ab,grid-build,cache-clear,"
    "export-sidecars";

using test::labelsOf;
using test::valueOf;

// GoogleTest builds a new fixture for each test, so each has its own ProbeProcess and no state
// carries over. A failed assertion in SetUp keeps the test body from running.
class BenchmarkMode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(p.isValid()); }
    ProbeProcess p;
};

TEST_F(BenchmarkMode, PhashHammingPrintsItsRowsAndExitsZero)
{
    const ProcessResult result = p.bench(QStringLiteral("phash-hamming"));
    EXPECT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "phash-hamming"), (QList<QByteArray>{"1M-pairs", "per-pair-us"}));
}

TEST_F(BenchmarkMode, NamesOutsideTheTableEndWithStatusTwoAfterTheHeader)
{
    // Names match by exact case, so "Open-Core" is unknown although "open-core" exists. A renamed
    // metric gets a line naming its successors in place of the list of known ones.
    const struct {
        QString metric;
        QList<QByteArray> err;
    } cases[] = {
        {QStringLiteral("Open-Core"), {"PERF_PROBE: unknown metric 'Open-Core'", knownLine}},
        {QStringLiteral("warm-open"),
         {"PERF_PROBE: metric 'warm-open' was renamed \xe2\x80\x94 use 'open-core' (segmented core path) or "
          "'warm-open-live' (real AppState.open \xe2\x86\x92 first publish wall)"}},
    };
    for (const auto& c : cases) {
        const ProcessResult result = p.bench(c.metric);
        EXPECT_EQ(result.status, 2) << c.metric.toStdString();
        EXPECT_EQ(result.outLines(), QList<QByteArray>{header});
        EXPECT_EQ(result.errLines(), c.err);
    }
}

TEST_F(BenchmarkMode, AMissingCorpusFailsWithItsMessageAndStatusOne)
{
    // Exists, but as a regular file: a corpus path that is no folder is reported like one that is
    // absent.
    const QString file = p.tmp.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(test::writeFile(file, "x"));
    // The second case sets TARVO_OPEN to nothing, which counts as not set, so the path in the
    // message is the one from TARVO_PROBE_ROOT.
    const struct {
        QList<std::pair<QString, QString>> variables;
        QString path;
    } cases[] = {
        {{{QStringLiteral("TARVO_OPEN"), p.tmp.filePath(QStringLiteral("nothing"))}},
         p.tmp.filePath(QStringLiteral("nothing"))},
        {{{QStringLiteral("TARVO_OPEN"), QString()}, {QStringLiteral("TARVO_PROBE_ROOT"), file}}, file},
    };
    for (const auto& c : cases) {
        const ProcessResult result = p.bench(QStringLiteral("scanner-id"), c.variables);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.outLines(), QList<QByteArray>{header});
        EXPECT_EQ(result.errLines(),
                  QList<QByteArray>{"PERF_PROBE: scanner-id failed: corpus not mounted at " +
                                    c.path.toUtf8() + " (set TARVO_OPEN or TARVO_PROBE_ROOT)"});
    }
}

TEST_F(BenchmarkMode, TheRunNumberIsAWholeNumberOrOne)
{
    // A sign is allowed and a blank is not, so "+7" runs as 7 and " 7" falls back to 1. The null
    // pointer stands for a variable that is not passed, as opposed to an empty one.
    const struct {
        const char* value;
        const char* run;
    } cases[] = {{"+7", "7"}, {" 7", "1"}, {"-3", "-3"}, {"abc", "1"}, {"", "1"}, {nullptr, "1"}};
    for (const auto& c : cases) {
        QList<std::pair<QString, QString>> variables;
        if (c.value)
            variables.append({QStringLiteral("TARVO_PERF_RUN"), QString::fromLatin1(c.value)});
        const ProcessResult result = p.bench(QStringLiteral("cache-root"), variables);
        EXPECT_EQ(result.status, 0);
        // The run column has to hold the number as parsed: "7" for "+7", without the sign.
        EXPECT_EQ(labelsOf(result, "cache-root", c.run),
                  (QList<QByteArray>{"cold", "warm-100k", "warm-per-call"}))
            << (c.value ? c.value : "unset");
    }
}

TEST_F(BenchmarkMode, CacheRootRunsWhetherTheBenchmarkRootIsTakenOrRefused)
{
    QTemporaryDir root;
    const QString inside = p.stateFolder() + QStringLiteral("/derivatives-elsewhere");
    // One root lies apart from the state folder and one within it. Either way the metric must
    // succeed with the same three rows, so a root that is turned down is no failure.
    for (const QString& value : {root.path(), inside}) {
        const ProcessResult result =
            p.bench(QStringLiteral("cache-root"), {{QStringLiteral("TARVO_DERIV_ROOT"), value}});
        EXPECT_EQ(result.status, 0) << result.err.constData();
        EXPECT_EQ(labelsOf(result, "cache-root"), (QList<QByteArray>{"cold", "warm-100k", "warm-per-call"}));
    }
}

// The variables that put a child process in a German locale, whose decimal mark is a comma; the
// locale is compiled into `folder` when the system has none installed. Empty when neither works.
QList<std::pair<QString, QString>> commaLocale(const QString& folder)
{
    // LC_ALL overrides the other locale variables a child inherits, so a setting on the machine
    // that runs the tests cannot bring the full stop back.
    const QString name = QStringLiteral("de_DE.UTF-8");
    QList<std::pair<QString, QString>> variables{{QStringLiteral("LANG"), name},
                                                 {QStringLiteral("LC_ALL"), name}};
    // Asks the system's locale tool, run with the variables as they stand at the time of the call.
    // They are captured by reference, so the second call also sees the LOCPATH added further down.
    const auto usesComma = [&] {
        QProcess locale;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [variable, value] : variables)
            env.insert(variable, value);
        locale.setProcessEnvironment(env);
        locale.start(QStringLiteral("locale"), {QStringLiteral("-k"), QStringLiteral("decimal_point")});
        // A tool that is missing or does not finish in time counts as no comma, which leads to a
        // skipped test and not to a failed one.
        return locale.waitForFinished(30'000) &&
               locale.readAllStandardOutput().contains("decimal_point=\",\"");
    };
    if (usesComma())
        return variables;
    QProcess compile;
    // The result of localedef is not looked at here; whether the locale really works is settled by
    // asking usesComma again.
    compile.start(QStringLiteral("localedef"),
                  {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                   QStringLiteral("UTF-8"), folder + u'/' + name});
    compile.waitForFinished(120'000);
    // Makes the C library look for locales in this folder, where the one just compiled lies under
    // its own name.
    variables.append({QStringLiteral("LOCPATH"), folder});
    return usesComma() ? variables : QList<std::pair<QString, QString>>();
}

TEST_F(BenchmarkMode, NumbersKeepAFullStopInALocaleWhoseDecimalMarkIsAComma)
{
    // Without this check the test would pass in a locale with a full stop and prove nothing.
    const QList<std::pair<QString, QString>> locale = commaLocale(p.tmp.path());
    if (locale.isEmpty())
        GTEST_SKIP() << "no locale with a decimal comma is installed or can be made here";
    // Four digits in both the count and the run number let a thousands mark show as well as a
    // comma: in German form 1234 would read 1.234,000.
    const auto withCount = [&](const char* count) {
        QList<std::pair<QString, QString>> variables = locale;
        variables += {{QStringLiteral("TARVO_PERF_N"), QString::fromLatin1(count)},
                      {QStringLiteral("TARVO_PERF_RUN"), QStringLiteral("1234")}};
        return variables;
    };
    const ProcessResult grouping = p.bench(QStringLiteral("grouping"), withCount("1234"));
    EXPECT_EQ(grouping.status, 0) << grouping.err.constData();
    EXPECT_EQ(labelsOf(grouping, "grouping", "1234"),
              (QList<QByteArray>{"typical", "shuffled", "mainactor-loadGroups", "asset-count"}));
    EXPECT_EQ(valueOf(grouping, "asset-count"), "1234.000");

    const ProcessResult culling = p.bench(QStringLiteral("culling-edit"), withCount("40"));
    EXPECT_EQ(culling.status, 0) << culling.err.constData();
    EXPECT_EQ(labelsOf(culling, "culling-edit", "1234").size(), 13); // each value checked for its full stop
}

TEST_F(BenchmarkMode, GroupingPrintsItsFourRows)
{
    // The plus sign is accepted, as in the run number, so 200 assets are made.
    const ProcessResult result =
        p.bench(QStringLiteral("grouping"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("+200")}});
    EXPECT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "grouping"),
              (QList<QByteArray>{"typical", "shuffled", "mainactor-loadGroups", "asset-count"}));
    EXPECT_EQ(valueOf(result, "asset-count"), "200.000");

    // Zero is a valid count and gives an empty shoot, whereas the negative count below is dropped
    // for the default of 34871.
    const ProcessResult empty =
        p.bench(QStringLiteral("grouping"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("0")}});
    EXPECT_EQ(empty.status, 0) << empty.err.constData();
    EXPECT_EQ(valueOf(empty, "asset-count"), "0.000");
    const ProcessResult negative =
        p.bench(QStringLiteral("grouping"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("-5")}});
    EXPECT_EQ(negative.status, 0) << negative.err.constData();
    EXPECT_EQ(valueOf(negative, "asset-count"), "34871.000")
        << "a negative count is refused like a non-number";
}

TEST_F(BenchmarkMode, CullingEditPrintsItsThirteenRowsAndMinusOneWhereASituationCannotBeSetUp)
{
    // The situation is the outer loop, so the order is pick.default, reject.default,
    // rating.default, pick.filter and so on. Four situations with three edits make twelve timings;
    // asset-count is the thirteenth row, which is why the checks below take mid(0, 12).
    QList<QByteArray> labels;
    for (const char* situation : {"default", "filter", "compare", "undo"})
        for (const char* edit : {"pick", "reject", "rating"})
            labels << QByteArray(edit) + '.' + situation;
    labels << "asset-count";

    const ProcessResult many =
        p.bench(QStringLiteral("culling-edit"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("300")}});
    EXPECT_EQ(many.status, 0) << many.err.constData();
    EXPECT_EQ(labelsOf(many, "culling-edit"), labels);
    // A minus sign marks a figure that could not be taken; with 300 assets each situation can be
    // set up, so none may appear.
    for (const QByteArray& label : labels)
        EXPECT_FALSE(valueOf(many, label).startsWith('-')) << label.constData();
    EXPECT_EQ(valueOf(many, "asset-count"), "300.000");

    const ProcessResult one =
        p.bench(QStringLiteral("culling-edit"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("1")}});
    EXPECT_EQ(one.status, 0) << one.err.constData();
    // Comparing two truth values checks both directions at once: with one asset the three compare
    // rows must be -1.000, and the other nine must not be.
    for (const QByteArray& label : labels.mid(0, 12))
        EXPECT_EQ(valueOf(one, label) == "-1.000", label.endsWith(".compare")) << label.constData();

    // An empty shoot cannot be edited at all: every figure is -1, and the run still succeeds.
    const ProcessResult none =
        p.bench(QStringLiteral("culling-edit"), {{QStringLiteral("TARVO_PERF_N"), QStringLiteral("0")}});
    EXPECT_EQ(none.status, 0) << none.err.constData();
    EXPECT_EQ(labelsOf(none, "culling-edit"), labels);
    for (const QByteArray& label : labels.mid(0, 12))
        EXPECT_EQ(valueOf(none, label), "-1.000") << label.constData();
    EXPECT_EQ(valueOf(none, "asset-count"), "0.000");
}

TEST_F(BenchmarkMode, ScannerIdCountsEverySupportedPhotoOfTheCorpus)
{
    QTemporaryDir corpus;
    // Three of the four files count: the extension is matched whatever its case and at any depth,
    // and the text file is left out. Their content is no picture, so the metric goes by name
    // alone.
    for (const char* name : {"a.jpg", "day1/b.JPG", "day1/deep/c.jpeg", "notes.txt"})
        ASSERT_TRUE(test::writeFile(corpus.filePath(QString::fromLatin1(name)), "data"));
    const ProcessResult result =
        p.bench(QStringLiteral("scanner-id"), {{QStringLiteral("TARVO_OPEN"), corpus.path()}});
    EXPECT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "scanner-id"), (QList<QByteArray>{"all-paths", "path-count", "per-path"}));
    EXPECT_EQ(valueOf(result, "path-count"), "3.000");

    // The folder exists but holds no photo, which is an error with a message of its own and not a
    // count of zero. The metric's name stands in it twice, once from the common prefix and once
    // from the message itself.
    QTemporaryDir empty;
    ASSERT_TRUE(test::writeFile(empty.filePath(QStringLiteral("notes.txt")), "data"));
    const ProcessResult none =
        p.bench(QStringLiteral("scanner-id"), {{QStringLiteral("TARVO_OPEN"), empty.path()}});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.errLines(),
              QList<QByteArray>{"PERF_PROBE: scanner-id failed: scanner-id: no RAW files under " +
                                empty.path().toUtf8()});
}

TEST_F(BenchmarkMode, CacheStatsReadsAnEmptyRootAsNothing)
{
    QTemporaryDir root;
    const ProcessResult result =
        p.bench(QStringLiteral("cache-stats"), {{QStringLiteral("TARVO_DERIV_ROOT"), root.path()}});
    EXPECT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "cache-stats"),
              (QList<QByteArray>{"traverse", "dir-count", "total-bytes-mb", "clear-skipped"}));
    // The root itself is not counted as a folder, or an empty one would give 1.
    EXPECT_EQ(valueOf(result, "dir-count"), "0.000");
    EXPECT_EQ(valueOf(result, "total-bytes-mb"), "0.000");
}

// Every file and folder under `root`: kind, permissions, modification time and content.
QMap<QString, QByteArray> snapshotOf(const QString& root)
{
    // Keyed by relative path and kept sorted, so two snapshots compare equal whatever order the
    // folder is listed in. The root itself has no entry.
    QMap<QString, QByteArray> entries;
    // Hidden and system entries are asked for so that dot files and sockets are listed too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a link itself and not its target. The modification time goes in down to
        // the nanosecond, so a file rewritten with the same bytes still shows as changed; access
        // time is left out, so plain reading does not.
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray entry = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_size) +
                           ' ' + QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec)) + '.' +
                           QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_nsec));
        // Only regular files are opened; a socket has no content to read, and opening a pipe could
        // block. A file that cannot be read keeps its entry, without the hash.
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                entry += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
        entries.insert(QDir(root).relativeFilePath(path), entry);
    }
    return entries;
}

TEST_F(BenchmarkMode, TheMetricsNeverTouchTheUsersCatalogueSettingsOrCache)
{
    // A state folder as a user's is after a session: catalogue, instance files, cached derivatives.
    {
        QProcess app;
        // The second process starts only once the first has made its socket. The first is ended
        // before any snapshot, since a running application could still change its folder and the
        // metrics would be blamed.
        p.start(app, p.environment());
        ASSERT_TRUE(test::waitUntil(
            [&] { return QFileInfo::exists(p.stateFolder() + QStringLiteral("/instance.sock")); }, 120'000));
        QTemporaryDir shoot;
        ASSERT_TRUE(test::writeFile(shoot.filePath(QStringLiteral("a.jpg")), "data"));
        EXPECT_EQ(p.run(p.environment(), {shoot.path()}).status, 0);
        EXPECT_EQ(ProbeProcess::terminate(app), 0);
    }
    // Makes sure there is a catalogue to harm; without one the comparison at the end would pass
    // for want of anything to change.
    ASSERT_TRUE(QFileInfo::exists(p.stateFolder() + QStringLiteral("/cull.sqlite")));
    ASSERT_TRUE(
        test::writeFile(p.stateFolder() + QStringLiteral("/derivatives/0123abcd/thumb.jpg"), "jpeg bytes"));
    ASSERT_TRUE(test::writeFile(p.configHome.filePath(QStringLiteral("Tarvo/Tarvo.conf")),
                                "[cull]\nsettings.keepersOnly=true\nsettings.blurThreshold=42\n"));
    // Taken after the planted files are in place: from here on, whatever differs in these folders
    // counts as damage done by a metric.
    const QMap<QString, QByteArray> state = snapshotOf(p.dataHome.path());
    const QMap<QString, QByteArray> settings = snapshotOf(p.configHome.path());
    // An old derivative cache in the home folder, which only the window may move.
    ASSERT_TRUE(test::writeFile(
        p.home.filePath(QStringLiteral(".cache/Tarvo/0123456789abcdef0123456789abcdef01234567/thumb.jpg")),
        "old jpeg bytes"));
    const QMap<QString, QByteArray> home = snapshotOf(p.home.path());

    QTemporaryDir corpus;
    ASSERT_TRUE(QDir().mkpath(corpus.filePath(QStringLiteral("day"))));
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    // A JPEG that can be decoded, unlike the placeholder bytes in the shoot above.
    ASSERT_TRUE(photo.save(corpus.filePath(QStringLiteral("day/a.jpg")), "JPEG"));
    // Small counts keep the runs short; grouping, for one, would otherwise take its default of
    // 34871 assets.
    const QList<std::pair<QString, QString>> small{
        {QStringLiteral("TARVO_PERF_N"), QStringLiteral("60")},
        {QStringLiteral("TARVO_CACHE_CLEAR_N"), QStringLiteral("5")},
        {QStringLiteral("TARVO_EXPORT_SIDECARS_N"), QStringLiteral("5")},
        {QStringLiteral("TARVO_OPEN"), corpus.path()}};
    // Those of the pipeline too: the open metrics open the corpus in a state of their own, grid-tile
    // and grid-build read the state folder's derivatives, indexer-ab refuses to run without a root
    // of its own, cache-clear and export-sidecars make fixtures in the temporary folder.
    const struct {
        // Holds each name of knownLine and one that is not in it, so a new metric belongs here
        // too. Runs meant to fail are listed with their status, because a refused metric must
        // leave the folders alone as well.
        const char* metric;
        int status;
    } runs[] = {{"phash-hamming", 0},  {"cache-root", 0},    {"cache-stats", 0},    {"scanner-id", 0},
                {"grouping", 0},       {"culling-edit", 0},  {"no-such-metric", 2}, {"open-core", 0},
                {"warm-open-live", 0}, {"watcher-burst", 0}, {"grid-tile", 1},      {"grid-build", 0},
                {"indexer-ab", 1},     {"cache-clear", 0},   {"export-sidecars", 0}};
    // The runs share one set of folders and the snapshots are compared only after the last, so a
    // difference does not tell which metric made it; to find out, compare inside the loop.
    for (const auto& run : runs) {
        const ProcessResult result = p.bench(QString::fromLatin1(run.metric), small);
        EXPECT_EQ(result.status, run.status) << run.metric << ": " << result.err.constData();
    }
    // Entries added, removed or altered all fail this. A file made and deleted again inside a
    // subfolder shows too, through that folder's modification time.
    EXPECT_EQ(snapshotOf(p.dataHome.path()), state);
    EXPECT_EQ(snapshotOf(p.configHome.path()), settings);
    EXPECT_EQ(snapshotOf(p.home.path()), home);
    EXPECT_TRUE(
        QDir(p.tmp.path()).entryList({QStringLiteral("tarvo-perfgate-defaults-*")}, QDir::Dirs).isEmpty())
        << "the throw-away settings go with the run";
}

} // namespace
} // namespace tarvo
