#pragma once
// The sheet that relinks one missing photo by hand: the user chooses a file, the central state
// looks for the single inactive photo whose identity and revision it matches exactly, and "Relink"
// attaches that photo, with its decisions, to the file. The sheet holds no state of its own; it
// shows the central state's chosen file, candidates, message and busy flag, and empties them when
// it goes. While the identity checks are paused it says why, offers to reset them and does not
// relink.
//
// The content of a window-modal dialog: Escape cancels, Return relinks while relinking is possible.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace tarvo {

class AppState;
class SymbolView;
class ToolbarSpinner;

// One line of text, shortened in its middle when it does not fit; the whole text stays its tool
// tip and accessible name.
class MiddleElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_fullText;
};

class RelinkMissingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 620;
    static constexpr int sheetHeight = 330; // the least: it grows where a message needs more

    explicit RelinkMissingView(AppState& appState, QWidget* parent = nullptr);

    // The file chooser "Choose RAW…" runs; tests give their own.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    static std::optional<QString> chooseFileWithPanel(QWidget* parent);

    QPushButton* chooseButton() const { return m_chooseButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* relinkButton() const { return m_relinkButton; }
    QPushButton* resetChecksButton() const { return m_resetChecksButton; }
    const MiddleElidedLabel* pathLabel() const { return m_pathLabel; }
    const QWidget* progress() const;
    const QWidget* matchBlock() const { return m_matchBlock; }
    const QLabel* matchPathLabel() const { return m_matchPath; }
    const QWidget* errorBlock() const { return m_errorBlock; }
    const QLabel* errorLabel() const { return m_errorText; }
    const QWidget* pauseBlock() const { return m_pauseBlock; }
    const QLabel* pauseLabel() const { return m_pauseText; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* fileRow();
    QWidget* matchSection();
    QWidget* errorSection();
    QWidget* pauseSection();
    QWidget* buttonRow();
    void chooseFile();
    void cancel();
    void refresh();
    void fitHeight();

    AppState& m_appState;
    FileChooser m_chooseFile;
    QPushButton* m_chooseButton = nullptr;
    MiddleElidedLabel* m_pathLabel = nullptr;
    ToolbarSpinner* m_spinner = nullptr;
    QWidget* m_matchBlock = nullptr;
    QLabel* m_matchPath = nullptr;
    QWidget* m_errorBlock = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_pauseBlock = nullptr;
    QLabel* m_pauseText = nullptr;
    QPushButton* m_resetChecksButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_relinkButton = nullptr;
};

} // namespace tarvo
