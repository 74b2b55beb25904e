#include "Views/OpenFolderPanel.h"

#include "Localization/L10n.h"

#include <QFileDialog>

namespace tarvo {

std::optional<QString> chooseFolderWithPanel(QWidget* parent)
{
    QFileDialog panel(parent);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, L10n::tr(QStringLiteral("Open"), "Open panel button"));
    panel.setWindowTitle(L10n::tr(QStringLiteral("Choose a folder of RAW files to cull"), "Open panel"));
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace tarvo
