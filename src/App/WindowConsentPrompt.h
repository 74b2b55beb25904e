#pragma once
// The consent prompt the agent service asks before a destructive call: the alert over the
// application's window, or over no window once it has gone. While the settings sheet is open the
// question waits for it to close, so that the alert never covers the switch that turns the agent
// off.

#include "State/ConsentPrompt.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QMessageBox;

namespace tarvo {

class WindowConsentPrompt final : public ConsentPrompt {
public:
    explicit WindowConsentPrompt(QWidget* window);

    void ask(const QString& tool, const QString& detail, std::function<void(bool allowed)> answered) override;
    void withdraw() override;

private:
    struct Question {
        QString tool;
        QString detail;
        std::function<void(bool)> answered;
    };
    void showWhenFree();

    QPointer<QWidget> window_;
    std::optional<Question> waiting_;
    QPointer<QMessageBox> shown_;
    // Ends the watch of the settings sheet with the prompt.
    QObject context_;
};

} // namespace tarvo
