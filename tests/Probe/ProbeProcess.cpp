#include "ProbeProcess.h"

#include <csignal>

namespace tarvo::test {
namespace {

QList<QByteArray> linesOf(const QByteArray& text)
{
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
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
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
    if (!process.waitForFinished(120'000))
        return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace tarvo::test
