#pragma once
// What a hand-off to the studio application needs beside its launch queue: how the studio is
// launched and its inbox woken (replaceable, so tests release launches themselves), the one
// worker on which request files are written, one after another, and the texts the user sees.

#include "Concurrency/SerialQueue.h"
#include "State/StudioApplication.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class StudioHandoff final {
public:
    struct Services {
        StudioApplication::Launcher launch = StudioApplication::launch;
        // Called on the GUI thread.
        std::function<void()> wakeInbox = StudioApplication::postInboxWake;
    };

    StudioHandoff() = default;
    StudioHandoff(const StudioHandoff&) = delete;
    StudioHandoff& operator=(const StudioHandoff&) = delete;

    Services services;

    // The serial worker of the writes, made on first use.
    SerialQueue& writer();

    // After a launch: "1 photo sent to Quaro Photo", "N photos sent to …", or, when it failed,
    // "Quaro Photo not found"; nothing for no photos.
    static std::optional<QString> sendMessage(int count, bool launched);
    static QString notFoundMessage();
    // The request could not be written although the studio was found.
    static QString writeFailedMessage();

private:
    std::unique_ptr<SerialQueue> m_writer;
};

} // namespace tarvo
