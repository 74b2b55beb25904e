/*
 * Holds at most one question and shows it as an alert once the settings sheet is closed and no
 * alert is up. Both a new question and the sheet's closing lead to showWhenFree, which decides
 * whether to open it.
 */
#include "App/WindowConsentPrompt.h"

#include "State/SettingsController.h"
#include "Views/MCPConsentAlert.h"

#include <QMessageBox>

#include <utility>

namespace tarvo {

WindowConsentPrompt::WindowConsentPrompt(QWidget* window) : window_(window)
{
    QObject::connect(&SettingsController::shared(), &SettingsController::isOpenChanged, &context_,
                     [this](bool open) {
                         if (!open)
                             showWhenFree();
                     });
}

void WindowConsentPrompt::ask(const QString& tool, const QString& detail, std::function<void(bool)> answered)
{
    waiting_ = Question{tool, detail, std::move(answered)};
    showWhenFree();
}

void WindowConsentPrompt::showWhenFree()
{
    if (!waiting_ || shown_ || SettingsController::shared().isOpen())
        return;
    shown_ = MCPConsentAlert::open(waiting_->tool, waiting_->detail, window_.data(), [this](bool allowed) {
        shown_ = nullptr;
        // The question is taken out before its callback runs, so a callback that asks again does
        // not have its new question erased.
        if (std::optional<Question> question = std::exchange(waiting_, std::nullopt))
            question->answered(allowed);
    });
}

void WindowConsentPrompt::withdraw()
{
    if (QMessageBox* box = shown_.data())
        return box->reject(); // answers false as it closes
    // Reached when no alert is up, as while settings are open.
    if (std::optional<Question> question = std::exchange(waiting_, std::nullopt))
        question->answered(false);
}

} // namespace tarvo
