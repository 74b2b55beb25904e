#include "Views/MCPConsentAlert.h"

#include "Localization/L10n.h"
#include "State/SettingsController.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include <utility>

namespace tarvo::MCPConsentAlert {

std::unique_ptr<QMessageBox> make(const QString& tool, const QString& detail, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(L10n::appName()); // as every window of the application is titled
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

QMessageBox* open(const QString& tool, const QString& detail, QWidget* parent,
                  std::function<void(bool)> answered)
{
    QMessageBox* box = make(tool, detail, parent).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Escape, closing the window or any other ending than Allow refuses the call.
    QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)]() mutable {
        QAbstractButton* clicked = box->clickedButton();
        if (auto answer = std::exchange(answered, nullptr))
            answer(clicked != nullptr && box->buttonRole(clicked) == QMessageBox::AcceptRole);
    });
    // An agent that asks again as soon as it is answered must never keep the user from the
    // switch that turns it off, nor from quitting. The settings sheet opened here comes over the
    // alert, which waits under it.
    auto* settings = new QShortcut(QKeySequence(Qt::Key_Comma), box);
    QObject::connect(settings, &QShortcut::activated, box,
                     [] { SettingsController::shared().setIsOpen(true); });
    // From whichever of the application's windows has the keyboard: the window under the alert
    // takes no keys of its own while the alert is up.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), box);
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    box->open();
    return box;
}

} // namespace tarvo::MCPConsentAlert
