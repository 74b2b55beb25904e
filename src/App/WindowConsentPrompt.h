#pragma once
// The consent prompt the agent service asks before a destructive call: the modal alert over the
// application's window, or over no window once it has gone.

#include "State/ConsentPrompt.h"

#include <QPointer>
#include <QWidget>

namespace tarvo {

class WindowConsentPrompt final : public ConsentPrompt {
public:
    explicit WindowConsentPrompt(QWidget* window) : window_(window) {}

    bool confirm(const QString& tool, const QString& detail, std::stop_token withdrawn) override;

private:
    QPointer<QWidget> window_;
};

} // namespace tarvo
