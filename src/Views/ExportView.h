#pragma once
// The export sheet: hands the shown photos to the studio application, writes the ratings files
// (optionally filling Selects and Rejects), or copies the selects into a folder the user chooses;
// then shows the run's progress and its outcome. The content of a window-modal dialog; one run at
// most per presentation, and while it runs the sheet cannot be closed.

#include "Export/ExportSummary.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarvo {

class AppState;
class ExportController;

class ExportView final : public QWidget {
    Q_OBJECT
public:
    enum class Phase { configure, running, done };

    ExportView(AppState& appState, ExportController& exportController, QWidget* parent = nullptr);
    ~ExportView() override;

    Phase phase() const { return m_phase; }

    // What the platform does for the sheet, replaceable for tests: the folder panel of a copy
    // (nothing when cancelled), opening a web page, showing the error log in the file manager.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    void setURLOpener(std::function<void(const QUrl&)> opener) { m_openURL = std::move(opener); }
    void setLogRevealer(std::function<void(const QString&)> revealer) { m_revealLog = std::move(revealer); }
    // Whether the studio application was found; looked up afresh each time the sheet is built.
    void setVeskAvailable(bool available);

    // Starts beside the shoot (in the folder that holds it), never in it: the shoot itself is no
    // destination a copy may have.
    static std::optional<QString> chooseDestinationWithPanel(QWidget* parent, const QString& startFolder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header();
    QWidget* configure();
    QWidget* veskSection();
    QWidget* ratingsFileSection();
    QWidget* copyToFolderSection();
    QWidget* sectionDivider();
    QWidget* statRow(const QString& icon, QLabel* text);
    void refreshConfigure();
    void startExport();
    void chooseDestinationAndCopy();
    void enterRunning(const QString& verb);
    void showPhase(QWidget* page);
    void fitToContent();
    void closeSheet();

    // Progress and results (ExportViewResults.cpp).
    QWidget* running();
    void showProgress(std::int64_t done, std::int64_t total);
    void showDone();
    QWidget* doneView();
    QWidget* exportDoneView(const ExportSummary& summary);
    QWidget* copyDoneView(const CopySummary& summary);
    QWidget* resultHeader(bool clean, const QString& title);
    QLabel* resultLine(const QString& text);
    QWidget* issuesBox(const QStringList& errors, const QStringList& warnings);
    QWidget* doneButton();

    AppState& m_appState;
    ExportController& m_export;
    Phase m_phase = Phase::configure;
    bool m_copyBuckets = false;
    bool m_copyIncludeRejects = false;
    std::int64_t m_done = 0;
    std::int64_t m_total = 0;
    std::optional<ExportSummary> m_summary;
    std::optional<CopySummary> m_copySummary;
    QString m_copyDestination; // the folder the last copy run was given
    QString m_runningVerb;
    bool m_veskAvailable = false;

    FolderChooser m_chooseFolder;
    std::function<void(const QUrl&)> m_openURL;
    std::function<void(const QString&)> m_revealLog;
    QPointer<QWidget> m_filteredWindow;

    QToolButton* m_closeButton = nullptr;
    QVBoxLayout* m_phases = nullptr; // holds only the current phase, so the sheet fits it
    QWidget* m_configure = nullptr;
    QVBoxLayout* m_veskLayout = nullptr;
    QPushButton* m_veskButton = nullptr;
    QLabel* m_statText = nullptr;
    QCheckBox* m_copyBucketsToggle = nullptr;
    QLabel* m_guidance = nullptr;
    QPushButton* m_exportButton = nullptr;
    QCheckBox* m_includeRejectsToggle = nullptr;
    QPushButton* m_copyButton = nullptr;
    QWidget* m_running = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLine = nullptr;
    QWidget* m_doneView = nullptr;
};

} // namespace tarvo
