#include "Views/OpenFolderPanel.h"

#include "Localization/L10n.h"

#include <QFileDialog>

namespace tarvo {

std::optional<QString> chooseFolderWithPanel(QWidget* parent, const QString& startFolder)
{
    return chooseFolderWithLabels(
        parent, L10n::tr(QStringLiteral("Open"), "Open panel button"),
        L10n::tr(QStringLiteral("Choose a folder of RAW files to cull"), "Open panel"), startFolder);
}

namespace {

// Runs the panel modally; the one path chosen, or nothing when cancelled.
std::optional<QString> run(QFileDialog& panel, const QString& acceptLabel, const QString& title)
{
    panel.setLabelText(QFileDialog::Accept, acceptLabel);
    // The panel shows its message where the desktop puts a dialog's title.
    panel.setWindowTitle(title);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace

std::optional<QString> chooseFolderWithLabels(QWidget* parent, const QString& acceptLabel,
                                              const QString& message, const QString& startFolder)
{
    QFileDialog panel(parent, QString(), startFolder);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    return run(panel, acceptLabel, message);
}

std::optional<QString> chooseFileWithLabels(QWidget* parent, const QString& acceptLabel,
                                            const QString& message)
{
    QFileDialog panel(parent);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    return run(panel, acceptLabel, message);
}

std::optional<QString> chooseJSONFileToSave(QWidget* parent, const QString& suggestedName,
                                            const QString& acceptLabel, const QString& title)
{
    QFileDialog panel(parent);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(QStringLiteral("JSON (*.json)"));
    panel.setDefaultSuffix(QStringLiteral("json"));
    panel.selectFile(suggestedName);
    return run(panel, acceptLabel, title);
}

} // namespace tarvo
