// The settings sheet's frame, header and Status section, the measurement of the derivative cache
// while the sheet is shown, and the byte formatter.

#include "Views/SettingsView.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/SettingsController.h"
#include "State/StateTask.h"
#include "State/StudioLocator.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/ExportViewStyle.h"
#include "Views/SettingsViewStyle.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarvo {

using namespace SettingsViewStyle;

// The sections are built before measureCache is called at the end, because that call at once
// refreshes the cache row and the cache section.
SettingsView::SettingsView(AppState& appState, SettingsController& settings, AgentAccess* mcp,
                           QWidget* parent)
    : QWidget(parent), m_appState(appState), m_settings(settings), m_mcp(mcp)
{
    setObjectName(QStringLiteral("SettingsView"));
    QVBoxLayout* layout = framePanel(this, QSize(sheetWidth, sheetHeight), header());

    QScrollArea* scroll = scrollArea(this);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(22);
    sections->addWidget(statusSection());
    sections->addWidget(blurSection());
    sections->addWidget(peakingSection());
    sections->addWidget(keepersSection());
    sections->addWidget(overlaysSection());
    sections->addWidget(cacheSection());
    sections->addWidget(mcpSection());
    sections->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(&m_appState, &AppState::cacheLimitGBChanged, this, [this] {
        // The texts that name the limit change at once. A new measurement starts only if the last
        // one was for another limit, since it clears the size shown.
        refreshStatus();
        refreshCacheSection();
        // Any change of the limit, wherever it comes from, measures again.
        if (m_measuredLimit != m_appState.cacheLimitGB())
            measureCache();
    });
    measureCache();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sheet opens on its first control, which a screen reader then names. It still leaves ","
    // to the keyboard, which closes the sheet: only a control the user clicked keeps the keys.
    const QWidget* focused = window()->focusWidget();
    if (focused && isAncestorOf(focused))
        return;
    // The focus chain is a ring through the whole window, so the walk stops when it is back at
    // this widget and skips widgets outside the sheet. isVisibleTo asks whether a control would
    // show along with the sheet, so it also holds while a parent is still hidden.
    for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain())
        if (isAncestorOf(next) && next->isVisibleTo(this) && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
}

QWidget* SettingsView::header()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("settingsHeader"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->addWidget(
        new SymbolView(QStringLiteral("slider.horizontal.3"), StandardColor::white(0.7), 16, row));
    // Has to precede the label below, which reads its text from windowTitle().
    setWindowTitle(L10n::tr(QStringLiteral("Settings"), "Settings sheet title")); // names the sheet
    QLabel* title = label(windowTitle(), SettingsViewStyle::font(13, QFont::DemiBold), 1, row);
    title->setObjectName(QStringLiteral("settingsTitle"));
    layout->addWidget(title);
    layout->addStretch(1);
    m_closeButton = new QToolButton(row);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setIconSize(QSize(18, 18));
    const QString help = L10n::tr(QStringLiteral("Close (Esc)"), "Settings close");
    m_closeButton->setToolTip(help);
    m_closeButton->setAccessibleName(help);
    // The colour is baked into the icon, so a change of the accessibility settings needs a new
    // icon. The button is also the connection's context, so the connection ends with it.
    auto restyle = [button = m_closeButton] {
        button->setIcon(
            symbolIcon(QStringLiteral("xmark.circle.fill"), ExportViewStyle::chromeIconColor(button), 18));
    };
    restyle();
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, m_closeButton, restyle);
    // The sheet does not close itself here; it only lowers the controller's flag.
    connect(m_closeButton, &QToolButton::clicked, this, [this] { m_settings.setIsOpen(false); });
    layout->addWidget(m_closeButton);
    return row;
}

// Returns the box with its row layout, to which the caller adds the section's content. An empty
// title adds no title row. The box starts as a child of the sheet and moves to the scrolled
// content when the constructor adds it to that layout.
SettingsView::Section SettingsView::section(const char* objectName, int spacing, const QString& title,
                                            const QString& symbol)
{
    auto* box = new QWidget(this);
    box->setObjectName(QString::fromLatin1(objectName));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(spacing);
    if (!title.isEmpty())
        rows->addWidget(sectionTitle(title, symbol, box));
    return {box, rows};
}

// The database and studio rows are set once, here; the cache row is refreshed later too. A missing
// catalogue is passed as false, a missing studio application as no verdict at all, since that one
// is optional.
QWidget* SettingsView::statusSection()
{
    auto [box, layout] = section("statusSection", 8, L10n::tr(QStringLiteral("Status"), "Settings section"),
                                 QStringLiteral("stethoscope"));
    m_databaseRow = new SettingsStatusRow(L10n::tr(QStringLiteral("Database"), "Status row"), box);
    m_studioRow = new SettingsStatusRow(L10n::photoAppName(), box);
    m_cacheRow = new SettingsStatusRow(L10n::tr(QStringLiteral("Derivative cache"), "Status row"), box);
    for (QWidget* row : {static_cast<QWidget*>(m_databaseRow), static_cast<QWidget*>(m_studioRow),
                         static_cast<QWidget*>(m_cacheRow)})
        layout->addWidget(row);

    // The catalogue never appears later in a run that started without it; the studio
    // application is looked for each time the sheet is built.
    if (m_appState.database())
        m_databaseRow->set(L10n::tr(QStringLiteral("Persistent"), "Status value"), true, std::nullopt);
    else
        m_databaseRow->set(
            L10n::tr(QStringLiteral("In-memory only"), "Status value"), false,
            L10n::tr(QStringLiteral(
                         "The on-disk store couldn\u2019t be opened \u2014 ratings will be lost on quit."),
                     "Status detail"));
    if (StudioLocator::veskAvailable())
        m_studioRow->set(L10n::tr(QStringLiteral("Found"), "Status value"), true, std::nullopt);
    else
        m_studioRow->set(
            L10n::tr(QStringLiteral("Not installed"), "Status value"), std::nullopt,
            L10n::trf(QStringLiteral("Optional \u2014 not installed, so \u201cEdit in %@\u201d opens "
                                     "the %@ product page instead."),
                      {L10n::photoAppName(), L10n::photoAppName()}, "Status detail"));
    refreshStatus();
    return box;
}

// Shows the measured size if there is one, else the calculating text, so clearing m_cacheStats and
// calling this resets the row. A stored limit of 20 reads as 20 GB; 0 and -5 both read as no
// automatic limit.
void SettingsView::refreshStatus()
{
    const std::int64_t limit = shownCacheLimit(m_appState.cacheLimitGB());
    const QString detail = limit != 0
                               ? L10n::trf(QStringLiteral("Auto-limit %lld GB."), {limit}, "Status detail")
                               : L10n::tr(QStringLiteral("No automatic limit (see below)."), "Status detail");
    const QString value =
        m_cacheStats ? cacheSizeText() : L10n::tr(QStringLiteral("Calculating\u2026"), "Status value");
    m_cacheRow->set(value, std::nullopt, detail);
}

// m_cacheStats must hold a value; refreshStatus checks that before calling.
QString SettingsView::cacheSizeText() const
{
    return L10n::trf(QStringLiteral("%@ \u00b7 %lld photos"),
                     {formatBytes(m_cacheStats->totalBytes), m_cacheStats->dirCount}, "Status value");
}

// Clears the old size, waits for the limit to be enforced, then asks for the statistics, so that
// the size shown is the one left afterwards. m_cacheRun tells a late answer from a current one: if
// run 1 is still waiting when a new limit starts run 2, the callbacks of run 1 find 1 != 2 and
// drop out.
void SettingsView::measureCache()
{
    const std::uint64_t run = ++m_cacheRun;
    // Remembered so that the change handler can tell whether this limit already has a measurement,
    // finished or under way.
    m_measuredLimit = m_appState.cacheLimitGB();
    m_cacheStats.reset();
    refreshStatus();
    refreshCacheSection();
    // The enforcement run is coalesced with the one the limit's setter started.
    DerivativeCacheControl& cache = m_appState.derivativeCache();
    StateTasks::whenFinished(this, cache.enforceCacheLimit(), [this, run](const QFuture<void>&) {
        if (run != m_cacheRun)
            return;
        StateTasks::whenFinished(this, m_appState.derivativeCache().derivativeCacheStatsSettled(),
                                 [this, run](const QFuture<CacheMaintenance::Stats>& measured) {
                                     // A newer limit's run replaces this one; a reading that
                                     // gave nothing leaves "Calculating…" in place.
                                     if (run != m_cacheRun || measured.resultCount() == 0)
                                         return;
                                     m_cacheStats = measured.result();
                                     refreshStatus();
                                     refreshCacheSection();
                                     Q_EMIT cacheStatsChanged();
                                 });
    });
}

std::int64_t SettingsView::shownCacheLimit(std::int64_t storedGB)
{
    // The enforcement treats a negative limit as no limit, so the sheet says so too.
    return std::max<std::int64_t>(storedGB, 0);
}

// Uses decimal units and picks the unit after rounding. 999,499 bytes round to 999 KB; 999,500
// round to 1000, fall through and read 1 MB. 999,950,000 bytes round to 1000 MB and read 1 GB.
// Zero and negative sizes read 0 KB, and a single byte reads 1 KB.
QString SettingsView::formatBytes(std::int64_t bytes)
{
    const QLocale locale;
    // The number with at most `decimals` fraction digits, trailing zeros dropped ("1.5", "2").
    auto number = [&locale](double value, int decimals) {
        QString text = locale.toString(value, 'f', decimals);
        // Without this guard a whole number would lose its own zeros, 100 becoming 1.
        if (decimals > 0) {
            const QString point = locale.decimalPoint();
            while (text.endsWith(u'0'))
                text.chop(1);
            // By now "2.00" has become "2.", so the locale's separator goes too.
            if (text.endsWith(point))
                text.chop(point.size());
        }
        return text;
    };
    if (bytes <= 0)
        return L10n::trf(QStringLiteral("%@ KB"), {number(0, 0)}, "File size");
    // Kilobytes without fractions (a non-empty cache never reads 0), megabytes with one,
    // gigabytes with two; a value that rounds up to the next unit is shown in it.
    const double kilobytes = std::max(1.0, std::round(double(bytes) / 1e3));
    if (kilobytes < 1000)
        return L10n::trf(QStringLiteral("%@ KB"), {number(kilobytes, 0)}, "File size");
    // Rounds to tenths: 1,234,567 bytes give 12 and then 1.2.
    const double megabytes = std::round(double(bytes) / 1e5) / 10;
    if (megabytes < 1000)
        return L10n::trf(QStringLiteral("%@ MB"), {number(megabytes, 1)}, "File size");
    return L10n::trf(QStringLiteral("%@ GB"), {number(double(bytes) / 1e9, 2)}, "File size");
}

// The threshold is a parameter, so the blurry photos can be counted for a value without storing
// it; an empty list gives 0.
int SettingsView::softCount(const QList<Asset>& assets, double threshold)
{
    return int(std::count_if(assets.cbegin(), assets.cend(), [threshold](const Asset& asset) {
        return bucketContains(FilterBucket::blurry, asset, threshold);
    }));
}

} // namespace tarvo
