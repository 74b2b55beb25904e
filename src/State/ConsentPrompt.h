#pragma once
// The question put to the user before an AI agent's destructive call runs. The agent service asks
// it; the window supplies it, so that the service needs no widget and the widgets need no service.

#include <QString>

#include <stop_token>

namespace tarvo {

class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;

    // Asked on the GUI thread with the tool's name and the call's detail text; true only for an
    // explicit Allow. Stop requested on `withdrawn` (the call's connection has ended) takes the
    // question back unanswered, which refuses the call.
    virtual bool confirm(const QString& tool, const QString& detail, std::stop_token withdrawn) = 0;
};

} // namespace tarvo
