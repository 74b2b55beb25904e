/*
 * Decides which single banner runs across the top of the window and builds the widget for it.
 * RootBannerChoice::choose reduces the state it is handed to one kind with its text or count, and
 * the make functions turn that into a coloured band: red with a message alone, orange with a
 * message and two buttons. Each band can work out its own height for a given width, which the root
 * view asks for before it places the band. The buttons hold no logic of their own; they call the
 * functions passed in by the caller.
 */
#include "Views/RootViewBanner.h"

#include "Localization/L10n.h"
#include "Views/DesignSystem.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace tarvo {

namespace {

// A full-width band of one colour. A label that `keepsOnOneLine` wraps only when the band is too
// narrow for it: a wrapping label alone would settle on a narrow column of several lines.
class Band final : public QWidget {
public:
    Band(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
    {
        // The height is fixed to what the band reports, so a layout would stretch it sideways
        // only.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // `besideIt` is the width in the row taken by things other than the label and the margins.
    // Call this once the layout is installed, as its margins enter the sum.
    void keepOnOneLine(QLabel* label, int besideIt)
    {
        m_oneLine = label;
        m_besideOneLine = besideIt;
        fitOneLine(width());
    }

    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    // The label is fitted to the asked width first, because its minimum width decides whether it
    // wraps and so how tall the layout comes out. The width may be a trial one; resizeEvent fits
    // the label again to the real one.
    int heightForWidth(int width) const override
    {
        fitOneLine(width);
        return layout() ? layout()->totalHeightForWidth(width) : QWidget::heightForWidth(width);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }
    void resizeEvent(QResizeEvent* event) override
    {
        fitOneLine(width());
        QWidget::resizeEvent(event);
    }

private:
    // Const so that heightForWidth can call it: it changes the label and the layout, not the
    // band's own fields.
    void fitOneLine(int width) const
    {
        if (!m_oneLine)
            return;
        const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
        // With a band of 600, side margins of 12 and 18 beside the label, the room is 558. Text
        // measuring 400 gets a minimum of 401 and stays on one line; text measuring 700 gets 558
        // and wraps.
        const int room = width - margins.left() - margins.right() - m_besideOneLine;
        const int line = m_oneLine->fontMetrics().horizontalAdvance(m_oneLine->text()) + 1;
        // A band narrower than its margins and symbol gives a negative room, which must not become
        // a minimum width.
        const int fitted = std::max(0, std::min(line, room));
        // Measuring the same width again changes nothing, so the layout keeps its cached sizes.
        if (fitted == m_oneLine->minimumWidth())
            return;
        m_oneLine->setMinimumWidth(fitted);
        if (QLayout* own = layout())
            own->invalidate(); // measured again now, not on a later turn
    }

    QColor m_color;
    QLabel* m_oneLine = nullptr;
    int m_besideOneLine = 0;
};

QFont bannerFont(const QWidget* widget)
{
    return TextStyle::font(widget, 11, QFont::DemiBold);
}

// The red bands carry white ink, on a red deep enough for it: the system red, even at 85 % over the
// dark backdrop, reads at 4.4:1 under white 11-point text, short of 4.5:1; this one is opaque and
// reads at 5:1 whatever lies behind it. The orange is too light for white (2.4:1 on screen): its
// bands carry the dark ink of an active chrome control, over 7:1 on it with and without increased
// contrast.
QColor redBand()
{
    return QColor(208, 46, 40);
}
QColor inkOnRed()
{
    return Qt::white;
}
QColor inkOnOrange()
{
    return chromeControlForeground(true, ChromeInk::onDark);
}

QLabel* bannerLabel(const QString& text, const QColor& ink)
{
    QLabel* label = TextStyle::label(text, 11, QFont::DemiBold, ink);
    label->setObjectName(QStringLiteral("bannerText"));
    label->setWordWrap(true);
    return label;
}

// The new label has no parent yet, so the pixel ratio comes from `reference`, the band it is going
// into.
QLabel* bannerSymbol(const QString& name, const QColor& ink, const QWidget* reference)
{
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("bannerSymbol"));
    symbol->setPixmap(symbolPixmap(name, ink, 12, reference->devicePixelRatioF()));
    return symbol;
}

} // namespace

RootBannerChoice RootBannerChoice::choose(bool hasDatabase, bool persistenceWriteFailed,
                                          const std::optional<IdentityRelinkOffer>& relinkOffer,
                                          bool folderOpen, const std::optional<QString>& openError,
                                          std::int64_t missingPhotoDecisions)
{
    // The order of the tests is the priority, and the first that holds wins: without a database, a
    // failed write or a waiting offer is not mentioned. The first three kinds do not depend on an
    // open folder.
    if (!hasDatabase)
        return {Kind::databaseUnavailable,
                L10n::tr(QStringLiteral(
                             "Culling won\u2019t be saved \u2014 the database couldn\u2019t be opened. Your "
                             "ratings will be lost on quit."),
                         "Top banner when DB open failed")};
    if (persistenceWriteFailed)
        return {Kind::writeFailed,
                L10n::tr(QStringLiteral(
                             "Culling may not be saved \u2014 a database write failed. Recent ratings may "
                             "be lost on quit."),
                         "Top banner when DB write failed")};
    if (relinkOffer)
        return {Kind::relinkOffer, {}, static_cast<std::int64_t>(relinkOffer->moves.size())};
    if (folderOpen && openError)
        return {Kind::openError, *openError}; // already localised by whoever reported it
    // Reached only when no error is shown: with an error and 3 waiting decisions the error is
    // chosen, and the 3 appear once a later call finds it gone. Zero or less shows nothing.
    if (folderOpen && missingPhotoDecisions > 0)
        return {Kind::missingPhotoDecisions, {}, missingPhotoDecisions};
    return {};
}

QWidget* makePersistenceBanner(const QString& text, QWidget* parent)
{
    auto* band = new Band(redBand(), parent);
    band->setObjectName(QStringLiteral("persistenceBanner"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    // This stretch and the equal one after the label keep symbol and text centred together.
    row->addStretch(1);
    QLabel* symbol = bannerSymbol(QStringLiteral("exclamationmark.triangle.fill"), inkOnRed(), band);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    QLabel* label = bannerLabel(text, inkOnRed());
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Last, since it reads the row's margins and spacing; the label shares its line with the
    // symbol and one gap.
    band->keepOnOneLine(label, symbol->sizeHint().width() + row->spacing());
    return band;
}

namespace {

// An orange band: a symbol and `text` in dark ink, then Cancel-like and action buttons.
struct ActionBand {
    // The band owns both buttons through its layout, so these pointers hold only as long as the
    // band lives.
    QWidget* band;
    QPushButton* cancel;
    QPushButton* action;
};

ActionBand makeActionBand(const QString& objectName, const QString& symbol, const QString& text,
                          const QString& cancelTitle, const QString& actionTitle,
                          std::function<void()> onCancel, std::function<void()> onAction, QWidget* parent)
{
    auto* band = new Band(StandardColor::orange(0.92), parent);
    band->setObjectName(objectName);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->addWidget(bannerSymbol(symbol, inkOnOrange(), band), 0, Qt::AlignVCenter);
    label->addWidget(bannerLabel(text, inkOnOrange()), 1, Qt::AlignVCenter);
    // Symbol and text become the band's children here, when their row joins its layout. The
    // stretch of 1 gives the text the spare width and leaves the buttons at the far end.
    row->addLayout(label, 1);
    row->addStretch(0);
    auto* cancel = new QPushButton(cancelTitle);
    auto* action = new QPushButton(actionTitle);
    cancel->setFont(bannerFont(band));
    action->setFont(bannerFont(band));
    row->addWidget(cancel);
    row->addWidget(action);
    // An empty std::function throws when called, hence the test. With the band as context, the
    // connection ends when the band is deleted.
    QObject::connect(cancel, &QPushButton::clicked, band, [onCancel] {
        if (onCancel)
            onCancel();
    });
    QObject::connect(action, &QPushButton::clicked, band, [onAction] {
        if (onAction)
            onAction();
    });
    return {band, cancel, action};
}

} // namespace

QWidget* makeRelinkBanner(std::int64_t movedCount, std::function<void()> onCancel,
                          std::function<void()> onRelink, QWidget* parent)
{
    const ActionBand made = makeActionBand(
        QStringLiteral("relinkBanner"), QStringLiteral("link.badge.plus"),
        L10n::trf(QStringLiteral("%lld moved photos need relinking. Saved ratings stay "
                                 "untouched until you confirm."),
                  {movedCount}, "Whole-folder relink offer banner"),
        L10n::tr(QStringLiteral("Cancel"), "Relink offer"),
        L10n::tr(QStringLiteral("Relink"), "Relink offer"), std::move(onCancel), std::move(onRelink), parent);
    // Qt lets a default button answer Return only inside a dialog, so here the shortcuts below do
    // that work.
    made.action->setDefault(true);
    // The window's cancel and default actions while the banner is up.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), made.band);
    // Works wherever the focus is in the window. The shortcut belongs to the band, so it stops
    // once the band is hidden or deleted.
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, made.cancel, &QPushButton::click);
    // Return and the keypad's Enter are different keys to Qt, so each needs its own shortcut.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* confirm = new QShortcut(QKeySequence(key), made.band);
        confirm->setContext(Qt::WindowShortcut);
        QObject::connect(confirm, &QShortcut::activated, made.action, &QPushButton::click);
    }
    return made.band;
}

QWidget* makeMissingPhotoDecisionsBanner(std::int64_t count, std::function<void()> onDismiss,
                                         std::function<void()> onRelink, QWidget* parent)
{
    const QString text =
        L10n::trf(QStringLiteral("The decisions of %lld missing photos wait: their files are in "
                                 "this folder again as new photos. File \u25B8 Relink Missing "
                                 "Photo\u2026 brings them back."),
                  {count}, "Banner: decisions of missing photos wait");
    // Unlike the relink offer, this band claims no keys: Escape and Return keep their meaning in
    // the window while it is up.
    return makeActionBand(QStringLiteral("missingPhotoDecisionsBanner"), QStringLiteral("link.badge.plus"),
                          text, L10n::tr(QStringLiteral("Dismiss"), "Missing photo decisions banner"),
                          L10n::tr(QStringLiteral("Relink Missing Photo\u2026"), "File menu"),
                          std::move(onDismiss), std::move(onRelink), parent)
        .band;
}

} // namespace tarvo
