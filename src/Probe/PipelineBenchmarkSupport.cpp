/*
 * Gives the pipeline benchmarks flushed error lines, an event-loop wait, unique names and
 * elapsed-time arithmetic.
 */
#include "Probe/PipelineBenchmarkSupport.h"

#include "Probe/PerfProbeSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace tarvo::PerfProbe {

void writeErrorLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void sleepTurningEvents(int milliseconds)
{
    QEventLoop loop;
    // The timer fires inside exec, so even a wait of 0 reaches quit and returns.
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QString upperUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double elapsedMs(double start)
{
    return (now() - start) * 1000.0;
}

} // namespace tarvo::PerfProbe
