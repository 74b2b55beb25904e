// tarvo-dev: the core libraries from the command line, for developers. Holds no logic of its
// own; each subcommand file calls the libraries.
#include "DevCommand.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvo::dev {

namespace {
std::vector<DevCommand>& commands()
{
    static std::vector<DevCommand> all;
    return all;
}
} // namespace

bool registerCommand(DevCommand command)
{
    commands().push_back(std::move(command));
    return true;
}

} // namespace tarvo::dev

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    auto& all = tarvo::dev::commands();
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return qstrcmp(a.name, b.name) < 0; });
    if (!args.isEmpty()) {
        const QString name = args.takeFirst();
        for (const auto& command : all)
            if (name == QLatin1String(command.name))
                return command.run(args);
        std::fprintf(stderr, "tarvo-dev: unknown command \"%s\"\n", name.toLocal8Bit().constData());
    }
    std::fprintf(stderr, "usage:\n");
    for (const auto& command : all)
        std::fprintf(stderr, "  tarvo-dev %s %s\n", command.name, command.usage);
    return 2;
}
