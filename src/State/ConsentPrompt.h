#pragma once
// The question put to the user before an AI agent's destructive call runs. The agent service asks
// it; the window supplies it, so that the service needs no widget and the widgets need no service.

#include <QString>

#include <functional>

namespace tarvo {

class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;

    // Puts the question on the GUI thread with the tool's name and the call's detail text and
    // returns at once; `answered` runs once, on the GUI thread, true only for an explicit Allow.
    // The service asks one question at a time: the next only once this one is answered.
    virtual void ask(const QString& tool, const QString& detail,
                     std::function<void(bool allowed)> answered) = 0;
    // Takes the open question back unanswered: its `answered` hears false.
    virtual void withdraw() = 0;
};

} // namespace tarvo
