// The export sheet's frame, header, configure phase and the two actions that start a run.

#include "Views/ExportView.h"

#include "Export/ExportSummary.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/ExportCounts.h"
#include "State/StudioLocator.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/ExportViewStyle.h"
#include "Views/FileManagerReveal.h"
#include "Views/FolderChooserStart.h"
#include "Views/OpenFolderPanel.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tarvo {

using namespace ExportViewStyle;

// Builds the header and the configure page first and fills in their changing parts last. The
// folder chooser, URL opener and log reveal are held as callables, and the rest of the sheet goes
// through them instead of calling the platform directly.
ExportView::ExportView(AppState& appState, ExportController& exportController, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_export(exportController),
      m_runningVerb(L10n::tr(QStringLiteral("Exporting"), "Export progress verb")),
      m_chooseFolder([this](QWidget* parent) {
          // The start folder is looked up each time the chooser opens, not once when the sheet is
          // built.
          return chooseDestinationWithPanel(parent, FolderChooserStart::folder(m_appState));
      }),
      m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_revealLog([](const QString& path) { FileManagerReveal::reveal(path); })
{
    setObjectName(QStringLiteral("ExportView"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The background shows only because auto-fill is on. Child labels inherit the white text
    // unless they set their own colour.
    palette.setColor(QPalette::Window, Theme::panelBG());
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    body->setSpacing(16);
    // Ties the sheet's size to the layout's size hint, so swapping the visible phase page is
    // enough to change its height.
    body->setSizeConstraint(QLayout::SetFixedSize);
    body->addWidget(header());
    body->addWidget(new Hairline(this));
    m_phases = new QVBoxLayout;
    m_phases->setContentsMargins(0, 0, 0, 0);
    m_configure = configure();
    showPhase(m_configure);
    body->addLayout(m_phases);

    // Either signal can change the counts or the enabled buttons, so both lead to the same full
    // refresh.
    for (auto signal : {&AppState::assetsChanged, &AppState::appliedChanged})
        connect(&m_appState, signal, this, &ExportView::refreshConfigure);
    // Has to come after configure(), which creates the layout this call fills. It ends in
    // refreshConfigure, which also gives the stat line and the checkboxes their first texts.
    setVeskAvailable(StudioLocator::veskAvailable());
}

ExportView::~ExportView()
{
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
}

void ExportView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitToContent();
    // The dialog around the sheet answers Escape and the window's close button itself; while a
    // run works both are held back.
    QWidget* dialog = window();
    // When the sheet is itself the top-level window there is nothing around it to filter.
    // Otherwise the filter follows the sheet: a repeated show in the same dialog changes nothing,
    // and a move into another window takes it off the old one first.
    if (dialog != this && dialog != m_filteredWindow) {
        if (m_filteredWindow)
            m_filteredWindow->removeEventFilter(this);
        m_filteredWindow = dialog;
        dialog->installEventFilter(this);
    }
}

bool ExportView::eventFilter(QObject* watched, QEvent* event)
{
    // Outside a running phase every event passes through untouched, so Escape and the close button
    // work as usual.
    if (watched == m_filteredWindow && m_phase == Phase::running) {
        if (event->type() == QEvent::Close) {
            // A close event starts out accepted, so returning true alone would still let the
            // window close; ignoring it is what refuses the close.
            event->ignore();
            return true;
        }
        // Qt sends ShortcutOverride before the key press. Accepting it keeps Escape from firing a
        // shortcut, and the key press that follows is then swallowed here too, before the dialog
        // can act on it.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* ExportView::header()
{
    auto* row = new QWidget(this);
    row->setFixedWidth(contentWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap(QStringLiteral("square.and.arrow.up"), Qt::white, 16, devicePixelRatioF()));
    layout->addWidget(icon);
    setWindowTitle(L10n::tr(QStringLiteral("Export"), "Export sheet title")); // names the sheet
    // Reads back the title set on the line above, so the visible heading and the window title stay
    // the same text; the order of the two lines matters.
    auto* title = new QLabel(windowTitle(), row);
    title->setFont(headlineFont());
    layout->addWidget(title);
    layout->addStretch(1);
    m_closeButton = new QToolButton(row);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), chromeIconColor(this), 16));
    m_closeButton->setAccessibleName(L10n::tr(QStringLiteral("Close"), "Export sheet close button"));
    connect(m_closeButton, &QToolButton::clicked, this, &ExportView::closeSheet);
    layout->addWidget(m_closeButton);
    return row;
}

QWidget* ExportView::configure()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(veskSection());
    layout->addWidget(sectionDivider());
    layout->addWidget(ratingsFileSection());
    layout->addWidget(sectionDivider());
    layout->addWidget(copyToFolderSection());
    return page;
}

QWidget* ExportView::sectionDivider()
{
    return new Hairline(this);
}

// Leaves the section empty on purpose: setVeskAvailable fills it, and can fill it again when
// availability changes. It depends on m_veskLayout being set here.
QWidget* ExportView::veskSection()
{
    auto* section = new QWidget(this);
    m_veskLayout = new QVBoxLayout(section);
    m_veskLayout->setContentsMargins(0, 0, 0, 0);
    m_veskLayout->setSpacing(8);
    return section;
}

// Rebuilds the section from nothing for the given availability. The old button is deleted at once,
// so this must not be called from within that button's own clicked signal.
void ExportView::setVeskAvailable(bool available)
{
    m_veskAvailable = available;
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted, the widget first while the item can still name it.
    while (QLayoutItem* item = m_veskLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* section = m_veskLayout->parentWidget();
    const QString photoApp = L10n::photoAppName();
    if (available) {
        m_veskLayout->addWidget(
            blurb(L10n::trf(QStringLiteral(
                                "Develop your keepers in %@ — opens the currently shown photos in the "
                                "editor (filter %@ first to choose which). The originals stay in place."),
                            {photoApp, L10n::appName()}, "Export editor blurb"),
                  section));
        // Created without a text: the refreshConfigure call at the end writes the label with the
        // current count and sets whether it is enabled.
        m_veskButton = new QPushButton(section);
        connect(m_veskButton, &QPushButton::clicked, this, [this] {
            m_appState.studioHandoff().editShownInStudio(std::nullopt);
            closeSheet();
        });
    } else {
        m_veskLayout->addWidget(blurb(
            L10n::trf(QStringLiteral("%@ is %@'s companion photo editor for developing your keepers — it "
                                     "isn\u2019t installed on this Mac."),
                      {photoApp, L10n::appName()}, "Export editor missing"),
            section));
        m_veskButton = new QPushButton(
            L10n::trf(QStringLiteral("Discover %@\u2026"), {photoApp}, "Export editor missing CTA"), section);
        connect(m_veskButton, &QPushButton::clicked, this,
                [this] { m_openURL(QUrl(StudioLocator::veskProductURL())); });
    }
    m_veskButton->setObjectName(QStringLiteral("studioButton"));
    // Push buttons in a dialog are auto-default, so one with focus would take Enter for itself.
    // Turning that off here and on the other secondary buttons leaves Enter to the Export button,
    // the default.
    m_veskButton->setAutoDefault(false);
    m_veskLayout->addWidget(m_veskButton, 0, Qt::AlignLeft);
    // m_veskButton points at a deleted button from the clearing loop until the new one is
    // assigned, so the refresh can run only now.
    refreshConfigure();
}

QWidget* ExportView::ratingsFileSection()
{
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(blurb(
        L10n::trf(QStringLiteral(
                      "Saves your star ratings, color labels, and pick/reject flags into a small ratings "
                      "file (.xmp) placed right next to each photo — the format is called XMP, and "
                      "Lightroom Classic (and other apps that read XMP) will pick it up automatically. "
                      "If a ratings file is already there, %@ updates it in place, so your existing "
                      "Lightroom develop edits and keywords stay untouched."),
                  {L10n::appName()}, "Export blurb"),
        section));
    // This label and the checkbox below get their texts from refreshConfigure, because both
    // contain counts.
    m_statText = new QLabel(section);
    m_statText->setObjectName(QStringLiteral("statLine"));
    layout->addWidget(statRow(QStringLiteral("star.fill"), m_statText));
    layout->addWidget(blurb(L10n::trf(QStringLiteral("Also applies removals of ratings, labels, and flags "
                                                     "previously exported by %@."),
                                      {L10n::appName()}, "Export removal guidance"),
                            section));
    m_copyBucketsToggle = new QCheckBox(section);
    m_copyBucketsToggle->setObjectName(QStringLiteral("copyBucketsToggle"));
    m_copyBucketsToggle->setFont(textFont(12));
    // Only stores the choice for startExport. No refresh is needed, since no count or button
    // depends on it.
    connect(m_copyBucketsToggle, &QCheckBox::toggled, this, [this](bool on) { m_copyBuckets = on; });
    layout->addWidget(m_copyBucketsToggle);
    m_guidance = new QLabel(
        L10n::tr(QStringLiteral("Open a folder with photos to export ratings."), "Export guidance"), section);
    m_guidance->setObjectName(QStringLiteral("guidance"));
    m_guidance->setWordWrap(true);
    m_guidance->setFont(textFont(11));
    setForeground(m_guidance, StandardColor::orange(0.9));
    layout->addWidget(m_guidance);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(L10n::tr(QStringLiteral("Cancel"), "Export sheet"), section);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ExportView::closeSheet);
    buttons->addWidget(cancel);
    m_exportButton = new QPushButton(L10n::tr(QStringLiteral("Export"), "Export sheet"), section);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setDefault(true);
    connect(m_exportButton, &QPushButton::clicked, this, &ExportView::startExport);
    buttons->addWidget(m_exportButton);
    layout->addLayout(buttons);
    return section;
}

QWidget* ExportView::copyToFolderSection()
{
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(
        blurb(L10n::tr(QStringLiteral("Copy your selects (rated or picked) into a folder you choose — "
                                      "handy for offloading keepers to an external drive. Copies onto "
                                      "the same drive are instant."),
                       "Export copy blurb"),
              section));
    m_includeRejectsToggle = new QCheckBox(section);
    m_includeRejectsToggle->setObjectName(QStringLiteral("includeRejectsToggle"));
    m_includeRejectsToggle->setFont(textFont(12));
    // Unlike the subfolder option, this one decides whether there is anything to copy, so the copy
    // button must be re-evaluated on each toggle.
    connect(m_includeRejectsToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_copyIncludeRejects = on;
        refreshConfigure();
    });
    layout->addWidget(m_includeRejectsToggle);
    m_copyButton = new QPushButton(
        L10n::tr(QStringLiteral("Copy Selects to a Folder\u2026"), "Export copy action"), section);
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    m_copyButton->setAutoDefault(false);
    connect(m_copyButton, &QPushButton::clicked, this, &ExportView::chooseDestinationAndCopy);
    layout->addWidget(m_copyButton, 0, Qt::AlignLeft);
    return section;
}

// Takes over the label: it is moved from its earlier parent into the row and given the row's font,
// while the caller keeps its pointer for updating the text.
QWidget* ExportView::statRow(const QString& icon, QLabel* text)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* image = new QLabel(row);
    image->setFixedWidth(16);
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(symbolPixmap(icon, chromeIconColor(this), 12, devicePixelRatioF()));
    layout->addWidget(image);
    text->setParent(row);
    text->setFont(textFont(12));
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

// Every count is taken afresh from the photos, so the sheet follows edits while it is open.
void ExportView::refreshConfigure()
{
    // The stat label stands for the whole configure page; until it exists there is nothing to
    // update.
    if (!m_statText)
        return;
    const bool hasPhotos = !m_appState.assets().isEmpty();
    const int selects = ExportCounts::selectsCount(m_appState.assets());
    const int rejects = ExportCounts::rejectsCount(m_appState.assets());
    m_statText->setText(
        L10n::trf(QStringLiteral("%lld photos with a rating, label, or flag → get a ratings file"),
                  {ExportCounts::ratedOrLabeledCount(m_appState.assets())}, "Export stat"));
    m_copyBucketsToggle->setText(
        L10n::trf(QStringLiteral("Also copy Selects (%lld) and Rejects (%lld) into subfolders"),
                  {selects, rejects}, "Export option"));
    m_guidance->setVisible(!hasPhotos);
    // Having photos is enough, even when none is rated: a run also applies removals of earlier
    // exported ratings, so a count of 0 must not block it.
    m_exportButton->setEnabled(hasPhotos);
    m_includeRejectsToggle->setText(
        L10n::trf(QStringLiteral("Include Rejects (%lld) too"), {rejects}, "Export copy option"));
    // With 0 selects and 4 rejects the button is off until the box is ticked, then 0 + 4 > 0 turns
    // it on. Without rejects in the copy only the selects count.
    m_copyButton->setEnabled(selects + (m_copyIncludeRejects ? rejects : 0) > 0);
    // Without the editor the same pointer holds the Discover button, whose text and enabled state
    // must stay as they were built.
    if (m_veskButton && m_veskAvailable) {
        const auto shown = static_cast<std::int64_t>(m_appState.displayItems().size());
        m_veskButton->setText(L10n::trf(QStringLiteral("Open %lld Shown in %@\u2026"),
                                        {shown, L10n::photoAppName()}, "Export editor action"));
        m_veskButton->setEnabled(shown > 0);
    }
}

// Makes one page visible and hides the others. A page joins the layout the first time it is shown
// and stays there, and since layouts skip hidden widgets, only the current page adds to the
// sheet's height.
void ExportView::showPhase(QWidget* page)
{
    if (m_phases->indexOf(page) < 0) {
        page->setFixedWidth(contentWidth); // the sheet keeps its width; its height follows the phase
        m_phases->addWidget(page);
    }
    for (int i = 0; i < m_phases->count(); ++i)
        if (QWidget* widget = m_phases->itemAt(i)->widget())
            widget->setVisible(widget == page);
    fitToContent();
}

// A layout keeps each child's height for a width and asks again only when that child itself
// reports a change. A font that reaches the texts later (the sheet moving into its dialog, the
// style polishing it) changes the labels but not the sections around them, whose stale heights
// would cut wrapped text short. So every part is asked afresh before the sheet takes its height,
// and the dialog around it follows.
void ExportView::fitToContent()
{
    for (QWidget* child : findChildren<QWidget*>())
        child->updateGeometry();
    // Applies the new hints right away; left to the event loop, the layout would still have its
    // old size when the dialog adjusts below.
    layout()->activate();
    if (QWidget* host = window(); host != this)
        host->adjustSize();
}

// Only marks the export as no longer open in the controller; the sheet does not hide or delete
// itself here.
void ExportView::closeSheet()
{
    m_export.setIsOpen(false);
}

// Shared start of both kinds of run. The phase changes first, and from then on the event filter
// holds back Escape and closing, and both start actions return early.
void ExportView::enterRunning(const QString& verb)
{
    m_phase = Phase::running;
    m_runningVerb = verb;
    m_done = 0;
    m_total = 0;
    // The running page is built on the first run and reused after that, so the progress is set
    // back to zero before it is shown.
    if (!m_running)
        m_running = running();
    showProgress(0, 0);
    showPhase(m_running);
    // The header stays visible during a run, so its close button needs blocking separately from
    // the dialog's own ways out. Cancel is already hidden with the configure page.
    m_closeButton->setEnabled(false);
}

void ExportView::startExport()
{
    // The phase test turns away a second start while a run works; the button test covers a call
    // that arrives when there are no photos.
    if (m_phase != Phase::configure || !m_exportButton->isEnabled())
        return;
    enterRunning(L10n::tr(QStringLiteral("Exporting"), "Export progress verb"));
    // Clears the result of the other kind of run, so that once this one finishes only the export
    // summary is set. The copy action does the reverse.
    m_copySummary.reset();
    // The progress callback is handed out of the sheet and may be called after the sheet is gone.
    // The guarded pointer is null by then, and the report is dropped.
    const QPointer<ExportView> self(this);
    m_appState.exports()
        .runExport(true, m_copyBuckets,
                   [self](std::int64_t done, std::int64_t total) {
                       if (self)
                           self->showProgress(done, total);
                   })
        .then(this, [this](const ExportSummary& summary) {
            // The summary is stored before showDone, so the finished phase can count on it being
            // there.
            m_summary = summary;
            showDone();
        });
}

void ExportView::chooseDestinationAndCopy()
{
    if (m_phase != Phase::configure)
        return;
    // The folder is chosen before the phase changes, so backing out of the chooser leaves the
    // configure page just as it was. No value and an empty path both count as backing out.
    const std::optional<QString> destination = m_chooseFolder(this);
    if (!destination || destination->isEmpty())
        return;
    enterRunning(L10n::tr(QStringLiteral("Copying"), "Copy progress verb"));
    m_summary.reset();
    // Kept in a member because the local path ends with this function, while the copy finishes
    // later.
    m_copyDestination = *destination;
    const QPointer<ExportView> self(this);
    m_appState.exports()
        .copySelects(*destination, m_copyIncludeRejects,
                     [self](std::int64_t done, std::int64_t total) {
                         if (self)
                             self->showProgress(done, total);
                     })
        .then(this, [this](const CopySummary& summary) {
            m_copySummary = summary;
            showDone();
        });
}

// The default behind m_chooseFolder. It passes the panel's answer on unchanged and leaves it to
// chooseDestinationAndCopy to deal with a missing or empty one.
std::optional<QString> ExportView::chooseDestinationWithPanel(QWidget* parent, const QString& startFolder)
{
    return chooseFolderWithLabels(
        parent, L10n::tr(QStringLiteral("Copy Here"), "Copy panel"),
        L10n::tr(QStringLiteral("Choose a destination folder for your selects"), "Copy panel"), startFolder);
}

} // namespace tarvo
