#include "Views/MCPConsentAlert.h"

#include "Localization/L10n.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarvo::MCPConsentAlert {

std::unique_ptr<QMessageBox> make(const QString& tool, const QString& detail, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setText(L10n::trf(QStringLiteral("Allow the AI agent to run “%@”?"), {tool}, "MCP consent"));
    // The detail is the call's own summary, shown as the agent's request stands.
    box->setInformativeText(detail);
    QPushButton* allow =
        box->addButton(L10n::tr(QStringLiteral("Allow"), "MCP consent"), QMessageBox::AcceptRole);
    box->addButton(L10n::tr(QStringLiteral("Deny"), "MCP consent"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

bool ask(const QString& tool, const QString& detail, QWidget* parent, std::stop_token withdrawn)
{
    if (withdrawn.stop_requested())
        return false;
    std::unique_ptr<QMessageBox> box = make(tool, detail, parent);
    // Nobody is left to act for once the asking call's connection has ended. The callback runs
    // on the thread that withdraws the question and only posts to the alert, which outlives it.
    QMessageBox* shown = box.get();
    const std::stop_callback close(withdrawn, [shown] {
        QMetaObject::invokeMethod(
            shown, [shown] { shown->reject(); }, Qt::QueuedConnection);
    });
    box->exec();
    // Escape, closing the window or any other ending than Allow refuses the call.
    QAbstractButton* clicked = box->clickedButton();
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

} // namespace tarvo::MCPConsentAlert
