#pragma once
// The open screen, shown whenever no shoot is open: the application's name, "Choose Folder…",
// the error card of a failed open, and the recent folders (at most ten, newest first), all on one
// centred card. The whole screen is a drop target for a folder or a photo of one.
//
// Everything it shows comes from the central state; everything it does is a call into it, into
// the folder chooser or into the file manager. Whether a recent folder is still there is asked
// off the GUI thread, one question per folder at a time: until the answer comes its row shows as
// available, for a second at most; a folder that has not answered by then shows as unavailable
// until it does.

#include "Concurrency/Generation.h"
#include "Store/RecentFolder.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarvo {

class AppState;
class FolderDropHighlight;
class OpenErrorRecoveryView;
class PrimaryButton;
class RecentRow;

class OpenView final : public QWidget {
    Q_OBJECT
public:
    explicit OpenView(AppState& appState, QWidget* parent = nullptr);

    // Runs the folder chooser and opens the chosen folder.
    void chooseFolder();

    // What is on screen.
    QList<RecentRow*> recentRows() const;
    bool showsEmptyRecentState() const;
    OpenErrorRecoveryView* errorCard() const { return m_errorCard; }
    PrimaryButton* chooseButton() const { return m_choose; }
    FolderDropHighlight* dropHighlight() const { return m_highlight; }
    // True while a row of the current list waits for its first answer within its second.
    bool isCheckingAvailability() const;

    // How long a row shows as available while its folder has not answered.
    static constexpr std::chrono::milliseconds availabilityPatience{1000};

    // The folder chooser used by chooseFolder (tests replace it).
    using FolderChooser = std::function<std::optional<QString>(QWidget*)>;
    void setFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

Q_SIGNALS:
    // Every listed folder has answered or has had its second.
    void availabilityChecked();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeHeader();
    void rebuildErrorCard();
    void rebuildRecents();
    void checkAvailability();
    // What a row's folder has said: nothing yet (and whether its second has passed), or whether
    // it is there.
    struct Availability {
        std::optional<bool> answer;
        bool overdue = false;
    };
    void settleAvailability(const QString& url, const Availability& availability);
    void noteWhetherChecked();
    // Opens a recent folder that answered as there, as a launch into it would; says at once that
    // one which has not answered yet is not answering.
    void openRecent(const RecentFolder& folder);

    AppState& m_appState;
    QVBoxLayout* m_cardLayout = nullptr;
    PrimaryButton* m_choose = nullptr;
    QWidget* m_errorSlot = nullptr;
    OpenErrorRecoveryView* m_errorCard = nullptr;
    QWidget* m_recentList = nullptr;
    QVBoxLayout* m_recentListLayout = nullptr;
    QScrollArea* m_recentScroll = nullptr;
    QWidget* m_emptyState = nullptr;
    FolderDropHighlight* m_highlight = nullptr;
    FolderChooser m_chooser;
    Generation m_availabilityGeneration;
    QHash<QString, Availability> m_availability; // by folder, for the current list
    bool m_checkedSignalled = false;
};

} // namespace tarvo
