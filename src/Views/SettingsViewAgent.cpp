// The AI-agent section of the settings sheet: access on and off, write access for the current
// connection, the connection state, the two texts that register the bridge with an MCP client,
// the newest audited agent activity and the export of the whole history. Everything shown comes
// from the agent service and its consent state, and every control calls one of their operations;
// what access means, and when it may be turned on, is the service's business.

#include "Localization/L10n.h"
#include "State/AgentAccess.h"
#include "State/StateTask.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ExportViewStyle.h"
#include "Views/MCPActivityCopy.h"
#include "Views/OpenFolderPanel.h"
#include "Views/SettingsView.h"
#include "Views/SettingsViewStyle.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>
#include <utility>

namespace tarvo {

using namespace SettingsViewStyle;

namespace {

// The platform's second caption size.
constexpr int caption2 = 9;

// The name goes to the save panel as its suggestion and is the only text given there that is not
// translated.
QString agentActivityFileName()
{
    return QStringLiteral("Tarvo-agent-activity.json");
}

// The default chooser, which exportAgentActivity falls back on while no other has been set. The
// panel's answer is passed on as it is, so an empty optional ends the export before anything is
// written.
std::optional<QString> chooseExportFileWithPanel(QWidget* parent)
{
    return chooseJSONFileToSave(
        parent, agentActivityFileName(),
        L10n::tr(QStringLiteral("Export"), "Settings MCP audit export panel"),
        L10n::tr(QStringLiteral("Export JSON\u2026"), "Settings MCP audit export panel"));
}

// The layout is made without a parent, so the caller must hand it on with setLayout() or
// addLayout(), which also takes ownership. Zero margins replace the style's defaults, so nested
// rows add no hidden padding.
QHBoxLayout* row(int spacing, Qt::Alignment alignment = {})
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (alignment)
        layout->setAlignment(alignment);
    return layout;
}

// A named part holding a column of rows `spacing` apart.
std::pair<QWidget*, QVBoxLayout*> part(const char* objectName, int spacing, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    // Constructing the column on the widget installs it as the widget's layout. That is how
    // refreshActivity can later reach the column through layout() although only the widget was
    // kept.
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return {widget, column};
}

// Without word wrap the text stays on one line, which suits the status line and the small phase
// and time notes in an activity row.
QLabel* supporting(const QString& text, int pixelSize, QWidget* parent)
{
    QLabel* result = description(text, parent, pixelSize);
    result->setWordWrap(false);
    return result;
}

// One line of text cut with an ellipsis at the width it is given.
class ElidedLine final : public QLabel {
public:
    // The full text is kept in `m_text` because the label's own text is overwritten with the cut
    // version on every resize. The tool tip always carries the full text.
    ElidedLine(const QString& text, QWidget* parent) : QLabel(parent), m_text(text)
    {
        // Left to itself a QLabel guesses whether its text is markup; a title that contains tags
        // must show them as plain characters.
        setTextFormat(Qt::PlainText);
        // With an ignored width the layout may squeeze the line below its text. Otherwise the
        // text's own width would be the minimum and nothing would ever be cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
        setText(text);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Each cut starts from `m_text`, not from the label's current text, so a wider line gets its
    // lost words back. Changing the text here cannot set off a loop of resizes, as the width hint
    // is ignored and the minimum width is zero. A font change alone does not cut again, so set the
    // font before the line is laid out.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_text, Qt::ElideRight, event->size().width()));
    }

private:
    QString m_text;
};

// A set-up text as the user copies it: selectable, in a monospaced caption, wrapping anywhere
// (a path has no blanks to wrap at) and always as tall as its lines.
class SelectableValue final : public QTextEdit {
public:
    SelectableValue(const QString& text, QWidget* parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        // This has to follow setReadOnly(), which picks interaction flags of its own and would
        // drop selection by keyboard.
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        // The box grows with its text instead of scrolling. A scroll bar would also take width
        // from the viewport and so change the wrapping that the height is computed from.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setFont(SettingsViewStyle::font(caption2 + 1, QFont::Normal, true));
        // Tab passes over the text and goes to the copy button, while a click still gives the
        // focus that keyboard selection needs.
        setFocusPolicy(Qt::ClickFocus);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        TextStyle::setColor(this, StandardColor::white(0.85));
        // The document's margin counts towards its measured height; at zero the only padding is
        // the one connectField puts around the text.
        document()->setDocumentMargin(0);
        setPlainText(text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The real width is unknown until the first layout, so 200 is a provisional wrapping width
        // that resizeEvent replaces. The call must come after the text and font are set, since it
        // measures both.
        fitHeight(200);
    }

protected:
    // A new width wraps the text differently and so needs a new height. Setting that height causes
    // another resize, but at the same width the height comes out equal and fitHeight stops there.
    void resizeEvent(QResizeEvent* event) override
    {
        QTextEdit::resizeEvent(event);
        fitHeight(viewport()->width());
    }

private:
    void fitHeight(int width)
    {
        document()->setTextWidth(width);
        // Rounded up so the last line is not clipped: a document 38.4 pixels tall gets 39.
        const int height = int(std::ceil(document()->size().height()));
        if (height != this->height())
            setFixedHeight(height);
    }
};

// What the status line shows for one connection state. mcpStatusText returns the same `text`, so
// the two cannot drift apart.
struct StatusLook {
    QString text;
    QString symbol;
};

// The kind alone picks the look, except that `acting` also reads the tool's name. There is no
// default label, so a compiler that checks switches can point out a kind added later; until
// handled, it would show as not listening.
StatusLook statusLook(const quaro::ConsentState::Connection& connection)
{
    using Kind = quaro::ConsentState::Connection::Kind;
    switch (connection.kind) {
    // Leaves the switch for the return at the end, which an unknown value reaches too.
    case Kind::idle:
        break;
    case Kind::listening:
        return {L10n::tr(QStringLiteral("Waiting for an agent to connect"), "MCP status"),
                QStringLiteral("dot.radiowaves.left.and.right")};
    case Kind::connected:
        return {L10n::tr(QStringLiteral("An agent is connected"), "MCP status"), QStringLiteral("link")};
    case Kind::acting:
        // The tool's name takes the place of `%@`: a `toolName` of "list" reads as Agent is
        // running “list”.
        return {L10n::trf(QStringLiteral("Agent is running \u201c%@\u201d"),
                          {QString::fromStdString(connection.toolName)}, "MCP status"),
                QStringLiteral("bolt.fill")};
    }
    return {L10n::tr(QStringLiteral("Not listening"), "MCP status"), QStringLiteral("moon.zzz")};
}

} // namespace

// Builds every widget of the section once, connects the service, then lets the two refresh methods
// fill in the state. Both use `m_mcp` unchecked, so they must not be called on a sheet without a
// service; the early return below also skips the connections that would call them.
QWidget* SettingsView::mcpSection()
{
    if (!m_mcp) {
        // Without a service there is nothing to turn on; the place stays empty.
        m_agentSection = new QWidget(this);
        m_agentSection->setObjectName(QStringLiteral("agentSection"));
        // An explicit hide() lasts when the sheet itself is shown; a child that was merely never
        // shown would appear with its parent.
        m_agentSection->hide();
        return m_agentSection;
    }
    auto [box, layout] =
        section("agentSection", 8, L10n::tr(QStringLiteral("AI agent (MCP)"), "Settings section"),
                QStringLiteral("wand.and.stars"));
    m_agentSection = box;
    layout->addWidget(description(L10n::tr(QStringLiteral("Off by default. Lets your own AI agent (Claude, "
                                                          "Cursor, \u2026) read and cull this shoot over a "
                                                          "private, local connection."),
                                           "Settings MCP blurb"),
                                  box));

    // Created without a state; refreshMcpSection at the end of this method sets it from the
    // consent.
    m_agentAccessToggle = new SettingsToggle(
        L10n::trf(QStringLiteral("Allow an AI agent to control %@"), {L10n::appName()}, "Settings MCP"),
        QString(), 13, QFont::Normal, 1, box);
    m_agentAccessToggle->setObjectName(QStringLiteral("agentAccessToggle"));
    layout->addWidget(m_agentAccessToggle);
    // Without a history the switch is locked off; this says why.
    m_agentAccessReason = description(
        L10n::tr(QStringLiteral("AI agent access needs its activity history, which couldn\u2019t be opened."),
                 "Settings MCP: why the access switch is locked when the activity history could not be "
                 "opened"),
        box);
    m_agentAccessReason->setObjectName(QStringLiteral("agentAccessReason"));
    layout->addWidget(m_agentAccessReason);

    // Held once because it serves as both the visible text and the accessible name.
    const QString warningText =
        L10n::tr(QStringLiteral("Agent activity history remains available, but the AI agent service is "
                                "unavailable."),
                 "Settings MCP audit write failure");
    m_agentWarning = new QWidget(box);
    m_agentWarning->setObjectName(QStringLiteral("agentWarning"));
    QHBoxLayout* warning = row(6, Qt::AlignTop);
    m_agentWarning->setLayout(warning);
    warning->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                      StandardColor::yellow(0.85), TextStyle::caption, m_agentWarning));
    QLabel* warningLabel = description(warningText, m_agentWarning, TextStyle::caption);
    TextStyle::setColor(warningLabel, StandardColor::yellow(0.85));
    warning->addWidget(warningLabel, 1);
    m_agentWarning->setAccessibleName(warningText);
    layout->addWidget(m_agentWarning);

    // The block that exists only while access is on.
    QVBoxLayout* connection = nullptr;
    // std::tie is used because one target is an existing member, and a structured binding can only
    // declare new names. Everything put in this column disappears with `m_agentConnection` when
    // access is off.
    std::tie(m_agentConnection, connection) = part("agentConnection", 8, box);
    m_agentWritesToggle = new SettingsToggle(
        L10n::tr(QStringLiteral("Let it change ratings, picks and labels"), "Settings MCP"), QString(), 13,
        QFont::Normal, 1, m_agentConnection);
    m_agentWritesToggle->setObjectName(QStringLiteral("agentWritesToggle"));
    QHBoxLayout* writes = row(0);
    // The indent of 16 sets the write switch under the access switch it depends on.
    writes->setContentsMargins(16, 0, 0, 0);
    writes->addWidget(m_agentWritesToggle);
    connection->addLayout(writes);
    QHBoxLayout* status = row(6);
    // Symbol and text start empty; refreshMcpSection fills both from one StatusLook.
    m_agentStatusIcon = new SymbolView(QString(), Qt::white, TextStyle::caption, m_agentConnection);
    status->addWidget(m_agentStatusIcon);
    m_agentStatus = supporting(QString(), TextStyle::caption, m_agentConnection);
    m_agentStatus->setObjectName(QStringLiteral("agentStatus"));
    status->addWidget(m_agentStatus, 1);
    connection->addLayout(status);
    // The bridge and the handshake file stay where they are for the life of the process.
    if (const std::optional<QString> command = m_mcp->claudeCodeCommand()) {
        connection->addWidget(
            connectField(L10n::tr(QStringLiteral("Claude Code \u2014 run once:"), "Settings MCP"), *command,
                         m_agentConnection));
        // Should there be a command but no snippet, the field stays empty instead of an empty
        // optional being read.
        connection->addWidget(connectField(
            L10n::tr(QStringLiteral("Claude Desktop / Cursor \u2014 MCP config:"), "Settings MCP"),
            m_mcp->configSnippet().value_or(QString()), m_agentConnection));
    } else {
        QLabel* missing = description(
            L10n::tr(QStringLiteral("The bridge helper isn\u2019t bundled in this build."), "Settings MCP"),
            m_agentConnection);
        missing->setObjectName(QStringLiteral("agentBridgeMissing"));
        connection->addWidget(missing);
    }
    layout->addWidget(m_agentConnection);

    // From here on the widgets belong to `box`, not to `m_agentConnection`, so past activity and
    // its export stay in view while access is off.
    auto* divider = new QVBoxLayout;
    divider->setContentsMargins(0, 4, 0, 4);
    divider->addWidget(new ExportViewStyle::Hairline(box));
    layout->addLayout(divider);

    QHBoxLayout* header = row(8, Qt::AlignVCenter);
    header->addWidget(label(L10n::tr(QStringLiteral("Recent agent activity"), "Settings MCP audit heading"),
                            SettingsViewStyle::font(TextStyle::subheadline, QFont::DemiBold), 0.9, box));
    header->addStretch(1);
    const QString exportTitle = L10n::tr(QStringLiteral("Export JSON\u2026"), "Settings MCP audit export");
    m_agentExportButton = new QPushButton(exportTitle, box);
    m_agentExportButton->setObjectName(QStringLiteral("agentExportButton"));
    m_agentExportButton->setFlat(true);
    // In a dialog push buttons are auto-default unless told otherwise, and Return could then start
    // an export.
    m_agentExportButton->setAutoDefault(false);
    m_agentExportButton->setFocusPolicy(Qt::TabFocus);
    m_agentExportButton->setFont(SettingsViewStyle::font(TextStyle::subheadline));
    m_agentExportButton->setCursor(Qt::PointingHandCursor);
    m_agentExportButton->setAccessibleName(exportTitle);
    // The sheet writes white in every state; a disabled button must look it.
    QPalette exportPalette = m_agentExportButton->palette();
    exportPalette.setColor(QPalette::Disabled, QPalette::ButtonText, StandardColor::white(0.3));
    m_agentExportButton->setPalette(exportPalette);
    header->addWidget(m_agentExportButton);
    layout->addLayout(header);

    m_agentActivity = part("agentActivity", 8, box).first;
    layout->addWidget(m_agentActivity);

    m_agentExportResult = description(QString(), box, TextStyle::caption);
    m_agentExportResult->setObjectName(QStringLiteral("agentExportResult"));
    m_agentExportResult->hide();
    layout->addWidget(m_agentExportResult);

    // `setEnabled` may leave the consent unchanged, for instance if the service cannot start. The
    // refresh then puts the switch back, without a second `toggled` because its signals are
    // blocked there.
    connect(m_agentAccessToggle, &SettingsToggle::toggled, this, [this](bool on) {
        m_mcp->setEnabled(on);
        // The switch shows the consent, not the wish: on only once the server has started.
        refreshMcpSection();
    });
    // As with access, the switch is read back from the consent after the call.
    connect(m_agentWritesToggle, &SettingsToggle::toggled, this, [this](bool on) {
        m_mcp->consent().setAllowWrites(on);
        refreshMcpSection();
    });
    connect(m_agentExportButton, &QPushButton::clicked, this, &SettingsView::exportAgentActivity);
    // With `this` as receiver Qt drops these connections when the sheet is destroyed, which
    // matters because the sheet is rebuilt for each presentation while the service may live on.
    connect(m_mcp, &AgentAccess::consentChanged, this, &SettingsView::refreshMcpSection);
    connect(m_mcp, &AgentAccess::auditWriteHealthyChanged, this, &SettingsView::refreshMcpSection);
    connect(m_mcp, &AgentAccess::recentAgentActivityChanged, this, &SettingsView::refreshActivity);
    // The first fill must come last, because it touches nearly every widget created above.
    refreshMcpSection();
    refreshActivity();
    return box;
}

// Worked out from the consent at the moment of the call, not read from the label; empty without a
// service.
QString SettingsView::mcpStatusText() const
{
    return m_mcp ? statusLook(m_mcp->consent().connection()).text : QString();
}

// Reads the whole state anew and sets every dependent control, so it can run after any change and
// as often as needed. If access is on and the history stops being writable, the switch stays
// usable; once turned off it locks, as both `enabled` and `healthy` are then false.
void SettingsView::refreshMcpSection()
{
    const quaro::ConsentState& consent = m_mcp->consent();
    const bool enabled = consent.enabled();
    const bool history = m_mcp->auditHistoryAvailable();
    const bool healthy = m_mcp->auditWriteHealthy();
    {
        // Without the blocker setChecked() would emit `toggled`, whose handler calls the service
        // and then this method again. The braces end the blocking before anything else is done.
        const QSignalBlocker blocker(m_agentAccessToggle);
        m_agentAccessToggle->setChecked(enabled);
    }
    // Access can always be turned off, but never on without a writable history.
    m_agentAccessToggle->setEnabled(enabled || healthy);
    m_agentAccessToggle->update();
    // The reason and the warning below never show together: one needs a missing history, the other
    // an existing one. With no history and access off the reason shows; with a history that cannot
    // be written the warning does; with no history but access still on, neither.
    m_agentAccessReason->setVisible(!history && !enabled);
    // isHidden() tells whether this label was itself hidden. isVisible() would be false for as
    // long as the sheet is not on screen, and the first refresh runs while it is still being
    // built.
    const QString why = m_agentAccessReason->isHidden() ? QString() : m_agentAccessReason->text();
    m_agentAccessToggle->setToolTip(why);
    m_agentAccessToggle->setAccessibleDescription(why);
    m_agentWarning->setVisible(history && !healthy);

    m_agentConnection->setVisible(enabled);
    {
        const QSignalBlocker blocker(m_agentWritesToggle);
        m_agentWritesToggle->setChecked(consent.allowWrites());
    }
    m_agentWritesToggle->update();
    const StatusLook look = statusLook(consent.connection());
    m_agentStatus->setText(look.text);
    // The icon takes the colour of the text beside it, so the two match whatever style the label
    // was given.
    m_agentStatusIcon->setSymbol(look.symbol, m_agentStatus->palette().color(QPalette::WindowText));
    // Export needs only a readable history; neither access nor the ability to write new entries
    // matters.
    m_agentExportButton->setEnabled(history);
}

// Rebuilds the list from nothing on each change instead of comparing entries.
void SettingsView::refreshActivity()
{
    QLayout* list = m_agentActivity->layout();
    // takeAt() hands over the item but leaves its widget alive under the parent, so both are
    // deleted, the widget first because the item is what leads to it. The deletion is immediate,
    // so a row must not trigger this method from one of its own signals.
    while (QLayoutItem* item = list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The service's list is newest first; it is shown in that order.
    const std::vector<quaro::AuditLogEntry>& entries = m_mcp->recentAgentActivity();
    // Checked before emptiness, so a history that could not be opened is not reported as one
    // without activity.
    if (!m_mcp->auditHistoryAvailable())
        list->addWidget(activityPlaceholder(
            L10n::tr(QStringLiteral("Activity history unavailable."), "Settings MCP audit unavailable"),
            m_agentActivity));
    else if (entries.empty())
        list->addWidget(activityPlaceholder(
            L10n::tr(QStringLiteral("No agent activity yet."), "Settings MCP audit empty"), m_agentActivity));
    else
        for (const quaro::AuditLogEntry& entry : entries)
            list->addWidget(activityRow(entry, m_agentActivity));
}

// Builds a caption over a box with the text and its copy button. mcpSection calls this twice, so
// the object names inside occur twice; search within one field to tell them apart.
QWidget* SettingsView::connectField(const QString& caption, const QString& value, QWidget* parent)
{
    auto [field, column] = part("connectField", 4, parent);
    column->addWidget(description(caption, field));

    auto* box = new RoundedFill(0.06, 0.06, field);
    QHBoxLayout* line = row(6, Qt::AlignTop);
    line->setContentsMargins(8, 8, 8, 8);
    box->setLayout(line);
    auto* text = new SelectableValue(value, box);
    text->setObjectName(QStringLiteral("connectValue"));
    // The caption is a separate label that assistive technology would not tie to the text.
    text->setAccessibleName(caption);
    line->addWidget(text, 1);
    auto* copy = new QToolButton(box);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setAutoRaise(true);
    copy->setIconSize(QSize(12, 12));
    copy->setIcon(symbolIcon(QStringLiteral("doc.on.doc"), StandardColor::white(0.7), 12));
    copy->setCursor(Qt::PointingHandCursor);
    copy->setFocusPolicy(Qt::TabFocus);
    const QString help = L10n::tr(QStringLiteral("Copy"), "Copy to clipboard");
    copy->setToolTip(help);
    copy->setAccessibleName(help);
    // `value` is captured by copy: the caller's string may be a temporary that is gone long before
    // the click.
    connect(copy, &QToolButton::clicked, this, [value] {
        // Exactly the shown text replaces whatever was there.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(value);
    });
    // Keeps the button beside the first line when the text wraps over several.
    line->addWidget(copy, 0, Qt::AlignTop);
    column->addWidget(box);
    return field;
}

// Stands in for the rows when there are none. For assistive technology the section's heading is
// its name and the message its description, so the message is not announced without context.
QWidget* SettingsView::activityPlaceholder(const QString& text, QWidget* parent)
{
    QLabel* placeholder = description(text, parent, TextStyle::caption);
    placeholder->setObjectName(QStringLiteral("activityPlaceholder"));
    placeholder->setAccessibleName(
        L10n::tr(QStringLiteral("Recent agent activity"), "Settings MCP audit accessibility"));
    placeholder->setAccessibleDescription(text);
    return placeholder;
}

// The wording comes ready from MCPActivityCopy; this method only lays it out as title and phase,
// an optional detail, and the time.
QWidget* SettingsView::activityRow(const quaro::AuditLogEntry& entry, QWidget* parent)
{
    const MCPActivityCopy::Presentation shown = MCPActivityCopy::presentation(entry);
    auto* card = new RoundedFill(0.04, 0.10, parent);
    card->setObjectName(QStringLiteral("activityRow"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);

    QHBoxLayout* top = row(8, Qt::AlignBaseline);
    auto* title = new ElidedLine(shown.title, card);
    title->setObjectName(QStringLiteral("activityTitle"));
    title->setFont(SettingsViewStyle::font(TextStyle::caption, QFont::DemiBold));
    TextStyle::setColor(title, StandardColor::white(0.9));
    // The stretch gives the title all the width the phase leaves. Since the title ignores its own
    // width, it is the one cut when space runs short.
    top->addWidget(title, 1);
    // Adds to the row's spacing of 8, so at least 16 pixels part title and phase.
    top->addSpacing(8);
    QLabel* phase = supporting(shown.phase, caption2, card);
    phase->setObjectName(QStringLiteral("activityPhase"));
    top->addWidget(phase);
    column->addLayout(top);
    if (!shown.detail.isEmpty()) {
        QLabel* detail = description(shown.detail, card, caption2);
        detail->setObjectName(QStringLiteral("activityDetail"));
        // At most two lines; a longer detail is cut.
        detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing());
        column->addWidget(detail);
    }
    QLabel* time = supporting(shown.timestamp, caption2, card);
    time->setObjectName(QStringLiteral("activityTime"));
    column->addWidget(time);

    card->setAccessibleName(shown.accessibilityLabel);
    card->setAccessibleDescription(shown.accessibilityValue);
    return card;
}

// Asks for a file, clears the old result, starts the export and shows its outcome when the future
// finishes.
void SettingsView::exportAgentActivity()
{
    // The two operands differ in type, so the expression yields a temporary std::function; binding
    // it to a const reference keeps it alive until the method ends.
    const ExportFileChooser& choose = m_chooseExportFile ? m_chooseExportFile : chooseExportFileWithPanel;
    const std::optional<QString> path = choose(this);
    if (!path)
        return; // a cancelled panel leaves an earlier result in place
    // Cleared before the export starts, so an earlier result cannot be taken for this one's while
    // it runs.
    m_auditExportMessage.reset();
    m_agentExportResult->hide();
    StateTasks::whenFinished(this, m_mcp->exportAudit(*path), [this](const QFuture<bool>& done) {
        // A future can finish without a result, for example when cancelled. The count is tested
        // first because result() must not be read then, and such an end counts as a failure.
        const bool written = done.resultCount() > 0 && done.result();
        m_auditExportMessage =
            written ? L10n::tr(QStringLiteral("Agent activity exported."), "Settings MCP audit export result")
                    : L10n::tr(QStringLiteral("Couldn\u2019t export agent activity."),
                               "Settings MCP audit export result");
        m_agentExportResult->setText(*m_auditExportMessage);
        m_agentExportResult->setAccessibleName(*m_auditExportMessage);
        m_agentExportResult->show();
        // Emitted last, so a slot finds both the stored message and the visible line already up to
        // date.
        Q_EMIT auditExportMessageChanged();
    });
}

} // namespace tarvo
