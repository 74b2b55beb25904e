/*
 * Shows the sheet that ties a missing library photo to a RAW file again, without holding any
 * relinking state of its own. Clicks go to the relink controller, results are read from AppState,
 * and its connected signals all lead to refresh(), which sets the rows again and ends by fitting
 * the sheet's height. The constructor must build the rows before the first refresh(), which uses
 * their widgets unchecked. When the sheet is hidden by the program rather than the window system,
 * the pending relink is reset.
 */
#include "Views/RelinkMissingView.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/RelinkMissingController.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/OpenFolderPanel.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"
#include "Views/ToolbarProgress.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvo {

namespace {

constexpr int sheetPadding = 24;
constexpr int rowSpacing = 16;
constexpr int titlePoints = 17;
constexpr int symbolSize = 14;

// The contrast setting is read at the moment of the call, so the colour returned is fixed for
// whoever stores it.
QColor secondaryText()
{
    return color(ChromeTone::supportingText, ChromeEnvironment::increasedContrast(), ChromeInk::onDark);
}

QLabel* wrappingLabel(const QString& text, int points, const QColor& tint, QWidget* parent)
{
    QLabel* label = TextStyle::label(text, points, QFont::Normal, tint);
    label->setParent(parent);
    label->setWordWrap(true);
    // As tall as its lines need at the width it gets: never cut off vertically.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A newly made policy does not have this flag, and it replaces the label's own. Without it the
    // layout would not ask for the height at a given width, which fitHeight() needs to measure
    // wrapped text.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// A symbol followed by its text, both in `tint`.
QWidget* symbolLabel(const QString& symbol, QLabel* text, const QColor& tint, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Aligned to the top, the symbol stays beside the first line when the text wraps onto several.
    layout->addWidget(new SymbolView(symbol, tint, symbolSize, row), 0, Qt::AlignTop);
    // The row takes the label over from whatever parent it had, so hiding the row hides symbol and
    // text together.
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

// ------------------------------------------------------------------ MiddleElidedLabel

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent)
{
    // A path is shown literally, even where its characters would look like markup.
    setTextFormat(Qt::PlainText);
    // The ignored width keeps a long path from asking for room: the layout decides the width and
    // the text is cut to it. It also means that changing the text during a resize does not ask for
    // another width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// The whole text is kept apart because elide() overwrites the label's own. The tool tip and the
// accessible name carry it uncut, whatever the width shows.
void MiddleElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

// A minimum width of zero lets the row shrink the label below its current text; the height still
// comes from the font.
QSize MiddleElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Cutting starts from m_fullText each time, not from text(), so characters dropped at a narrow
// width come back when the label widens. Margins wider than the label would give a negative width,
// which is raised to 0.
void MiddleElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

// ------------------------------------------------------------------ RelinkMissingView

RelinkMissingView::RelinkMissingView(AppState& appState, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_chooseFile(&RelinkMissingView::chooseFileWithPanel)
{
    setObjectName(QStringLiteral("RelinkMissingView"));
    setFixedSize(sheetWidth, sheetHeight); // taller only where what it shows needs it (fitHeight)
    setAutoFillBackground(true);
    // The automatic background fill paints with the Window role, so the panel colour has to be set
    // there.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panelBG());
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(rowSpacing);
    setWindowTitle(
        L10n::tr(QStringLiteral("Relink Missing Photo"), "Inactive relink sheet title")); // names the sheet
    QLabel* title = TextStyle::label(windowTitle(), titlePoints, QFont::DemiBold, Qt::white);
    title->setObjectName(QStringLiteral("relinkTitle"));
    layout->addWidget(title);
    QLabel* explanation = wrappingLabel(
        L10n::trf(QStringLiteral("Choose the RAW file that belongs to a missing library photo. %@ "
                                 "preserves ratings only after exact file identity and revision "
                                 "match twice."),
                  {L10n::appName()}, "Inactive relink sheet explanation"),
        TextStyle::body, secondaryText(), this);
    explanation->setObjectName(QStringLiteral("relinkExplanation"));
    layout->addWidget(explanation);
    layout->addWidget(fileRow());
    layout->addWidget(matchSection());
    layout->addWidget(errorSection());
    layout->addWidget(pauseSection());
    layout->addStretch(1);
    layout->addWidget(buttonRow());

    // The list deduces one type for its elements, so a signal can join it only if its signature
    // matches the others. Each leads to the same full refresh, so the order in which they arrive
    // does not matter.
    for (auto signal : {&AppState::inactiveRelinkSelectedURLChanged,
                        &AppState::inactiveRelinkCandidatesChanged, &AppState::inactiveRelinkErrorChanged,
                        &AppState::inactiveRelinkBusyChanged, &AppState::identityChecksPausedReasonChanged})
        connect(&m_appState, signal, this, &RelinkMissingView::refresh);
    // Runs once the rows exist and the signals are connected. The pause check follows it, so a
    // reason that changes then reaches the sheet through its signal.
    refresh();
    // Whether relinking is paused is read afresh each time the sheet opens.
    m_appState.relinkController().refreshIdentityChecksPause();
}

// The constructor puts this function in m_chooseFile, and chooseFile() goes through that member,
// so another chooser can stand in for the panel.
std::optional<QString> RelinkMissingView::chooseFileWithPanel(QWidget* parent)
{
    return chooseFileWithLabels(
        parent, L10n::tr(QStringLiteral("Choose"), "Inactive relink picker confirmation"),
        L10n::trf(QStringLiteral("Choose one RAW file to compare with inactive %@ photos."),
                  {L10n::appName()}, "Inactive relink picker message"));
}

const QWidget* RelinkMissingView::progress() const
{
    return m_spinner;
}

QWidget* RelinkMissingView::fileRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chooseButton =
        new QPushButton(L10n::tr(QStringLiteral("Choose RAW\u2026"), "Inactive relink picker"), row);
    m_chooseButton->setObjectName(QStringLiteral("chooseButton"));
    m_chooseButton->setAutoDefault(false); // Return stays with "Relink"
    connect(m_chooseButton, &QPushButton::clicked, this, &RelinkMissingView::chooseFile);
    layout->addWidget(m_chooseButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_pathLabel = new MiddleElidedLabel(row);
    m_pathLabel->setObjectName(QStringLiteral("selectedPath"));
    m_pathLabel->setFont(TextStyle::font(m_pathLabel, TextStyle::body));
    TextStyle::setColor(m_pathLabel, Qt::white);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The path takes the width left over by the button and the spinner, and gives some up when the
    // spinner appears.
    layout->addWidget(m_pathLabel, 1, Qt::AlignVCenter);
    m_spinner = new ToolbarSpinner(row);
    m_spinner->setObjectName(QStringLiteral("relinkProgress"));
    m_spinner->setColor(secondaryText());
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    return row;
}

// Builds the block with an empty path. refresh() fills it in and shows the block when there is
// exactly one candidate.
QWidget* RelinkMissingView::matchSection()
{
    m_matchBlock = new QWidget(this);
    m_matchBlock->setObjectName(QStringLiteral("matchBlock"));
    auto* layout = new QVBoxLayout(m_matchBlock);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QColor green = StandardColor::green();
    QLabel* found =
        TextStyle::label(L10n::tr(QStringLiteral("Exact match found"), "Inactive relink exact match"),
                         TextStyle::body, QFont::Normal, green);
    layout->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), found, green, m_matchBlock));
    QFont mono = TextStyle::font(this, TextStyle::caption);
    mono.setFamily(QStringLiteral("monospace"));
    // The hint makes font matching look for another fixed-pitch font where the named family is
    // absent.
    mono.setStyleHint(QFont::Monospace);
    m_matchPath = TextStyle::label(QString(), TextStyle::caption, QFont::Normal, secondaryText());
    m_matchPath->setParent(m_matchBlock);
    m_matchPath->setObjectName(QStringLiteral("matchPath"));
    m_matchPath->setFont(mono);
    m_matchPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_matchPath);
    return m_matchBlock;
}

// The text is built first and then moved into the symbol's row. refresh() hides that row as a
// whole, so no lone symbol stays behind when there is no error.
QWidget* RelinkMissingView::errorSection()
{
    const QColor red = StandardColor::red();
    m_errorText = wrappingLabel(QString(), TextStyle::body, red, this);
    m_errorText->setObjectName(QStringLiteral("relinkError"));
    m_errorBlock = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), m_errorText, red, this);
    return m_errorBlock;
}

// The note wraps in the width left beside the button, so a long reason makes the sheet taller, not
// wider.
QWidget* RelinkMissingView::pauseSection()
{
    m_pauseBlock = new QWidget(this);
    m_pauseBlock->setObjectName(QStringLiteral("pauseBlock"));
    auto* layout = new QHBoxLayout(m_pauseBlock);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const QColor orange = StandardColor::orange();
    m_pauseText = wrappingLabel(QString(), TextStyle::subheadline, orange, m_pauseBlock);
    m_pauseText->setObjectName(QStringLiteral("pauseReason"));
    layout->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), m_pauseText, orange, m_pauseBlock), 1);
    m_resetChecksButton = new QPushButton(
        L10n::tr(QStringLiteral("Reset identity checks"),
                 "Inactive relink sheet: resumes relinking after an identity check paused it"),
        m_pauseBlock);
    m_resetChecksButton->setObjectName(QStringLiteral("resetChecksButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and with the focus this one
    // would then answer Return.
    m_resetChecksButton->setAutoDefault(false);
    // Nothing on the sheet changes here: the note stays until the paused reason in AppState is
    // empty and its signal brings refresh().
    connect(m_resetChecksButton, &QPushButton::clicked, this,
            [this] { m_appState.relinkController().resetIdentityChecks(); });
    layout->addWidget(m_resetChecksButton, 0, Qt::AlignVCenter);
    return m_pauseBlock;
}

QWidget* RelinkMissingView::buttonRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    m_cancelButton = new QPushButton(L10n::tr(QStringLiteral("Cancel"), "Inactive relink sheet"), row);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false); // Escape cancels through the dialog
    connect(m_cancelButton, &QPushButton::clicked, this, &RelinkMissingView::cancel);
    layout->addWidget(m_cancelButton);
    m_relinkButton = new QPushButton(L10n::tr(QStringLiteral("Relink"), "Inactive relink sheet"), row);
    m_relinkButton->setObjectName(QStringLiteral("relinkButton"));
    // This is the starting state only; refresh() takes the default away while relinking is paused
    // and gives it back afterwards.
    m_relinkButton->setDefault(true);
    // The click only passes the request on. Busy state and errors come back through AppState, and
    // the sheet does not close itself here.
    connect(m_relinkButton, &QPushButton::clicked, this,
            [this] { m_appState.relinkController().confirmInactiveRelink(); });
    layout->addWidget(m_relinkButton);
    return row;
}

void RelinkMissingView::chooseFile()
{
    // A cancelled panel changes nothing: the earlier choice, candidates and message stay.
    if (const std::optional<QString> url = m_chooseFile(this))
        m_appState.relinkController().inspectInactiveRelinkFile(*url);
}

// Only the open flag is cleared here. The pending choice and candidates are dropped in
// hideEvent(), which runs as the sheet disappears, so cancelling and other ways of closing end
// alike.
void RelinkMissingView::cancel()
{
    RelinkMissingController::shared().setIsOpen(false);
    // The controller closes the dialog when it hosts the sheet; a sheet shown on its own goes too.
    if (QWidget* host = window(); host == this)
        close();
}

void RelinkMissingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // However the sheet went, the next opening starts empty. (A minimised window hides its sheet
    // too; that is no closing.)
    if (!event->spontaneous())
        m_appState.relinkController().resetInactiveRelink();
}

// Rewrites the sheet from AppState without looking at which signal came, so it can run any number
// of times with the same result. Texts of hidden rows are emptied too, so no stale path or message
// is left in them.
void RelinkMissingView::refresh()
{
    const std::optional<QString>& url = m_appState.inactiveRelinkSelectedURL();
    m_pathLabel->setVisible(url.has_value());
    m_pathLabel->setFullText(url.value_or(QString()));
    const bool busy = m_appState.inactiveRelinkBusy();
    m_spinner->setVisible(busy);

    const QList<IdentityInactiveRelinkCandidate>& candidates = m_appState.inactiveRelinkCandidates();
    // None and several candidates look the same: no match block, and "Relink" disabled. The test
    // also guards constFirst(), which must not be called on an empty list.
    const bool single = candidates.size() == 1;
    m_matchBlock->setVisible(single);
    m_matchPath->setText(single ? candidates.constFirst().lastKnownPath : QString());

    // The error is shown independently of the match, so both blocks can be visible at once and the
    // sheet may have to grow.
    const std::optional<QString>& error = m_appState.inactiveRelinkError();
    m_errorBlock->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));

    const std::optional<QString>& paused = m_appState.identityChecksPausedReason();
    m_pauseBlock->setVisible(paused.has_value());
    m_pauseText->setText(paused ? L10n::trf(QStringLiteral("Relinking is paused. %@"), {*paused},
                                            "Inactive relink sheet: relinking is paused, with the reason")
                                : QString());

    // While relinking is paused a relink would be refused: "Relink" is neither enabled nor what
    // Return presses (which must never reset the checks either).
    m_relinkButton->setEnabled(!busy && single && !paused);
    // Being busy does not take the default away: the button is disabled then, and a disabled
    // default button does not react to Return.
    m_relinkButton->setDefault(!paused);
    // Has to come last, because the height depends on which rows are visible and on the texts just
    // set.
    fitHeight();
}

void RelinkMissingView::fitHeight()
{
    // As tall as the rows shown need at the sheet's width, never shorter than the sheet's own
    // height: a message and the paused note together would otherwise be squeezed and cut off.
    QLayout* rows = layout();
    // A row learns of its texts' new sizes only on the next turn; measured now, every row and
    // block inside one must forget the sizes it remembers.
    for (QWidget* part : findChildren<QWidget*>())
        part->updateGeometry();
    // The outer layout keeps sizes of its own, which are dropped after those of the parts and
    // before measuring.
    rows->invalidate();
    // Wrapped text makes the height depend on the width, so the fixed sheet width is used. Rows
    // that need less than sheetHeight leave it at sheetHeight; rows that need 40 more make the
    // sheet 40 taller.
    const int needed = std::max(sheetHeight, rows->hasHeightForWidth() ? rows->totalHeightForWidth(sheetWidth)
                                                                       : rows->totalSizeHint().height());
    // Many refreshes leave the height as it was; stopping here spares the host dialog a needless
    // resize. The minimum is compared as well, so a height that merely happens to match is still
    // fixed.
    if (needed == height() && minimumHeight() == needed)
        return;
    // Sets minimum and maximum height together and leaves the fixed width alone. The host is
    // adjusted afterwards because it takes its size from these limits.
    setFixedHeight(needed);
    // The dialog that hosts the sheet follows its size, both ways.
    if (QWidget* host = window(); host != this)
        host->adjustSize();
}

} // namespace tarvo
