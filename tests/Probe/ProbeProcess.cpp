/*
 * Launches the executable named by TARVO_EXECUTABLE and turns what it prints into values a test
 * can check. bench puts its variables into a child environment and hands that to run, which
 * gathers the exit status and both streams into a ProcessResult; labelsOf and valueOf then read
 * the CSV text out of it. start and terminate split the launch in two, for tests that must act
 * while the application is running.
 */
#include "ProbeProcess.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace tarvo::test {
namespace {

QList<QByteArray> linesOf(const QByteArray& text)
{
    // Output that ends in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "". Dropping that piece also makes empty output count as no lines, while blank lines in
    // the middle stay.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QList<QByteArray> ProcessResult::outLines() const
{
    return linesOf(out);
}

QList<QByteArray> ProcessResult::errLines() const
{
    return linesOf(err);
}

ProbeProcess::ProbeProcess() = default;

QProcessEnvironment ProbeProcess::environment(const QList<std::pair<QString, QString>>& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    // This must come after the system environment is copied and before the extras go in: variables
    // from the developer's shell are dropped, while those the test asks for survive. keys()
    // returns a list of its own, so removing inside the loop is fine.
    for (const QString& name : env.keys())
        if (name.startsWith(u"TARVO_"))
            env.remove(name);
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    return env;
}

ProcessResult ProbeProcess::run(const QProcessEnvironment& env, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARVO_EXECUTABLE), arguments);
    ProcessResult result;
    // False means a timeout after four minutes or a process that did not start. The result then
    // still has status -1 and no output, just as for a crash without output.
    if (!process.waitForFinished(240'000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProcessResult ProbeProcess::bench(const QString& metric,
                                  const QList<std::pair<QString, QString>>& extra) const
{
    // The extras follow the metric, so an extra with the same name replaces it.
    QList<std::pair<QString, QString>> variables{{QStringLiteral("TARVO_PERF_PROBE"), metric}};
    variables += extra;
    return run(environment(variables));
}

void ProbeProcess::start(QProcess& process, const QProcessEnvironment& env,
                         const QStringList& arguments) const
{
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARVO_EXECUTABLE), arguments);
    process.waitForStarted();
}

int ProbeProcess::terminate(QProcess& process)
{
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // -2 tells a child that did not end within two minutes from one that crashed.
    if (!process.waitForFinished(120'000))
        return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QList<QByteArray> labelsOf(const ProcessResult& result, const QByteArray& metric, const QByteArray& run)
{
    const QRegularExpression value(QStringLiteral("^-?[0-9]+\\.[0-9]{3}$"));
    QList<QByteArray> lines = result.outLines();
    EXPECT_FALSE(lines.isEmpty());
    if (lines.isEmpty())
        return {};
    EXPECT_EQ(lines.takeFirst(), "metric,run,label,value_ms");
    QList<QByteArray> labels;
    for (const QByteArray& line : lines) {
        if (line.startsWith("# "))
            continue;
        const QList<QByteArray> fields = line.split(',');
        // The ASSERT macros need a void function, so the check is followed by a plain test that
        // keeps fields[3] in range.
        EXPECT_EQ(fields.size(), 4) << line.constData();
        if (fields.size() != 4)
            continue;
        EXPECT_EQ(fields[0], metric);
        EXPECT_EQ(fields[1], run);
        EXPECT_TRUE(value.match(QString::fromLatin1(fields[3])).hasMatch()) << line.constData();
        labels << fields[2];
    }
    return labels;
}

QByteArray valueOf(const ProcessResult& result, const QByteArray& label)
{
    // value() gives an empty array for a missing field, so short lines and comments need no check.
    // The header is searched as well: the label "label" would answer "value_ms".
    for (const QByteArray& line : result.outLines())
        if (line.split(',').value(2) == label)
            return line.split(',').value(3);
    return "<no row>";
}

} // namespace tarvo::test
