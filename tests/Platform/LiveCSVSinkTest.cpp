// The live probes' CSV writer, its number forms and the signpost records it carries.

#include "Platform/LiveCSVSink.h"
#include "Platform/DecimalText.h"
#include "Platform/PerfSignpost.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace tarvo {
namespace {

// The marker for a missing file keeps it apart from an empty one, which gives an empty array.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Standard error written while `work` runs.
QByteArray captureStandardError(const std::function<void()>& work)
{
    // Text still buffered belongs to the real standard error, so it goes out before the descriptor
    // is switched.
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    // The switch is made on the descriptor, not on the stream, so output that bypasses stdio is
    // caught too. The duplicate keeps the original open for the way back.
    const int saved = ::dup(fileno(stderr));
    ::dup2(fileno(capture), fileno(stderr));
    work();
    // Must come before the descriptor is put back, or buffered text would miss the capture.
    std::fflush(stderr);
    ::dup2(saved, fileno(stderr));
    ::close(saved);
    // The duplicated descriptor shared its file offset with this stream, so after the writes it
    // stands at the end of the text.
    std::rewind(capture);
    QByteArray text;
    char buffer[512];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, capture))
        text.append(buffer, static_cast<qsizetype>(read));
    std::fclose(capture);
    return text;
}

TEST(DecimalText, WholeNumbersAreSignedDigitsOnlyWithin64Bits)
{
    // Each 64-bit limit stands beside the first number past it: overflow gives no value, rather
    // than a wrapped or clamped one. One leading sign is taken, blanks on either side are not.
    const struct {
        const char16_t* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {u"7", 7},
        {u"+7", 7},
        {u"-3", -3},
        {u"0", 0},
        {u" 7", std::nullopt},
        {u"7 ", std::nullopt},
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u"abc", std::nullopt},
        {u"1e3", std::nullopt},
        {u"9223372036854775807", INT64_MAX},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775808", INT64_MIN},
        {u"-9223372036854775809", std::nullopt},
        {u"\u0663", std::nullopt}, // an Arabic-Indic digit is not a decimal digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecimalText::parseInteger(QStringView(c.text)), c.value)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(DecimalText, NumbersAreWrittenWithAFullStopAndNeverInScientificForm)
{
    // Rounded at the last place asked for (12.3456 gives 12.346) and padded with zeros up to it.
    EXPECT_EQ(DecimalText::fixed(12.3456, 3), "12.346");
    EXPECT_EQ(DecimalText::fixed(1234, 3), "1234.000");
    EXPECT_EQ(DecimalText::fixed(-0.5, 3), "-0.500");
    // Only the digits the value needs, but at least one after the point; the usual shortest form
    // of this one would be 1e+09.
    EXPECT_EQ(DecimalText::shortestFixed(1e9), "1000000000.0");
    EXPECT_EQ(DecimalText::shortestFixed(1.5), "1.5");
    EXPECT_EQ(DecimalText::shortestFixed(123456789.123456), "123456789.123456");
}

TEST(LiveCSVSink, RowsWaitForTheirThresholdUnlessForced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.csv"));
    ASSERT_TRUE(test::writeFile(path, "an older run\n"));
    // Drains at four rows or 1 MiB of text, whichever comes first; these short rows never come
    // near the byte limit, so the row count alone decides.
    LiveCSVSink sink(path, QStringLiteral("TEST_PROBE"), 4, 1 << 20);
    ASSERT_TRUE(sink.isOpen());
    EXPECT_EQ(contents(path), QByteArray()) << "a fresh run starts the file empty";

    for (int i = 0; i < 3; ++i)
        sink.append(QStringLiteral("load"), QStringLiteral("a%1").arg(i), QStringLiteral("warm"));
    EXPECT_EQ(contents(path), QByteArray()) << "three rows stay in memory";
    // The fourth row reaches the threshold, and the file is read with no wait: the drain happens
    // inside append.
    sink.append(QStringLiteral("apply"), QStringLiteral("a3"), QStringLiteral("preview"));
    EXPECT_EQ(test::liveCSVRows(path),
              (QList<QByteArray>{"load,a0,warm", "load,a1,warm", "load,a2,warm", "apply,a3,preview"}));

    // The drain above left memory empty, so this is one row of four and only the last argument can
    // have sent it to the file.
    sink.append(QStringLiteral("rss"), QString(), QStringLiteral("1234"), true);
    EXPECT_EQ(test::liveCSVRows(path).last(), "rss,,1234")
        << "a forced row is in the file when append returns";
    sink.append(QStringLiteral("nav"), QString(), QString());
    sink.flush();
    EXPECT_EQ(test::liveCSVRows(path).last(), "nav,,");
}

TEST(LiveCSVSink, TheByteThresholdDrainsToo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.csv"));
    // A thousand rows are out of reach; the 40-character id alone brings the first row to the
    // limit of 40 bytes.
    LiveCSVSink sink(path, QStringLiteral("TEST_PROBE"), 1000, 40);
    sink.append(QStringLiteral("fullend"), QString(40, u'x'), QStringLiteral("decoded"));
    EXPECT_EQ(test::liveCSVRows(path).size(), 1);
}

TEST(LiveCSVSink, RowsCarryTheMonotonicClockInFixedForm)
{
    // An empty last field still leaves its comma, so a row has four fields whatever is blank.
    const QByteArray row =
        LiveCSVSink::formatRow(1e9, QStringLiteral("nav"), QStringLiteral("id"), QString());
    EXPECT_EQ(row, "1000000000.0,nav,id,\n");
    const double before = LiveCSVSink::uptimeMs();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.csv"));
    // A threshold of one row puts the line in the file as soon as append returns, so it can be
    // read without a flush.
    LiveCSVSink sink(path, QStringLiteral("TEST_PROBE"), 1, 1024);
    sink.append(QStringLiteral("nav"), QStringLiteral("id"), QString());
    const QByteArray line = contents(path);
    // The row's time has to lie between two readings of uptimeMs, which ties the first column to
    // that same clock.
    const double written = line.left(line.indexOf(',')).toDouble();
    EXPECT_TRUE(line.left(line.indexOf(',')).contains('.'));
    EXPECT_GE(written, before);
    EXPECT_LE(written, LiveCSVSink::uptimeMs());
}

TEST(LiveCSVSink, AFileThatCannotBeCreatedIsOneLineOnStandardErrorAndAClosedSink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/probe.csv"));
    std::unique_ptr<LiveCSVSink> sink;
    // Construction itself writes the message, so it has to happen inside the capture; the pointer
    // lives outside so that the sink can be used afterwards.
    const QByteArray said = captureStandardError(
        [&] { sink = std::make_unique<LiveCSVSink>(path, QStringLiteral("LOUPE_PROBE"), 4, 1024); });
    EXPECT_FALSE(sink->isOpen());
    EXPECT_EQ(said, "LOUPE_PROBE: failed to open " + path.toUtf8() + ": No such file or directory\n");
    // A closed sink takes rows and a flush without effect: neither the file nor its missing folder
    // appears later.
    sink->append(QStringLiteral("nav"), QStringLiteral("a"), QString());
    sink->flush();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(LiveCSVSink, ARegisteredSinkIsDrainedByTheTimerAndSignpostsGoToTheirOwnSink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signposts.csv"));
    // Both thresholds are far away and nothing here forces or flushes a row, so rows can reach the
    // file only through the registration.
    auto sink = std::make_shared<LiveCSVSink>(path, QStringLiteral("SIGNPOST_PROBE"), 1000, 1 << 20);
    LiveCSVIO::registerSink(sink);

    // Without a signpost sink an interval still works and records nothing.
    PerfSignpost::Interval quiet = PerfSignpost::begin("culling.edit-apply");
    PerfSignpost::end("culling.edit-apply", quiet);
    EXPECT_FALSE(quiet.open);

    PerfSignpost::setSink(sink);
    PerfSignpost::Interval interval = PerfSignpost::begin("warm-open.open");
    EXPECT_TRUE(interval.open);
    PerfSignpost::end("warm-open.open", interval);
    // The first end closed the interval, so this one is written as "end-again" under the same id.
    PerfSignpost::end("warm-open.open", interval); // a second end is tolerated and recorded
    {
        PerfSignpost::Scope scope("grouping.compute");
    }
    // Takes the sink away from signposts only; it stays registered, so the rows already in memory
    // still get drained.
    PerfSignpost::setSink(nullptr);
    PerfSignpost::event("grid.build-interactive"); // unarmed again: nothing

    const QByteArray id = QByteArray::number(static_cast<qulonglong>(interval.id));
    // Begin, end, end-again and the scope's two make five; a row from the quiet interval or from
    // the unarmed event would make it more.
    ASSERT_TRUE(test::waitUntil([&] { return test::liveCSVRows(path).size() == 5; }, 30'000))
        << contents(path).constData();
    const QList<QByteArray> rows = test::liveCSVRows(path);
    EXPECT_EQ(rows.mid(0, 3),
              (QList<QByteArray>{"warm-open.open," + id + ",begin", "warm-open.open," + id + ",end",
                                 "warm-open.open," + id + ",end-again"}));
    // The scope's id is not read here, so only the two ends of its rows are compared.
    EXPECT_TRUE(rows[3].startsWith("grouping.compute,") && rows[3].endsWith(",begin"));
    EXPECT_TRUE(rows[4].startsWith("grouping.compute,") && rows[4].endsWith(",end"));
}

} // namespace
} // namespace tarvo
