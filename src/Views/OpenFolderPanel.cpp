#include "Views/OpenFolderPanel.h"

#include "Localization/L10n.h"
#include "Platform/FileChooserPortal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <array>

namespace tarvo {

std::optional<QString> chooseFolderWithPanel(QWidget* parent, const QString& startFolder)
{
    return chooseFolderWithLabels(
        parent, L10n::tr(QStringLiteral("Open"), "Open panel button"),
        L10n::tr(QStringLiteral("Choose a folder of RAW files to cull"), "Open panel"), startFolder);
}

namespace {

// What the panel is asked: its confirm button, its message and what may be chosen.
struct PanelRequest {
    QString acceptLabel;
    QString message;
    bool directory = true;
    std::optional<QString> startFolder; // none: the panel's own choice
    QString suggestedName;              // the name a save panel proposes
};

struct ChooserBus {
    std::optional<QDBusConnection> bus; // none: the session bus
    // Learnt once: a desktop without the portal does not get one while the process runs.
    bool portalMissing = false;
};

ChooserBus& chooserBus()
{
    static ChooserBus state;
    return state;
}

// The portal's name for the window, when the platform has one it can name.
QString portalWindowName(QWidget* parent)
{
    if (!parent || QGuiApplication::platformName() != u"xcb")
        return {};
    return QStringLiteral("x11:") + QString::number(parent->window()->winId(), 16);
}

// The desktop's chooser, out of process: none when the desktop has no portal that can answer,
// else the chosen path or nothing when cancelled. While it is up the window takes no input but
// goes on drawing and working, as under any modal dialog.
std::optional<std::optional<QString>> runPortal(QWidget* parent, const PanelRequest& request)
{
    ChooserBus& state = chooserBus();
    if (state.portalMissing)
        return std::nullopt;
    // Stands for the portal's dialog in this process: modal, never on screen, as Qt's own stand-in
    // for a native dialog is.
    QDialog standIn(parent);
    standIn.setAttribute(Qt::WA_DontShowOnScreen);
    FileChooserPortal portal(state.bus.value_or(QDBusConnection::sessionBus()));
    std::optional<FileChooserPortal::Outcome> outcome;
    QString path;
    QObject::connect(&portal, &FileChooserPortal::finished, &standIn,
                     [&](FileChooserPortal::Outcome answer, const QString& chosen) {
                         outcome = answer;
                         path = chosen;
                         standIn.done(QDialog::Accepted);
                     });
    portal.open({request.message, request.acceptLabel, request.directory, portalWindowName(parent),
                 request.startFolder});
    standIn.exec();
    if (outcome == FileChooserPortal::Outcome::unavailable) {
        state.portalMissing = true;
        return std::nullopt;
    }
    if (outcome == FileChooserPortal::Outcome::chosen)
        return std::optional<QString>(path);
    return std::optional<QString>(); // cancelled, or the application is quitting
}

enum class PanelKind { folder, file, saveJSON };

// Qt's own file dialog as it is kept between uses (see retainedPanel): it leaves nothing of itself
// behind when it closes, for the keyboard or for a screen reader.
class KeptFileDialog final : public QFileDialog {
public:
    void done(int result) override
    {
        // A Return typed while the name field's completion list is up closes the panel with the
        // list still up. The list goes first, while the panel still holds the keyboard: left until
        // the panel has gone, the toolkit would still be in the list's hold when the window under
        // it takes the keyboard back, and would drop that hand-over, leaving the keyboard (and a
        // screen reader) on the hidden panel's name field, and the window's controls unheard.
        for (QCompleter* completer : findChildren<QCompleter*>())
            if (QAbstractItemView* list = completer->popup(); list && list->isVisible())
                list->hide();
        QFileDialog::done(result);
    }

    void setVisible(bool visible) override
    {
        // Its place list ("Look in") follows the folders it has read, which it watches while kept:
        // every change in one of them (in a busy /tmp, dozens a second) tells a screen reader the
        // list's current place anew, from a dialog that is not even shown. Hidden, it has no
        // current place, which nothing then re-tells; shown again, its first entry, the folder it
        // shows, is current again, as the dialog itself keeps it.
        auto* places = findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        if (visible && places && places->currentIndex() < 0 && places->count() > 0)
            places->setCurrentIndex(0);
        QFileDialog::setVisible(visible);
        if (!visible && places)
            places->setCurrentIndex(-1);
    }
};

// Qt's own file dialog, kept for the life of the process, one per kind, and never destroyed:
// destroying it waits for its file-information thread, which a drive that stopped answering holds
// inside a look-up for as long as the drive hangs, and the window would wait with it. Between
// uses it belongs to no window, so no window takes it along when it goes.
QFileDialog& retainedPanel(PanelKind kind)
{
    static std::array<QPointer<QFileDialog>, 3> panels;
    QPointer<QFileDialog>& panel = panels.at(static_cast<std::size_t>(kind));
    if (!panel) {
        panel = new KeptFileDialog; // never deleted (see above)
        // Custom folder icons and resolved links are read from the folders and items listed, any
        // of which may lie on a drive that stopped answering.
        panel->setOption(QFileDialog::DontUseCustomDirectoryIcons);
        panel->setOption(QFileDialog::DontResolveSymlinks);
    }
    return *panel;
}

// The folder the name field names, read as the dialog reads a typed name (against the folder it
// shows; "~" is the home folder), when it is a folder. The dialog itself answers with a folder
// selected in its list before a typed one, and its list can hold a selection the photographer no
// longer sees; what the field shows is what was chosen, typed or clicked.
std::optional<QString> folderInNameField(const QFileDialog& panel)
{
    const auto* name = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name || name->text().isEmpty())
        return std::nullopt;
    QString text = name->text();
    if (text == u"~" || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    const QString path = QDir::cleanPath(panel.directory().absoluteFilePath(text));
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

// A desktop without a window manager gives the keyboard to no window once the panel's own window
// is gone, and keys typed then would be acted on behind a screen reader's back: the window the
// panel came over takes it back, as a window manager would hand it, once the panel has closed and
// while no other modal window is up.
void returnKeyboardTo(QWidget* parent)
{
    if (!parent)
        return;
    QWidget* window = parent->window();
    QTimer::singleShot(0, window, [window] {
        const QWidget* modal = QApplication::activeModalWidget();
        if (window->isVisible() && !window->isMinimized() && (!modal || modal == window))
            window->activateWindow();
    });
}

// Runs the panel modally over `parent`; the one path chosen, or nothing when cancelled.
std::optional<QString> runQtPanel(QWidget* parent, QFileDialog& panel, const PanelRequest& request)
{
    panel.setParent(parent, panel.windowFlags());
    panel.setLabelText(QFileDialog::Accept, request.acceptLabel);
    // The panel shows its message where the desktop puts a dialog's title.
    panel.setWindowTitle(request.message);
    if (request.startFolder) {
        panel.setDirectory(*request.startFolder);
        // The kept panel still holds what was chosen last time (the shoot it opened) in its lists
        // and its name field: from the start folder nothing is chosen yet, so accepting at once
        // chooses that folder.
        // The name field first: emptying it makes the dialog select the folder it shows, and that
        // selection, kept, would outweigh whatever is typed into the field afterwards.
        if (auto* name = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->clear();
        for (QAbstractItemView* list : panel.findChildren<QAbstractItemView*>())
            if (list->selectionModel())
                list->selectionModel()->clearSelection();
    }
    if (!request.suggestedName.isEmpty())
        panel.selectFile(request.suggestedName);
    const QPointer<QFileDialog> alive(&panel);
    const bool accepted = panel.exec() == QDialog::Accepted;
    if (!alive)
        return std::nullopt; // its window went, and took it along
    returnKeyboardTo(parent);
    QStringList chosen = panel.selectedFiles();
    if (request.directory)
        if (std::optional<QString> named = folderInNameField(panel))
            chosen = QStringList{*named};
    panel.setParent(nullptr, panel.windowFlags());
    if (!accepted || chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

std::optional<QString> choose(QWidget* parent, PanelKind kind, const PanelRequest& request)
{
    if (kind != PanelKind::saveJSON)
        if (std::optional<std::optional<QString>> answered = runPortal(parent, request))
            return *answered;
    QFileDialog& panel = retainedPanel(kind);
    switch (kind) {
    case PanelKind::folder:
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case PanelKind::file:
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case PanelKind::saveJSON:
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setFileMode(QFileDialog::AnyFile);
        panel.setNameFilter(QStringLiteral("JSON (*.json)"));
        panel.setDefaultSuffix(QStringLiteral("json"));
        break;
    }
    return runQtPanel(parent, panel, request);
}

} // namespace

std::optional<QString> chooseFolderWithLabels(QWidget* parent, const QString& acceptLabel,
                                              const QString& message, const QString& startFolder)
{
    std::optional<QString> start;
    if (!startFolder.isEmpty())
        start = startFolder;
    return choose(parent, PanelKind::folder, {acceptLabel, message, true, std::move(start), {}});
}

std::optional<QString> chooseFileWithLabels(QWidget* parent, const QString& acceptLabel,
                                            const QString& message)
{
    return choose(parent, PanelKind::file, {acceptLabel, message, false, std::nullopt, {}});
}

std::optional<QString> chooseJSONFileToSave(QWidget* parent, const QString& suggestedName,
                                            const QString& acceptLabel, const QString& title)
{
    return choose(parent, PanelKind::saveJSON, {acceptLabel, title, false, std::nullopt, suggestedName});
}

void useFileChooserBusForTesting(std::optional<QDBusConnection> bus)
{
    chooserBus() = {std::move(bus), false};
}

} // namespace tarvo
