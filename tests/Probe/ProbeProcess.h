#pragma once
// Runs the built application as the benchmark harness and a developer do: with its environment
// set, in a fresh home, data, settings, cache and temporary folders of the test's own.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <utility>

namespace tarvo::test {

struct ProcessResult {
    int status = -1;
    QByteArray out;
    QByteArray err;
    QList<QByteArray> outLines() const;
    QList<QByteArray> errLines() const;
};

class ProbeProcess {
public:
    ProbeProcess();
    bool isValid() const
    {
        return home.isValid() && dataHome.isValid() && configHome.isValid() && tmp.isValid();
    }

    // The user's folders of this test, no probe or benchmark variable but those given.
    QProcessEnvironment environment(const QList<std::pair<QString, QString>>& extra = {}) const;
    // Runs to the end (at most a few minutes).
    ProcessResult run(const QProcessEnvironment& env, const QStringList& arguments = {}) const;
    // A benchmark run of `metric` with further variables.
    ProcessResult bench(const QString& metric, const QList<std::pair<QString, QString>>& extra = {}) const;

    void start(QProcess& process, const QProcessEnvironment& env, const QStringList& arguments = {}) const;
    // Sends SIGTERM and waits for the end; answers the exit status (-1 for a crash).
    static int terminate(QProcess& process);

    QString stateFolder() const { return dataHome.path() + QStringLiteral("/Tarvo"); }

    // The home folder and its cache folder: the window moves an old derivative cache found there,
    // which must never be the developer's own.
    QTemporaryDir home;
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    QTemporaryDir tmp;
};

// The labels of a benchmark run's rows, after checking the header and that each row has the
// metric, the run and a value with three decimals and a full stop; "# " comment lines are skipped.
QList<QByteArray> labelsOf(const ProcessResult& result, const QByteArray& metric,
                           const QByteArray& run = "1");
// The value of the first row with the label, or "<no row>".
QByteArray valueOf(const ProcessResult& result, const QByteArray& label);

} // namespace tarvo::test
