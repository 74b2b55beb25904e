#include "support/TestDisplay.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tarvo::test {

std::optional<QString> TestDisplay::unavailable()
{
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool) +
                   QStringLiteral(" is not installed (scripts/install-deps installs it)");
    return std::nullopt;
}

TestDisplay::~TestDisplay()
{
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        server_.waitForFinished(10'000);
    }
}

// Other programs on the machine start displays of their own meanwhile, so the number is the one
// the server reports. Without -noreset the server resets when its last client leaves, and while it
// does it refuses connections: the check's own xdotool leaving would then, on a busy machine, turn
// the application away.
bool TestDisplay::start()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        server_.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        waitUntil(
            [&] {
                server_.waitForReadyRead(50);
                number += server_.readAllStandardOutput();
                return number.contains('\n') || server_.state() == QProcess::NotRunning;
            },
            30'000);
        name_ = u':' + QString::fromLatin1(number.trimmed());
        if (number.contains('\n') && server_.state() == QProcess::Running &&
            !xdotool({QStringLiteral("getdisplaygeometry")}).isEmpty())
            return true;
        server_.kill();
        server_.waitForFinished(10'000);
    }
    return false;
}

QByteArray TestDisplay::xdotool(const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    tool.setProcessEnvironment(env);
    tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), arguments);
    tool.waitForFinished(30'000);
    return tool.readAllStandardOutput().trimmed();
}

QByteArray TestDisplay::windowOf(const QProcess& process) const
{
    QByteArray window;
    waitUntil(
        [&] {
            const QList<QByteArray> found =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                         QString::number(process.processId()), QStringLiteral("--name"),
                         QStringLiteral("Quaro Select")})
                    .split('\n');
            bool isWindow = false;
            found.value(0).toULongLong(&isWindow);
            window = isWindow ? found.value(0) : QByteArray();
            return !window.isEmpty() || process.state() == QProcess::NotRunning;
        },
        60'000);
    return window;
}

void TestDisplay::type(const QByteArray& window, const QStringList& keys) const
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
}

} // namespace tarvo::test
