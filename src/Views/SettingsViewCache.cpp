// The Derivative cache section of the settings sheet: the size on disk as last measured and the
// automatic limit. Clearing and removing orphans live in the Cache menu, which the description
// points to.

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/SettingsView.h"
#include "Views/SettingsViewStyle.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvo {

using namespace SettingsViewStyle;

namespace {

// Zero means no limit and reads "Off"; any other number is formatted with its unit, so 20 gives
// "20 GB". The menu entries and the button both take their text from here, which keeps the chosen
// entry and the button worded alike.
QString limitTitle(std::int64_t gigabytes)
{
    return gigabytes == 0 ? L10n::tr(QStringLiteral("Off"), "Cache limit")
                          : L10n::trf(QStringLiteral("%lld GB"), {gigabytes}, "Cache limit");
}

} // namespace

QWidget* SettingsView::cacheSection()
{
    auto [box, layout] =
        section("cacheSection", 8, L10n::tr(QStringLiteral("Derivative cache"), "Settings section"),
                QStringLiteral("externaldrive"));
    layout->addWidget(description(
        L10n::tr(QStringLiteral(
                     "Thumbnails and loupe previews for indexed photos. Safe to clear or cap \u2014 they "
                     "rebuild from the RAW on demand. Use the Cache menu to clear it or remove orphans."),
                 "Settings cache"),
        box));

    // One row holds the caption at the left and, after the stretch, two labels of which
    // refreshCacheSection shows one at a time: the measured size or the measuring note.
    auto* size = new QHBoxLayout;
    size->setContentsMargins(0, 0, 0, 0);
    size->setSpacing(6);
    QLabel* onDisk = description(L10n::tr(QStringLiteral("On disk"), "Settings cache"), box);
    // description() turns wrapping on; this caption is a single line beside a stretch, so it is
    // turned off again.
    onDisk->setWordWrap(false);
    size->addWidget(onDisk);
    size->addStretch(1);
    m_cacheSize = label(QString(), SettingsViewStyle::font(12, QFont::Normal, true), 0.8, box);
    m_cacheSize->setObjectName(QStringLiteral("cacheSize"));
    size->addWidget(m_cacheSize);
    m_cacheMeasuring =
        description(L10n::tr(QStringLiteral("Calculating\u2026"), "Settings cache measuring"), box);
    m_cacheMeasuring->setObjectName(QStringLiteral("cacheMeasuring"));
    m_cacheMeasuring->setWordWrap(false);
    // Replaces the caption font of description() with the one m_cacheSize uses, so the row keeps
    // its look when the note gives way to the number.
    m_cacheMeasuring->setFont(SettingsViewStyle::font(12, QFont::Normal, true));
    size->addWidget(m_cacheMeasuring);
    layout->addLayout(size);

    // A menu-style picker: the button shows the chosen limit, the menu lists the choices.
    auto* picker = new QHBoxLayout;
    picker->setContentsMargins(0, 0, 0, 0);
    const QString pickerTitle = L10n::tr(QStringLiteral("Automatic limit"), "Settings cache");
    picker->addWidget(label(pickerTitle, SettingsViewStyle::font(13), 1, box));
    picker->addStretch(1);
    m_cacheLimitButton = new QPushButton(box);
    m_cacheLimitButton->setObjectName(QStringLiteral("cacheLimitButton"));
    m_cacheLimitButton->setAccessibleName(pickerTitle);
    m_cacheLimitButton->setFocusPolicy(Qt::TabFocus);
    m_cacheLimitButton->setAutoDefault(false); // Return in the sheet opens no menu
    m_cacheLimitMenu = new QMenu(m_cacheLimitButton);
    auto* choices = new QActionGroup(m_cacheLimitMenu);
    choices->setExclusive(true);
    // Each action carries its limit twice: in the lambda, which writes it to the state, and as
    // data, which refreshCacheSection compares with the stored limit to set the check mark.
    for (std::int64_t gigabytes : cacheLimitChoices) {
        QAction* choice = m_cacheLimitMenu->addAction(limitTitle(gigabytes));
        choice->setCheckable(true);
        choice->setData(QVariant::fromValue<qlonglong>(gigabytes));
        choices->addAction(choice);
        // Bound to triggered rather than toggled: setChecked() in refreshCacheSection does not
        // emit triggered, so moving the check mark there writes no setting.
        connect(choice, &QAction::triggered, this,
                [this, gigabytes] { m_appState.setCacheLimitGB(gigabytes); });
    }
    m_cacheLimitButton->setMenu(m_cacheLimitMenu);
    picker->addWidget(m_cacheLimitButton);
    layout->addLayout(picker);

    m_cacheFooter = description(QString(), box);
    m_cacheFooter->setObjectName(QStringLiteral("cacheFooter"));
    layout->addWidget(m_cacheFooter);
    // Has to come last. The refresh tests m_cacheSize alone and then uses the measuring label, the
    // button, the menu and the footer without a check.
    refreshCacheSection();
    return box;
}

QString SettingsView::cacheSizeShown() const
{
    // Decides by m_cacheStats, as refreshCacheSection does, and not by widget visibility, so the
    // answer also holds while the sheet is not on screen.
    return m_cacheStats ? m_cacheSize->text() : m_cacheMeasuring->text();
}

void SettingsView::refreshCacheSection()
{
    if (!m_cacheSize)
        return; // the Status section refreshes before this one exists
    // Without a measurement the old text stays in the label, which the next line hides.
    if (m_cacheStats)
        m_cacheSize->setText(cacheSizeText());
    m_cacheSize->setVisible(m_cacheStats.has_value());
    m_cacheMeasuring->setVisible(!m_cacheStats);

    // A stored limit that is none of the choices stays as it is and is shown by its value, with
    // no choice checked.
    const std::int64_t limit = shownCacheLimit(m_appState.cacheLimitGB());
    m_cacheLimitButton->setText(limitTitle(limit));
    // Runs over all the actions instead of checking one match, so a check left from an earlier
    // limit is cleared even when the new limit matches no entry.
    for (QAction* choice : m_cacheLimitMenu->actions())
        choice->setChecked(choice->data().toLongLong() == limit);
    m_cacheFooter->setText(
        limit == 0
            ? L10n::tr(
                  QStringLiteral(
                      "No automatic cleanup. Pick a limit to evict the least-recently-used derivatives."),
                  "Settings cache")
            : L10n::trf(
                  QStringLiteral(
                      "When the cache exceeds %lld GB, the oldest derivatives are removed automatically "
                      "(after indexing and at launch)."),
                  {limit}, "Settings cache"));
}

} // namespace tarvo
