#pragma once
// Folders that reach the window from outside the open screen: items the desktop (or a second
// launch, or the command line) asks the application to open, and items dropped on the window.
// The first one that is a shoot folder opens; otherwise the user is told why nothing opened: as a
// toast over the workspace while a shoot is open, on the open screen's error card otherwise.
//
// ExternalOpenHintController holds the toast's notice and what the open screen needs to know of
// the last refusal it showed; ExternalOpenDelivery applies open requests and drops to the central
// state; ExternalOpenHintOverlay is the toast; installFolderDropImport makes a widget a drop
// target and FolderDropHighlight marks it while a drag hovers.

#include "Folder/DropImport.h"
#include "Folder/ExternalFolderOpen.h"
#include "Views/ToastSupport.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QLabel;

namespace tarvo {

class AppState;

class ExternalOpenHintController final : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString message;
        QUuid token; // fresh for every notice, so the same text twice is two notices
        bool operator==(const Notice&) const = default;
    };

    static ExternalOpenHintController& shared();

    const std::optional<Notice>& notice() const { return m_notice; }
    const std::optional<QString>& openScreenRefusalURL() const { return m_openScreenRefusalURL; }
    bool openScreenOffersRetry() const { return m_openScreenOffersRetry; }

    // A new notice with this message.
    void present(const QString& message);
    // No notice and no recorded refusal.
    void dismiss();
    // The refusal goes to the open screen's card: no toast, and whether Retry fits that item.
    void recordOpenScreenRefusal(const ExternalFolderOpen::Decision& decision);
    // Whether the open screen's card offers Retry for the item its error concerns: always, except
    // for the item of the recorded refusal, which offers it only when the refusal said so.
    bool offersRetry(const std::optional<QString>& url) const;

Q_SIGNALS:
    void noticeChanged();

private:
    ExternalOpenHintController() = default;
    void setNotice(std::optional<Notice> notice);

    std::optional<Notice> m_notice;
    std::optional<QString> m_openScreenRefusalURL;
    bool m_openScreenOffersRetry = false;
};

namespace ExternalOpenDelivery {

// The form in which the central state and the controller keep an item: its path for a local
// file URL, the URL text otherwise.
QString itemText(const QUrl& url);

// Items the desktop, the command line or a second launch asked the application to open. The
// file-system look-ups run off the GUI thread, like a drop's, and the outcome is applied there
// unless another open or drop has happened meanwhile. The future finishes once the outcome was
// applied or dropped.
QFuture<void> apply(const QList<QUrl>& urls, AppState& appState);
// The outcome of such a decision, applied: opens the folder, or reports the refusal.
void applyDecision(const ExternalFolderOpen::Decision& decision, AppState& appState);

// Items dropped on the window, in drop order. The file-system look-ups run off the GUI thread;
// the outcome is applied there unless another open or drop has happened meanwhile (then it is
// dropped). The future finishes once the outcome was applied or dropped.
QFuture<void> applyDrop(const QList<QUrl>& urls, AppState& appState);

// How a drop's outcome is applied: its folder opens; without one, the items are refused exactly
// as an external open of them would be (`refusal`, decided from the same list).
void applyDropDecision(const DropImport::Decision& drop, const ExternalFolderOpen::Decision& refusal,
                       AppState& appState);

// Counts every open request and drop; an outcome is applied only while it is unchanged.
std::uint64_t deliveryGeneration();

// What decides an open request from the file system: ExternalFolderOpen::decide, unless a test
// puts a slow one in its place (empty restores it). Called off the GUI thread.
using Decide = std::function<ExternalFolderOpen::Decision(const QList<QUrl>&)>;
void setDecide(Decide decide);

} // namespace ExternalOpenDelivery

// The refusal toast: the notice for 2.0 s, below the top bar, clicks passing through.
class ExternalOpenHintOverlay final : public ToastOverlay {
    Q_OBJECT
public:
    static constexpr int holdMs = 2000;
    static constexpr int fadeInMs = 100;
    static constexpr int fadeOutMs = 250;

    explicit ExternalOpenHintOverlay(QWidget* parent = nullptr,
                                     ExternalOpenHintController& hint = ExternalOpenHintController::shared(),
                                     MainQueue& queue = MainQueue::standard());

    // The notice on the card; kept after it faded out.
    const std::optional<ExternalOpenHintController::Notice>& shownNotice() const { return m_shown; }
    QString message() const;

protected:
    // A message wraps only when the workspace is too narrow for it on one line.
    void prepareCardLayout() override;

private:
    void noticeChanged();

    ExternalOpenHintController& m_hint;
    std::optional<ExternalOpenHintController::Notice> m_shown;
    QLabel* m_message;
};

// Makes `target` accept drags of file URLs: `setTargeted` hears true while such a drag hovers and
// false when it leaves or drops; a drop goes to ExternalOpenDelivery::applyDrop and is always
// accepted. The returned object belongs to `target`.
QObject* installFolderDropImport(QWidget* target, AppState& appState, std::function<void(bool)> setTargeted);

// The accent outline that marks the window as a drop target while a drag hovers over it, and,
// where asked, the caption "Drop a folder or photo to open". Fills its parent's area; never takes
// a click.
class FolderDropHighlight final : public QWidget {
    Q_OBJECT
public:
    explicit FolderDropHighlight(bool showsCaption = false, QWidget* parent = nullptr);

    bool isTargeted() const { return m_targeted; }
    void setTargeted(bool targeted);
    bool showsCaption() const { return m_showsCaption; }
    // The caption as currently shown (hidden while not targeted).
    QWidget* caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCaption();

    const bool m_showsCaption;
    bool m_targeted = false;
    QWidget* m_caption;
};

} // namespace tarvo
