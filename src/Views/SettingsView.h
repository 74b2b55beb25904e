#pragma once
// The settings sheet: the health of the installation (catalogue, studio application, derivative
// cache), the culling and viewer preferences and the derivative cache's limit. It keeps no copy of
// any setting: every control reads the central state and writes through its setters, which store
// the value at once; there is no apply step, and closing the sheet commits nothing further. The
// last section lets an AI agent in through the MCP service and shows what agents did; it holds no
// MCP logic of its own. The content of a window-modal dialog, built afresh for every
// presentation.

#include "Model/Asset.h"
#include "Store/CacheMaintenance.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace quaro {
class AuditLogEntry;
}

namespace tarvo {

class AgentAccess;
class AppState;
class SettingsController;
class SettingsStatusRow;
class SettingsToggle;
class SymbolView;

class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;
    static constexpr int sheetHeight = 620;
    // The automatic limits offered, in gigabytes; 0 is no limit.
    static constexpr std::array<std::int64_t, 6> cacheLimitChoices{0, 2, 5, 10, 20, 50};

    // `mcp` is the AI-agent service; without one the agent section is left out.
    SettingsView(AppState& appState, SettingsController& settings, AgentAccess* mcp,
                 QWidget* parent = nullptr);

    // A byte count in the desktop's file-size convention, in kilobytes, megabytes or gigabytes
    // only: "0 KB", "512 KB", "1.5 MB", "2.25 GB", "5,000 GB".
    static QString formatBytes(std::int64_t bytes);
    // Photos that count as soft under `threshold`: a score below it, or no score and the
    // analysis' own blur verdict.
    static int softCount(const QList<Asset>& assets, double threshold);
    // The limit as the sheet shows it: a negative stored value means no limit.
    static std::int64_t shownCacheLimit(std::int64_t storedGB);

    // The last measured cache statistics; none while measuring.
    const std::optional<CacheMaintenance::Stats>& cacheStats() const { return m_cacheStats; }

    // The parts, for tests and assistive technology.
    const SettingsStatusRow* databaseRow() const { return m_databaseRow; }
    const SettingsStatusRow* studioRow() const { return m_studioRow; }
    const SettingsStatusRow* cacheRow() const { return m_cacheRow; }
    QSlider* blurSlider() const { return m_blurSlider; }
    QSlider* peakingSlider() const { return m_peakingSlider; }
    QLabel* blurReadout() const { return m_blurReadout; }
    QLabel* peakingReadout() const { return m_peakingReadout; }
    QLabel* softCountLabel() const { return m_softCount; }
    SettingsToggle* keepersToggle() const { return m_keepersToggle; }
    SettingsToggle* peakingToggle() const { return m_peakingToggle; }
    SettingsToggle* histogramToggle() const { return m_histogramToggle; }
    // The size row's text as shown: the figures, or "Calculating…" while measuring.
    QString cacheSizeShown() const;
    QPushButton* cacheLimitButton() const { return m_cacheLimitButton; }
    QMenu* cacheLimitMenu() const { return m_cacheLimitMenu; }
    QLabel* cacheFooter() const { return m_cacheFooter; }
    QToolButton* closeButton() const { return m_closeButton; }
    // The AI-agent section (SettingsViewAgent.cpp); empty and hidden without a service.
    QWidget* agentSection() const { return m_agentSection; }
    SettingsToggle* agentAccessToggle() const { return m_agentAccessToggle; }
    SettingsToggle* agentWritesToggle() const { return m_agentWritesToggle; }
    QPushButton* agentExportButton() const { return m_agentExportButton; }
    // The status line's text for the consent's connection state.
    QString mcpStatusText() const;
    // The result of the last export of the agent activity; none until one finished.
    const std::optional<QString>& auditExportMessage() const { return m_auditExportMessage; }

    // Asks where the agent activity goes; none when the user cancels. A save panel by default.
    using ExportFileChooser = std::function<std::optional<QString>(QWidget* parent)>;
    void setExportFileChooser(ExportFileChooser chooser) { m_chooseExportFile = std::move(chooser); }

    // Slider positions of the peaking slider per unit of sensitivity.
    static constexpr int peakingSteps = 1000;

Q_SIGNALS:
    // A measurement finished and its figures are shown.
    void cacheStatsChanged();
    // An export of the agent activity finished and its result line is shown.
    void auditExportMessageChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header();
    // A section's box, its rows `spacing` apart, starting with its title when one is given.
    struct Section {
        QWidget* box;
        QVBoxLayout* rows;
    };
    Section section(const char* objectName, int spacing, const QString& title = {},
                    const QString& symbol = {});
    QWidget* statusSection();
    void refreshStatus();
    // Preferences (SettingsViewPreferences.cpp).
    QWidget* blurSection();
    QWidget* peakingSection();
    QWidget* keepersSection();
    QWidget* overlaysSection();
    void refreshPreferences();
    void refreshSoftCount();
    // Derivative cache (SettingsViewCache.cpp).
    QWidget* cacheSection();
    void refreshCacheSection();
    QString cacheSizeText() const;
    // One cache-limit enforcement run with the current limit, then the settled statistics; a
    // newer run makes an older one's figures stale.
    void measureCache();
    // AI agent (SettingsViewAgent.cpp).
    QWidget* mcpSection();
    void refreshMcpSection();
    void refreshActivity();
    QWidget* connectField(const QString& caption, const QString& value, QWidget* parent);
    QWidget* activityPlaceholder(const QString& text, QWidget* parent);
    QWidget* activityRow(const quaro::AuditLogEntry& entry, QWidget* parent);
    void exportAgentActivity();

    AppState& m_appState;
    SettingsController& m_settings;
    AgentAccess* m_mcp;

    std::optional<CacheMaintenance::Stats> m_cacheStats;
    std::uint64_t m_cacheRun = 0;
    std::optional<std::int64_t> m_measuredLimit; // the limit the running measurement is for

    QToolButton* m_closeButton = nullptr;
    SettingsStatusRow* m_databaseRow = nullptr;
    SettingsStatusRow* m_studioRow = nullptr;
    SettingsStatusRow* m_cacheRow = nullptr;
    QSlider* m_blurSlider = nullptr;
    QLabel* m_blurReadout = nullptr;
    QLabel* m_softCount = nullptr;
    QSlider* m_peakingSlider = nullptr;
    QLabel* m_peakingReadout = nullptr;
    SettingsToggle* m_keepersToggle = nullptr;
    SettingsToggle* m_peakingToggle = nullptr;
    SettingsToggle* m_histogramToggle = nullptr;
    QLabel* m_cacheSize = nullptr;
    QLabel* m_cacheMeasuring = nullptr;
    QPushButton* m_cacheLimitButton = nullptr;
    QMenu* m_cacheLimitMenu = nullptr;
    QLabel* m_cacheFooter = nullptr;
    QWidget* m_agentSection = nullptr;
    SettingsToggle* m_agentAccessToggle = nullptr;
    QLabel* m_agentAccessReason = nullptr;
    QWidget* m_agentWarning = nullptr;
    QWidget* m_agentConnection = nullptr;
    SettingsToggle* m_agentWritesToggle = nullptr;
    SymbolView* m_agentStatusIcon = nullptr;
    QLabel* m_agentStatus = nullptr;
    QPushButton* m_agentExportButton = nullptr;
    QWidget* m_agentActivity = nullptr;
    QLabel* m_agentExportResult = nullptr;
    std::optional<QString> m_auditExportMessage;
    ExportFileChooser m_chooseExportFile;
};

} // namespace tarvo
