#include "Views/OpenView.h"

#include "Folder/OpenErrorCopy.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/StateTask.h"
#include "Views/ChromeSurface.h"
#include "Views/DesignSystem.h"
#include "Views/ExternalOpenHint.h"
#include "Views/FileSystemProbes.h"
#include "Views/FolderChooserStart.h"
#include "Views/OpenFolderPanel.h"
#include "Views/OpenViewErrorCard.h"
#include "Views/OpenViewRecentRow.h"
#include "Views/PrimaryButton.h"
#include "Views/SlimScrollIndicator.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvo {

namespace {

using TextStyle::label;

// A row or card may be the one whose button made it go: it leaves the layout now and is deleted
// once control is back in the event loop.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

QWidget* fixedGap(int height)
{
    auto* gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

} // namespace

OpenView::OpenView(AppState& appState, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_chooser([&appState](QWidget* owner) {
          return chooseFolderWithPanel(owner, FolderChooserStart::folder(appState));
      })
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* card = new ChromeSurface(ChromeSurfaceShape::roundedRect);
    card->setMaximumWidth(560);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addWidget(card, 100);
    outer->addStretch(1);

    m_cardLayout = new QVBoxLayout(card);
    m_cardLayout->setContentsMargins(16, 20, 16, 20);
    m_cardLayout->setSpacing(0);

    // The space above the header and the recent section share what the card has to spare, so the
    // header sits 64 points down whenever the window is tall enough for it.
    auto* topSpace = new QWidget;
    topSpace->setMaximumHeight(64);
    topSpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_cardLayout->addWidget(topSpace, 100);
    m_cardLayout->addWidget(makeHeader(), 0, Qt::AlignHCenter);

    m_cardLayout->addWidget(fixedGap(24));
    m_choose = new PrimaryButton(L10n::tr(QStringLiteral("Choose Folder\u2026"), "Open screen primary CTA"));
    m_choose->setIcon(symbolIcon(QStringLiteral("folder.badge.plus"), QColor::fromRgbF(0, 0, 0, 0.88f), 16));
    m_choose->setIconSize(QSize(16, 16));
    m_choose->setFont(TextStyle::font(m_choose, TextStyle::headline, QFont::DemiBold));
    m_choose->setContentsMargins(22, 12, 22, 12);
    // Return presses it as Space does: a button outside a dialog takes only Space by itself.
    m_choose->setAutoDefault(true);
    connect(m_choose, &QPushButton::clicked, this, &OpenView::chooseFolder);
    m_cardLayout->addWidget(m_choose, 0, Qt::AlignHCenter);

    m_errorSlot = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorSlot);
    errorLayout->setContentsMargins(0, 16, 0, 0);
    m_cardLayout->addWidget(m_errorSlot);

    // The recent section: heading, then the list or its empty state.
    auto* recent = new QWidget;
    recent->setMaximumWidth(460);
    recent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* recentLayout = new QVBoxLayout(recent);
    recentLayout->setContentsMargins(0, 0, 0, 0);
    recentLayout->setSpacing(8);
    QLabel* heading = label(L10n::tr(QStringLiteral("RECENT"), "Open screen recent list heading"),
                            TextStyle::caption, QFont::DemiBold, StandardColor::white(0.4));
    heading->setContentsMargins(4, 0, 0, 0);
    recentLayout->addWidget(heading);

    m_recentScroll = new QScrollArea;
    m_recentScroll->setFrameShape(QFrame::NoFrame);
    m_recentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollIndicator(m_recentScroll->verticalScrollBar(), 8, QStringLiteral("0 0 0 2px"));
    m_recentScroll->setWidgetResizable(true);
    m_recentScroll->viewport()->setAutoFillBackground(false);
    m_recentList = new QWidget;
    m_recentListLayout = new QVBoxLayout(m_recentList);
    m_recentListLayout->setContentsMargins(0, 0, 0, 0);
    m_recentListLayout->setSpacing(2);
    m_recentListLayout->addStretch(1);
    m_recentScroll->setWidget(m_recentList);
    m_recentList->setAutoFillBackground(false); // setWidget turned it on; the card shows through
    m_recentScroll->setAutoFillBackground(false);
    recentLayout->addWidget(m_recentScroll, 1);

    m_emptyState = new QWidget;
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(4, 0, 4, 0);
    emptyLayout->setSpacing(8);
    emptyLayout->addWidget(
        label(L10n::tr(QStringLiteral("No recent folders"), "Open screen empty recent list"), TextStyle::body,
              QFont::Normal, StandardColor::white(0.55)));
    QLabel* hint =
        label(L10n::tr(QStringLiteral("Choose a folder to start culling \u2014 it will appear here."),
                       "Open screen empty recent hint"),
              TextStyle::caption, QFont::Normal, StandardColor::white(0.4));
    hint->setWordWrap(true);
    emptyLayout->addWidget(hint);
    recentLayout->addWidget(m_emptyState);
    recentLayout->addStretch(0);

    // At most 460 points wide, centred in the card.
    auto* recentFrame = new QWidget;
    auto* recentFrameLayout = new QHBoxLayout(recentFrame);
    recentFrameLayout->setContentsMargins(0, 24, 0, 0);
    recentFrameLayout->addStretch(1);
    recentFrameLayout->addWidget(recent, 100);
    recentFrameLayout->addStretch(1);
    recentFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_cardLayout->addWidget(recentFrame, 100);
    m_cardLayout->addWidget(fixedGap(16));

    m_highlight = new FolderDropHighlight(true, this);
    installFolderDropImport(this, m_appState, [this](bool targeted) { m_highlight->setTargeted(targeted); });

    connect(&m_appState, &AppState::recentFoldersChanged, this, &OpenView::rebuildRecents);
    connect(&m_appState, &AppState::openErrorChanged, this, &OpenView::rebuildErrorCard);
    connect(&m_appState, &AppState::openErrorURLChanged, this, &OpenView::rebuildErrorCard);
    rebuildErrorCard();
    rebuildRecents();
}

QWidget* OpenView::makeHeader()
{
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("camera.aperture"), Theme::accent(), 60, devicePixelRatioF()));
    auto* glow = new QGraphicsDropShadowEffect(symbol);
    QColor glowColor = Theme::accent();
    glowColor.setAlphaF(0.45f);
    glow->setColor(glowColor);
    glow->setBlurRadius(36);
    glow->setOffset(0, 0);
    symbol->setGraphicsEffect(glow);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    // The display name is shown as it is, in every language.
    layout->addWidget(label(L10n::appName(), 42, QFont::Bold, StandardColor::white()), 0, Qt::AlignHCenter);
    layout->addWidget(
        label(L10n::tr(QStringLiteral("Open a folder of RAW files to start culling"), "Open screen subtitle"),
              TextStyle::subheadline, QFont::Normal, StandardColor::white(0.55)),
        0, Qt::AlignHCenter);
    return header;
}

void OpenView::chooseFolder()
{
    if (!m_chooser)
        return;
    if (const std::optional<QString> folder = m_chooser(this))
        m_appState.open(*folder);
}

QList<RecentRow*> OpenView::recentRows() const
{
    QList<RecentRow*> rows;
    for (int index = 0; index < m_recentListLayout->count(); ++index)
        if (auto* row = qobject_cast<RecentRow*>(m_recentListLayout->itemAt(index)->widget()))
            rows.append(row);
    return rows;
}

bool OpenView::showsEmptyRecentState() const
{
    return !m_emptyState->isHidden();
}

void OpenView::rebuildErrorCard()
{
    discard(m_errorCard);
    m_errorCard = nullptr;
    const std::optional<QString>& error = m_appState.openError();
    m_errorSlot->setHidden(!error);
    if (!error)
        return;
    const std::optional<QString>& url = m_appState.openErrorURL();
    m_errorCard =
        new OpenErrorRecoveryView(*error, url, ExternalOpenHintController::shared().offersRetry(url),
                                  [this](const QString& target) { m_appState.open(target); });
    m_errorSlot->layout()->addWidget(m_errorCard);
}

void OpenView::rebuildRecents()
{
    for (RecentRow* row : recentRows())
        discard(row);
    const QList<RecentFolder>& folders = m_appState.recentFolders();
    m_recentScroll->setHidden(folders.isEmpty());
    m_emptyState->setHidden(!folders.isEmpty());
    int position = 0;
    for (const RecentFolder& folder : folders) {
        // Shown as available until the check says otherwise: no flash of "Unavailable".
        auto* row = new RecentRow(
            folder, true, [this, folder] { openRecent(folder); },
            [this, folder] { m_appState.recents().removeRecentFolder(folder); });
        m_recentListLayout->insertWidget(position++, row);
    }
    checkAvailability();
}

void OpenView::checkAvailability()
{
    const std::uint64_t generation = m_availabilityGeneration.bump();
    m_availability.clear();
    m_checkedSignalled = true; // not before every folder of the list has been asked about
    const auto now = std::chrono::steady_clock::now();
    for (const RecentFolder& folder : m_appState.recentFolders()) {
        const QString url = folder.url;
        if (m_availability.contains(url))
            continue;
        // A question still out from an earlier showing is joined, not asked again.
        const FileSystemProbes::FolderCheck check = FileSystemProbes::folderCheck(url);
        if (check.isFolder.isFinished() && check.isFolder.resultCount() > 0) {
            settleAvailability(url, {check.isFolder.result(), false});
            continue;
        }
        StateTasks::whenFinished(this, check.isFolder, [this, generation, url](const QFuture<bool>& done) {
            if (!m_availabilityGeneration.isCurrent(generation) || done.resultCount() == 0)
                return; // the list was rebuilt meanwhile; the new list asked for itself
            settleAvailability(url, {done.result(), false});
        });
        const auto patience =
            std::chrono::duration_cast<std::chrono::milliseconds>(check.askedAt + availabilityPatience - now);
        if (patience <= std::chrono::milliseconds(0)) {
            settleAvailability(url, {std::nullopt, true}); // asked long ago and still silent
            continue;
        }
        m_availability.insert(url, {});
        QTimer::singleShot(patience, this, [this, generation, url] {
            if (!m_availabilityGeneration.isCurrent(generation) || m_availability.value(url).answer)
                return;
            settleAvailability(url, {std::nullopt, true});
        });
    }
    m_checkedSignalled = false;
    noteWhetherChecked();
}

void OpenView::settleAvailability(const QString& url, const Availability& availability)
{
    m_availability.insert(url, availability);
    // A folder that has not answered in time is shown as the unavailable one it may well be.
    const bool available = availability.answer.value_or(!availability.overdue);
    for (RecentRow* row : recentRows())
        if (row->folder().url == url)
            row->setAvailable(available);
    noteWhetherChecked();
}

bool OpenView::isCheckingAvailability() const
{
    return std::any_of(m_availability.cbegin(), m_availability.cend(), [](const Availability& availability) {
        return !availability.answer && !availability.overdue;
    });
}

void OpenView::noteWhetherChecked()
{
    if (m_checkedSignalled || isCheckingAvailability())
        return;
    m_checkedSignalled = true;
    Q_EMIT availabilityChecked();
}

void OpenView::openRecent(const RecentFolder& folder)
{
    // The state's own door would look at the folder again on the GUI thread, where a drive that
    // stopped answering would hold the window. The row's own question has answered already, so
    // the folder opens as a launch into it does: the workspace at once, the scan behind it.
    const Availability availability = m_availability.value(folder.url);
    if (availability.answer && *availability.answer) {
        m_appState.open(folder.url);
        return;
    }
    if (!availability.answer) {
        m_appState.setOpenError(OpenErrorCopy::folderNotAnswering(RecentRow::folderName(folder)));
        m_appState.setOpenErrorURL(folder.url);
        return;
    }
    // Gone since the row was built: the entry stays, shown as unavailable.
    m_appState.recents().loadRecentFolders();
}

void OpenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_appState.recents().loadRecentFolders(); // every time the screen comes into view
}

void OpenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_highlight->setGeometry(rect());
    m_highlight->raise();
}

} // namespace tarvo
