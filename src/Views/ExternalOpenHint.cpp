/*
 * Handles files and folders handed to the application or dropped on a widget, and shows refusals.
 * Each request takes a new generation number, is decided on a thread pool and returns to the GUI
 * thread, where it is dropped if something newer has happened. An accepted folder is opened
 * through AppState. A refusal goes to the open screen's error card when no folder is open, and
 * otherwise to the shared controller, whose signal makes the overlay fade its toast in. Drops
 * arrive through an event filter and are first tried as an import, then explained as a refused
 * open.
 */
#include "Views/ExternalOpenHint.h"

#include "Concurrency/Generation.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/StateTask.h"
#include "Views/DesignSystem.h"
#include "Views/FileSystemProbes.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

// ------------------------------------------------------------------ controller

ExternalOpenHintController& ExternalOpenHintController::shared()
{
    // Never deleted, so overlays that hold a reference to it can be destroyed at any point during
    // exit.
    static ExternalOpenHintController* controller = new ExternalOpenHintController; // whole process
    return *controller;
}

// The notice is stored before the signal, because the overlay reads it back in its slot. The
// signal goes out even when nothing changed.
void ExternalOpenHintController::setNotice(std::optional<Notice> notice)
{
    m_notice = std::move(notice);
    Q_EMIT noticeChanged();
}

void ExternalOpenHintController::present(const QString& message)
{
    // A fresh token for each call tells two notices with the same text apart.
    setNotice(Notice{message, QUuid::createUuid()});
}

void ExternalOpenHintController::dismiss()
{
    m_openScreenRefusalURL.reset();
    m_openScreenOffersRetry = false;
    setNotice(std::nullopt);
}

// Remembers which item the open screen refused and whether trying it again makes sense. Any toast
// is cleared, since the error card carries the message instead.
void ExternalOpenHintController::recordOpenScreenRefusal(const ExternalFolderOpen::Decision& decision)
{
    m_openScreenRefusalURL = decision.noticeURL
                                 ? std::optional<QString>(ExternalOpenDelivery::itemText(*decision.noticeURL))
                                 : std::nullopt;
    m_openScreenOffersRetry = decision.offersRetry;
    setNotice(std::nullopt);
}

// Only the recorded item can be denied a retry. After a refusal of "/a/b.txt" without retry,
// "/a/b.txt" answers false, while "/a/c" or no item at all answers true. The comparison is by
// text, so `url` must be written the way itemText() writes it.
bool ExternalOpenHintController::offersRetry(const std::optional<QString>& url) const
{
    if (!url)
        return true;
    if (m_openScreenRefusalURL && *m_openScreenRefusalURL == *url)
        return m_openScreenOffersRetry;
    return true;
}

// ------------------------------------------------------------------ delivery

namespace ExternalOpenDelivery {

namespace {
Generation generation; // GUI thread only
// Empty means the standard decision. Only apply() consults it; drops do not.
Decide decideOverride; // GUI thread only

struct DropOutcome {
    DropImport::Decision drop;
    // Filled in only when the drop offers no folder to open.
    ExternalFolderOpen::Decision refusal;
};

// Runs `apply(result)` on the GUI thread once `decided` is back, unless a newer open request or
// drop, or an open by other means, has happened since `started`; the outcome is stale then. It
// comes back only while the state lives.
template <class T, class F>
QFuture<void> applyWhileCurrent(AppState& appState, std::uint64_t started, const QFuture<T>& decided, F apply)
{
    // An open by other means does not bump the generation, so a changed folder is what gives it
    // away.
    const std::optional<QString> folderAtStart = appState.folder();
    // A QPromise can only be moved; sharing it lets a copyable callback hold it. If the callback
    // is destroyed without running, the promise goes with it and Qt cancels the future, so nobody
    // waits forever.
    auto applied = std::make_shared<QPromise<void>>();
    applied->start();
    StateTasks::whenFinished(
        &appState, decided, [&appState, started, folderAtStart, applied, apply](const QFuture<T>& done) {
            // A cancelled computation finishes without a result, and result() must not be called
            // then.
            if (done.resultCount() > 0 && generation.isCurrent(started) && appState.folder() == folderAtStart)
                apply(done.result());
            // Finished for stale outcomes too: the future tells that the request was dealt with,
            // not that it was applied.
            applied->finish();
        });
    return applied->future();
}
} // namespace

void setDecide(Decide decide)
{
    decideOverride = std::move(decide);
}

std::uint64_t deliveryGeneration()
{
    return generation.current();
}

QString itemText(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// Three outcomes: a folder is opened, a notice is shown, or nothing happens when the decision
// holds neither.
void applyDecision(const ExternalFolderOpen::Decision& decision, AppState& appState)
{
    ExternalOpenHintController& hint = ExternalOpenHintController::shared();
    if (decision.folderToOpen) {
        // Clears an earlier refusal first, so that it does not linger over the newly opened
        // folder.
        hint.dismiss();
        appState.open(*decision.folderToOpen);
        return;
    }
    if (!decision.notice)
        return; // nothing was handed over
    if (!appState.folder()) {
        // The open screen shows the refusal on its error card.
        hint.recordOpenScreenRefusal(decision);
        // Comes after the refusal is recorded, so whoever asks offersRetry() on seeing the new
        // error gets the answer for this item. Both sides use itemText(), which is what makes the
        // texts match.
        appState.setOpenError(*decision.notice);
        appState.setOpenErrorURL(decision.noticeURL ? std::optional<QString>(itemText(*decision.noticeURL))
                                                    : std::nullopt);
        return;
    }
    hint.present(*decision.notice);
}

QFuture<void> apply(const QList<QUrl>& urls, AppState& appState)
{
    // Bumped before the check for an empty list, so even an empty request makes an older pending
    // one stale.
    const std::uint64_t started = generation.bump();
    if (urls.isEmpty())
        return StateTasks::finished(); // nothing was handed over
    // Looking at files can block, so it happens away from the GUI thread. The override is copied
    // into the task here, and the worker never touches the global.
    QFuture<ExternalFolderOpen::Decision> decided =
        QtConcurrent::run(&FileSystemProbes::pool(), [urls, decide = decideOverride] {
            return decide ? decide(urls) : ExternalFolderOpen::decide(urls);
        });
    return applyWhileCurrent(
        appState, started, decided,
        [&appState](const ExternalFolderOpen::Decision& decision) { applyDecision(decision, appState); });
}

void applyDropDecision(const DropImport::Decision& drop, const ExternalFolderOpen::Decision& refusal,
                       AppState& appState)
{
    if (drop.folderToOpen) {
        ExternalOpenHintController::shared().dismiss();
        appState.open(*drop.folderToOpen);
        return;
    }
    applyDecision(refusal, appState);
}

// Works like apply(), but tries the import rules first. The second decision is made only when
// those find no folder, and serves to explain the refusal.
QFuture<void> applyDrop(const QList<QUrl>& urls, AppState& appState)
{
    const std::uint64_t started = generation.bump();
    QFuture<DropOutcome> decided = QtConcurrent::run(&FileSystemProbes::pool(), [urls] {
        DropOutcome outcome{DropImport::decide(urls), {}};
        if (!outcome.drop.folderToOpen)
            outcome.refusal = ExternalFolderOpen::decide(urls);
        return outcome;
    });
    return applyWhileCurrent(appState, started, decided, [&appState](const DropOutcome& outcome) {
        applyDropDecision(outcome.drop, outcome.refusal, appState);
    });
}

} // namespace ExternalOpenDelivery

// ------------------------------------------------------------------ the toast

ExternalOpenHintOverlay::ExternalOpenHintOverlay(QWidget* parent, ExternalOpenHintController& hint,
                                                 MainQueue& queue)
    : ToastOverlay(108, queue, parent), m_hint(hint), m_message(new QLabel)
{
    auto* capsule = new CapsuleFrame({StandardColor::black(0.68)});
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("folder.badge.questionmark"), Qt::white, 15, devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    // Messages may contain file names; as plain text, characters such as "<" are shown and not
    // read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setFont(TextStyle::font(this, 13, QFont::DemiBold));
    TextStyle::setColor(m_message, Qt::white);
    row->addWidget(m_message, 1, Qt::AlignVCenter);
    card()->layout()->addWidget(capsule);
    connect(&m_hint, &ExternalOpenHintController::noticeChanged, this,
            &ExternalOpenHintOverlay::noticeChanged);
}

// The last notice shown, which stays available after the toast has faded; empty before the first
// one.
QString ExternalOpenHintOverlay::message() const
{
    return m_shown ? m_shown->message : QString();
}

void ExternalOpenHintOverlay::prepareCardLayout()
{
    // Room left beside the message: the toast's side margins, its padding and the symbol.
    const int room = width() - 2 * 16 - 2 * 14 - 15 - 8;
    const int line = m_message->fontMetrics().horizontalAdvance(m_message->text()) + 1;
    // A wrapping label would otherwise settle for a narrower width and break short messages. At an
    // overlay width of 600 the room is 600 - 32 - 28 - 15 - 8 = 517: a line of 300 stays on one
    // line, one of 900 wraps at 517. The lower bound of 0 covers overlays narrower than 83.
    m_message->setMinimumWidth(std::max(0, std::min(line, room)));
}

void ExternalOpenHintOverlay::noticeChanged()
{
    const std::optional<ExternalOpenHintController::Notice>& notice = m_hint.notice();
    if (!notice) {
        fadeOut(fadeOutMs); // the text stays and fades with the capsule
        return;
    }
    m_shown = notice;
    m_message->setText(notice->message);
    card()->setAccessibleName(notice->message);
    fadeIn(fadeInMs);
    const QUuid token = notice->token;
    // The timer of a replaced notice still fires. If B replaces A halfway through A's hold, A's
    // timer finds B's token and leaves the toast alone, so B gets its full time.
    after(holdMs, [this, token] {
        if (m_hint.notice() && m_hint.notice()->token == token)
            fadeOut(fadeOutMs);
    });
}

// ------------------------------------------------------------------ drops

namespace {

// One local file among the URLs is enough; a drag of web links alone is turned down.
bool carriesFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// A child of the target, so it lives exactly as long. The drag events it handles return true and
// do not reach the target's own handlers.
class FolderDropImportModifier final : public QObject {
public:
    FolderDropImportModifier(QWidget* target, AppState& appState, std::function<void(bool)> setTargeted)
        : QObject(target), m_appState(appState), m_setTargeted(std::move(setTargeted))
    {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (!carriesFiles(drag->mimeData())) {
                drag->ignore();
                return true;
            }
            drag->acceptProposedAction();
            targeted(true);
            return true;
        }
        case QEvent::DragMove:
            // No check is needed here: Qt sends moves only after the enter event was accepted.
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::DragLeave:
            targeted(false);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QList<QUrl> urls = drop->mimeData() ? drop->mimeData()->urls() : QList<QUrl>{};
            drop->acceptProposedAction(); // always accepted: the outcome shows elsewhere
            // Qt sends no leave event after a drop, so the highlight has to be switched off here.
            targeted(false);
            ExternalOpenDelivery::applyDrop(urls, m_appState);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    void targeted(bool value)
    {
        if (m_setTargeted)
            m_setTargeted(value);
    }

    AppState& m_appState;
    std::function<void(bool)> m_setTargeted;
};

} // namespace

// The target owns the returned object; the caller need not delete it.
QObject* installFolderDropImport(QWidget* target, AppState& appState, std::function<void(bool)> setTargeted)
{
    return new FolderDropImportModifier(target, appState, std::move(setTargeted));
}

FolderDropHighlight::FolderDropHighlight(bool showsCaption, QWidget* parent)
    : QWidget(parent), m_showsCaption(showsCaption), m_caption(nullptr)
{
    // The highlight is only decoration, so clicks pass through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!m_showsCaption)
        return;
    const QString text = L10n::tr(QStringLiteral("Drop a folder or photo to open"), "Drop target caption");
    auto* capsule = new CapsuleFrame({Theme::accent()}, this);
    auto* layout = new QHBoxLayout(capsule);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->addWidget(TextStyle::label(text, 13, QFont::DemiBold, StandardColor::black(0.88)));
    capsule->setAccessibleName(text);
    capsule->hide();
    m_caption = capsule;
}

void FolderDropHighlight::setTargeted(bool targeted)
{
    // Repeated reports of the same state cause no repaint.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    if (m_caption) {
        m_caption->setVisible(m_targeted);
        placeCaption();
    }
    update();
}

void FolderDropHighlight::placeCaption()
{
    if (!m_caption)
        return;
    const QSize size = m_caption->sizeHint();
    // Centred, with its lower edge 28 above the bottom: a 200 by 40 caption in an 800 by 600
    // widget sits at x 300, y 532.
    m_caption->setGeometry((width() - size.width()) / 2, height() - 28 - size.height(), size.width(),
                           size.height());
}

void FolderDropHighlight::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCaption();
}

void FolderDropHighlight::paintEvent(QPaintEvent*)
{
    if (!m_targeted)
        return; // the outline is there at opacity 0
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor stroke = Theme::accent();
    stroke.setAlphaF(0.95f);
    painter.setPen(QPen(stroke, 3));
    painter.setBrush(Qt::NoBrush);
    // Inset 10 points, the 3-point line drawn inside that border.
    const QRectF outline = QRectF(rect()).adjusted(10 + 1.5, 10 + 1.5, -10 - 1.5, -10 - 1.5);
    // The path runs along the middle of the 3-point line, so a radius of 14.5 gives its outer edge
    // a radius of 16.
    painter.drawRoundedRect(outline, 16 - 1.5, 16 - 1.5);
}

} // namespace tarvo
