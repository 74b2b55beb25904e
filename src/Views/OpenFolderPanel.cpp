#include "Views/OpenFolderPanel.h"

#include "Localization/L10n.h"

#include <QFileDialog>

namespace tarvo {

std::optional<QString> chooseFolderWithPanel(QWidget* parent)
{
    return chooseFolderWithLabels(
        parent, L10n::tr(QStringLiteral("Open"), "Open panel button"),
        L10n::tr(QStringLiteral("Choose a folder of RAW files to cull"), "Open panel"));
}

namespace {

std::optional<QString> runPanel(QWidget* parent, QFileDialog::FileMode mode, const QString& acceptLabel,
                                const QString& message)
{
    QFileDialog panel(parent);
    panel.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, acceptLabel);
    // The panel shows its message where the desktop puts a dialog's title.
    panel.setWindowTitle(message);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace

std::optional<QString> chooseFolderWithLabels(QWidget* parent, const QString& acceptLabel,
                                              const QString& message)
{
    return runPanel(parent, QFileDialog::Directory, acceptLabel, message);
}

std::optional<QString> chooseFileWithLabels(QWidget* parent, const QString& acceptLabel,
                                            const QString& message)
{
    return runPanel(parent, QFileDialog::ExistingFile, acceptLabel, message);
}

} // namespace tarvo
