#pragma once
// The window the process shows until the workspace window exists: titled with the application's
// name, closing it (or Ctrl+Q) quits, and it tells what an external open request decided.

#include "Folder/ExternalFolderOpen.h"

#include <QLabel>
#include <QMainWindow>

namespace tarvo {

class StartupWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit StartupWindow(QWidget* parent = nullptr);

    // Shows the decided folder or the refusal and brings the window forward.
    void present(const ExternalFolderOpen::Decision& decision);
    QString message() const { return message_->text(); }

private:
    QLabel* message_;
};

} // namespace tarvo
