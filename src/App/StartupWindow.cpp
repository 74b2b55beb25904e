/*
 * Builds a window around one centred label, whose text later follows the decisions passed in.
 */
#include "App/StartupWindow.h"

#include "Localization/L10n.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeySequence>

namespace tarvo {

StartupWindow::StartupWindow(QWidget* parent) : QMainWindow(parent), message_(new QLabel(this))
{
    setWindowTitle(L10n::appName());
    resize(1280, 860);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    setCentralWidget(message_);

    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // No menu holds this action, so the window must, or its shortcut would not fire.
    addAction(quit);
}

void StartupWindow::present(const ExternalFolderOpen::Decision& decision)
{
    // A folder wins over a notice; with neither, the label keeps its earlier text.
    if (decision.folderToOpen)
        message_->setText(QDir::toNativeSeparators(*decision.folderToOpen));
    else if (decision.notice)
        message_->setText(*decision.notice);
    show();
    raise();
    activateWindow();
}

} // namespace tarvo
