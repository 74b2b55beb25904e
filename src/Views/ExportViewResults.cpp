// The export sheet while a run works (a progress bar and a counter line) and once it has
// returned (whether it finished cleanly, its counts, every error and warning, and Done).

#include "Views/ExportView.h"

#include "Export/ExportSummary.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/ExportViewStyle.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvo {

using namespace ExportViewStyle;

namespace {

constexpr int issuesListMaxHeight = 120;

// Margins start at zero because a new layout brings the style's own; a caller that wants some,
// such as running() or issuesBox(), sets them after this call.
QVBoxLayout* stack(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Builds the page and leaves its bar and counter line in members for showProgress() to fill, so it
// has to run before the first progress report of the running phase.
QWidget* ExportView::running()
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = stack(page, 12);
    layout->setContentsMargins(0, 8, 0, 8);
    m_progressBar = new QProgressBar(page);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setTextVisible(false);
    layout->addWidget(m_progressBar);
    m_progressLine = new QLabel(page);
    m_progressLine->setObjectName(QStringLiteral("progressLine"));
    // A fixed-width font keeps the line from jittering as its digits change.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_progressLine->setFont(mono);
    ChromeStyle::foreground(m_progressLine, ChromeTone::supportingText);
    layout->addWidget(m_progressLine);
    return page;
}

// Reports outside the running phase are dropped: before it the bar does not exist yet, and after
// it a late report has nothing left to update.
void ExportView::showProgress(std::int64_t done, std::int64_t total)
{
    if (m_phase != Phase::running)
        return;
    m_done = done;
    m_total = total;
    // A bar of 0 of 1 until the run knows its total.
    const std::int64_t barTotal = std::max<std::int64_t>(total, 1);
    // QProgressBar counts in int while the run counts in 64 bits, so larger totals are scaled to a
    // million steps. 50 of 250 is shown as it is, with range 250 and value 50; 1,000,000 of
    // 4,000,000 becomes 1,000,000 * 1,000,000 / 4,000,000 = 250,000 of 1,000,000. The floor of 1
    // on the total avoids a division by zero and the range 0 to 0, which Qt draws as a busy
    // indicator.
    constexpr std::int64_t barSteps = 1'000'000;
    m_progressBar->setRange(0, int(std::min(barTotal, barSteps)));
    m_progressBar->setValue(
        int(barTotal <= barSteps ? std::min(done, barTotal) : done * barSteps / barTotal));
    // The text gives the run's own counts, never the scaled ones of the bar.
    m_progressLine->setText(
        L10n::trf(QStringLiteral("%@ %lld/%lld\u2026"), {m_runningVerb, done, total}, "Export progress"));
}

// Ends the running phase and shows the result. The summary of the run must be stored before this
// call, since doneView() picks its page from it. The phase changes first, because a sheet that
// still counts as running cannot be closed.
void ExportView::showDone()
{
    m_phase = Phase::done;
    // The flag was cleared while the run held the sheet open: it closes now.
    if (!m_export.isOpen() && window() != this) {
        // No result page is built in this case. A view that is its own window, with no dialog
        // around it, skips this branch and shows its result.
        window()->close();
        return;
    }
    m_doneView = doneView();
    showPhase(m_doneView);
    m_closeButton->setEnabled(true);
    // The button is looked up by the object name doneButton() gives it; if the two names differ,
    // the focus is silently not set.
    if (auto* done = m_doneView->findChild<QPushButton*>(QStringLiteral("doneButton")))
        done->setFocus();
}

// A copy summary takes precedence. With neither summary present, the export page is built from a
// default-constructed one instead of reading an empty optional.
QWidget* ExportView::doneView()
{
    if (m_copySummary)
        return copyDoneView(*m_copySummary);
    return exportDoneView(m_summary.value_or(ExportSummary{}));
}

// Stacks the title, the count lines, the issues if there are any, and the Done row. It reads
// m_copyBuckets as well as the summary, so that option must still hold what the run was started
// with.
QWidget* ExportView::exportDoneView(const ExportSummary& summary)
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = stack(page, 10);
    const bool clean = summary.errors.isEmpty();
    layout->addWidget(
        resultHeader(clean, clean ? L10n::tr(QStringLiteral("Export complete"), "Export done")
                                  : L10n::tr(QStringLiteral("Export finished with issues"), "Export done")));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    const char* comment = "Export result";
    // The bracketed part appears only when there is something to put in it: 12 written and 5
    // merged gives "12 ratings files written (5 already had a file — updated in place)", while 12
    // and 0 gives the plain sentence.
    if (summary.sidecarsMerged <= 0)
        lines->addWidget(resultLine(
            L10n::trf(QStringLiteral("%lld ratings files written"), {summary.sidecarsWritten}, comment)));
    else
        lines->addWidget(
            resultLine(L10n::trf(QStringLiteral("%lld ratings files written (%lld already had a file — "
                                                "updated in place)"),
                                 {summary.sidecarsWritten, summary.sidecarsMerged}, comment)));
    // Nothing is said for zero. One and several have separate sentences, so that each can be
    // translated whole.
    if (summary.sidecarsCleared == 1)
        lines->addWidget(
            resultLine(L10n::trf(QStringLiteral("%lld removed rating/label cleared from the ratings files"),
                                 {summary.sidecarsCleared}, comment)));
    else if (summary.sidecarsCleared >= 2)
        lines->addWidget(
            resultLine(L10n::trf(QStringLiteral("%lld removed ratings/labels cleared from the ratings files"),
                                 {summary.sidecarsCleared}, comment)));
    // These lines depend on the option and not on the count: with it on, a run that copied nothing
    // still says that 0 files were copied.
    if (m_copyBuckets) {
        if (summary.bucketsSkipped <= 0)
            lines->addWidget(resultLine(L10n::trf(QStringLiteral("%lld files copied to Selects/Rejects"),
                                                  {summary.bucketsCopied}, comment)));
        else
            lines->addWidget(resultLine(L10n::trf(
                QStringLiteral("%lld files copied to Selects/Rejects (%lld already present, skipped)"),
                {summary.bucketsCopied, summary.bucketsSkipped}, comment)));
        if (summary.bucketsHealed >= 1)
            lines->addWidget(resultLine(
                L10n::trf(QStringLiteral("%lld ratings files copied to complete earlier RAW copies"),
                          {summary.bucketsHealed}, comment)));
    }
    layout->addLayout(lines);
    // issuesBox() answers null when there is nothing to list, and a null widget must not go into
    // the layout.
    if (QWidget* box = issuesBox(summary.errors, summary.warnings))
        layout->addWidget(box);
    layout->addWidget(doneButton());
    return page;
}

// Like the export page, but for a folder copy. The copied count is always given, even when 0; the
// healed and skipped lines need at least 1. With 40 copied, 0 healed and 3 skipped, two count
// lines stand above the destination.
QWidget* ExportView::copyDoneView(const CopySummary& summary)
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = stack(page, 10);
    const bool clean = summary.errors.isEmpty();
    layout->addWidget(
        resultHeader(clean, clean ? L10n::tr(QStringLiteral("Copy complete"), "Copy done")
                                  : L10n::tr(QStringLiteral("Copy finished with issues"), "Copy done")));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    const char* comment = "Copy result";
    lines->addWidget(resultLine(L10n::trf(QStringLiteral("%lld files copied"), {summary.copied}, comment)));
    if (summary.healed >= 1)
        lines->addWidget(
            resultLine(L10n::trf(QStringLiteral("%lld ratings files copied to complete earlier RAW copies"),
                                 {summary.healed}, comment)));
    if (summary.skipped >= 1)
        lines->addWidget(resultLine(
            L10n::trf(QStringLiteral("%lld already present (skipped)"), {summary.skipped}, comment)));
    // The folder the run copied into, as it was chosen: a path breaks after any of its slashes.
    QString folder = QDir::toNativeSeparators(QDir::cleanPath(m_copyDestination));
    // U+200B is a zero-width space, which allows a line break without showing. It must come after
    // the conversion to native separators, or the search would miss them. Only this display copy
    // holds it: m_copyDestination keeps the real path.
    folder.replace(QDir::separator(), QString(QDir::separator()) + QChar(0x200B));
    QLabel* destination = resultLine(L10n::trf(QStringLiteral("Destination: %@"), {folder}, comment));
    // Replaces the name resultLine() gave, so that this label can be found apart from the count
    // lines.
    destination->setObjectName(QStringLiteral("copyDestination"));
    lines->addWidget(destination);
    layout->addLayout(lines);
    if (QWidget* box = issuesBox(summary.errors, summary.warnings))
        layout->addWidget(box);
    layout->addWidget(doneButton());
    return page;
}

QWidget* ExportView::resultHeader(bool clean, const QString& title)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("resultHeader"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Warnings never change the header: only errors make a run one with issues.
    const QColor tint = clean ? StandardColor::green() : StandardColor::orange();
    auto* icon = new QLabel(row);
    // The pixmap is drawn for the pixel ratio of the screen the view is on now, so that it stays
    // sharp on a high-density display.
    icon->setPixmap(symbolPixmap(clean ? QStringLiteral("checkmark.circle.fill")
                                       : QStringLiteral("exclamationmark.triangle.fill"),
                                 tint, 14, devicePixelRatioF()));
    layout->addWidget(icon);
    auto* text = new QLabel(title, row);
    text->setObjectName(QStringLiteral("resultTitle"));
    text->setFont(textFont(13, QFont::DemiBold));
    setForeground(text, tint);
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

// The label starts as a child of the view and moves to the page once its layout is added there. It
// wraps, because a translated sentence or a long path may not fit the sheet's width.
QLabel* ExportView::resultLine(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("resultLine"));
    label->setWordWrap(true);
    label->setFont(textFont(12));
    setForeground(label, QColor::fromRgbF(1, 1, 1, 0.85f));
    return label;
}

// Lists errors first, then warnings, in a scrolling area, with a row for the error log beneath
// when it applies. Returns null when both lists are empty, so callers must check.
QWidget* ExportView::issuesBox(const QStringList& errors, const QStringList& warnings)
{
    if (errors.isEmpty() && warnings.isEmpty())
        return nullptr;
    auto* box = new IssuesFrame(this);
    box->setObjectName(QStringLiteral("issuesBox"));
    QVBoxLayout* layout = stack(box, 6);
    layout->setContentsMargins(8, 8, 8, 8);

    // Has no parent until scroll->setWidget() below takes ownership of it.
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("issuesRows"));
    QVBoxLayout* rows = stack(list, 3);
    // Takes a function and not a colour, because each row asks for its colour again when the
    // contrast setting changes.
    const auto addRows = [&](const QStringList& messages, const std::function<QColor()>& color) {
        for (const QString& message : messages) {
            auto* row = new QLabel(L10n::trf(QStringLiteral("• %@"), {message}), list);
            row->setObjectName(QStringLiteral("issueRow"));
            row->setWordWrap(true);
            // Lets the user select a message and copy it.
            row->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->setFont(textFont(10));
            setForegroundFollowingContrast(row, color);
            rows->addWidget(row);
        }
    };
    addRows(errors, errorTextColor);
    addRows(warnings, [] { return StandardColor::orange(0.8); });
    rows->addStretch(1);
    auto* scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("issuesList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The box's own fill shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget#issuesRows "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    // The 16 is the box's left and right margin of 8 each. Room for the vertical bar is set aside
    // whether or not it shows, so it never covers the text: with a bar 14 wide, the rows get 432 -
    // 16 - 14 = 402.
    list->setFixedWidth(contentWidth - 16 - scroll->verticalScrollBar()->sizeHint().width());
    list->adjustSize();
    // A short list gets just its own height and a long one scrolls: 70 stays 70, 300 becomes 120.
    scroll->setFixedHeight(std::min(list->sizeHint().height(), issuesListMaxHeight));
    layout->addWidget(scroll);

    const std::optional<QString>& logURL = m_appState.exportLogURL();
    // Warnings alone bring no log row, and neither do errors when no log path is known.
    if (!errors.isEmpty() && logURL) {
        auto* logRow = new QHBoxLayout;
        logRow->setSpacing(8);
        auto* hint =
            new QLabel(L10n::tr(QStringLiteral("Failures saved to export-errors.log"), "Export issues"), box);
        hint->setFont(textFont(10));
        ChromeStyle::foreground(hint, ChromeTone::supportingText);
        logRow->addWidget(hint);
        logRow->addStretch(1);
        auto* reveal = new QToolButton(box);
        reveal->setObjectName(QStringLiteral("revealLogButton"));
        reveal->setText(L10n::tr(QStringLiteral("Reveal in Finder"), "Export issues"));
        reveal->setAutoRaise(true);
        reveal->setFont(textFont(10));
        setForeground(reveal, Theme::accent());
        // The path is copied now, so the button keeps pointing at this log even if the application
        // state later names another. The revealer is read at the click, so one set after this page
        // was built is used too.
        connect(reveal, &QToolButton::clicked, this, [this, path = *logURL] { m_revealLog(path); });
        logRow->addWidget(reveal);
        layout->addLayout(logRow);
    }
    return box;
}

// Returns the whole row, with the button pushed to its right end; showDone() finds the button
// itself by name.
QWidget* ExportView::doneButton()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto* done = new QPushButton(L10n::tr(QStringLiteral("Done"), "Dismiss sheet"), row);
    done->setObjectName(QStringLiteral("doneButton"));
    // In a dialog, Return presses the default button.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &ExportView::closeSheet);
    layout->addWidget(done);
    return row;
}

} // namespace tarvo
