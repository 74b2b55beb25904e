#include "Views/RootViewBanner.h"

#include "Localization/L10n.h"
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
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void keepOnOneLine(QLabel* label, int besideIt)
    {
        m_oneLine = label;
        m_besideOneLine = besideIt;
        fitOneLine(width());
    }

    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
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
    void fitOneLine(int width) const
    {
        if (!m_oneLine)
            return;
        const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
        const int room = width - margins.left() - margins.right() - m_besideOneLine;
        const int line = m_oneLine->fontMetrics().horizontalAdvance(m_oneLine->text()) + 1;
        const int fitted = std::max(0, std::min(line, room));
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

QLabel* whiteLabel(const QString& text)
{
    QLabel* label = TextStyle::label(text, 11, QFont::DemiBold, Qt::white);
    label->setWordWrap(true);
    return label;
}

QLabel* whiteSymbol(const QString& name, const QWidget* reference)
{
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(name, Qt::white, 12, reference->devicePixelRatioF()));
    return symbol;
}

} // namespace

RootBannerChoice RootBannerChoice::choose(bool hasDatabase, bool persistenceWriteFailed,
                                          const std::optional<IdentityRelinkOffer>& relinkOffer,
                                          bool folderOpen, const std::optional<QString>& openError)
{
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
    return {};
}

QWidget* makePersistenceBanner(const QString& text, QWidget* parent)
{
    auto* band = new Band(StandardColor::red(0.85), parent);
    band->setObjectName(QStringLiteral("persistenceBanner"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addStretch(1);
    QLabel* symbol = whiteSymbol(QStringLiteral("exclamationmark.triangle.fill"), band);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    QLabel* label = whiteLabel(text);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    band->keepOnOneLine(label, symbol->sizeHint().width() + row->spacing());
    return band;
}

QWidget* makeRelinkBanner(std::int64_t movedCount, std::function<void()> onCancel,
                          std::function<void()> onRelink, QWidget* parent)
{
    auto* band = new Band(StandardColor::orange(0.92), parent);
    band->setObjectName(QStringLiteral("relinkBanner"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->addWidget(whiteSymbol(QStringLiteral("link.badge.plus"), band), 0, Qt::AlignVCenter);
    label->addWidget(
        whiteLabel(L10n::trf(QStringLiteral("%lld moved photos need relinking. Saved ratings stay "
                                            "untouched until you confirm."),
                             {movedCount}, "Whole-folder relink offer banner")),
        1, Qt::AlignVCenter);
    row->addLayout(label, 1);
    row->addStretch(0);
    auto* cancel = new QPushButton(L10n::tr(QStringLiteral("Cancel"), "Relink offer"));
    auto* relink = new QPushButton(L10n::tr(QStringLiteral("Relink"), "Relink offer"));
    cancel->setFont(bannerFont(band));
    relink->setFont(bannerFont(band));
    relink->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(relink);
    QObject::connect(cancel, &QPushButton::clicked, band, [onCancel] {
        if (onCancel)
            onCancel();
    });
    QObject::connect(relink, &QPushButton::clicked, band, [onRelink] {
        if (onRelink)
            onRelink();
    });
    // The window's cancel and default actions while the banner is up.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), band);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, cancel, &QPushButton::click);
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* confirm = new QShortcut(QKeySequence(key), band);
        confirm->setContext(Qt::WindowShortcut);
        QObject::connect(confirm, &QShortcut::activated, relink, &QPushButton::click);
    }
    return band;
}

} // namespace tarvo
