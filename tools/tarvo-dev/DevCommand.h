#pragma once
// Subcommands of the developer tool register themselves here, one file each.

#include <QStringList>

#include <functional>

namespace tarvo::dev {

struct DevCommand {
    const char* name;
    const char* usage;
    std::function<int(const QStringList& args)> run; // exit status
};

// Registers a subcommand at static-initialisation time; use through TARVO_DEV_COMMAND.
bool registerCommand(DevCommand command);

} // namespace tarvo::dev

#define TARVO_DEV_CONCAT2(a, b) a##b
#define TARVO_DEV_CONCAT(a, b) TARVO_DEV_CONCAT2(a, b)
#define TARVO_DEV_COMMAND(name, usage, fn)                                                                   \
    static const bool TARVO_DEV_CONCAT(tarvoDevRegistered_, __LINE__) =                                      \
        ::tarvo::dev::registerCommand({name, usage, fn})
