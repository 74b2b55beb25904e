#include "App/WindowConsentPrompt.h"

#include "Views/MCPConsentAlert.h"

#include <utility>

namespace tarvo {

bool WindowConsentPrompt::confirm(const QString& tool, const QString& detail, std::stop_token withdrawn)
{
    return MCPConsentAlert::ask(tool, detail, window_.data(), std::move(withdrawn));
}

} // namespace tarvo
