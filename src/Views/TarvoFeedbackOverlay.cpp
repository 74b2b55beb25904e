/*
 * Shows the outcome of a culling edit as a toast whose badge is built anew for each feedback. A
 * change signal from AppState reaches feedbackChanged(), which drops a repeat of the last record
 * seen, replaces the badge and leaves the timing to the ToastOverlay base. makeBadge() lays out up
 * to four parts from left to right: the count, the action, the number skipped and the refusal. The
 * helpers return widgets without a parent, and the layout they are added to gives them one.
 */
#include "Views/TarvoFeedbackOverlay.h"

#include "Localization/L10n.h"
#include "Views/LabelColors.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace tarvo {

namespace {

constexpr int fontPixels = 20;
constexpr int symbolPixels = 20;

QLabel* textLabel(const QString& text, const QColor& color)
{
    return TextStyle::label(text, fontPixels, QFont::DemiBold, color);
}

// The symbol's name doubles as the label's object name, so what is drawn can be told apart.
QLabel* symbolLabel(const QString& name, const QColor& tint)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    // The ratio gives the pixmap enough pixels for the screen: 20 points at ratio 2 are drawn with
    // 40 pixels.
    label->setPixmap(symbolPixmap(name, tint, symbolPixels, label->devicePixelRatioF()));
    return label;
}

// The items become children of the new widget, so deleting the row deletes them too.
QWidget* row(int spacing, std::initializer_list<QWidget*> items)
{
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignVCenter);
    return widget;
}

QWidget* symbolRow(const QString& symbol, const QString& caption, const QColor& tint)
{
    return row(10, {symbolLabel(symbol, tint), textLabel(caption, Qt::white)});
}

QString caption(const char* key)
{
    return L10n::tr(QString::fromUtf8(key), "Cull feedback badge");
}

QWidget* rejected()
{
    return symbolRow(QStringLiteral("xmark.circle.fill"), caption("Rejected"), StandardColor::red());
}

// Clamping comes first, so 7 draws five stars and -3 counts as -1, which is the rejected badge.
// Zero is a single outlined star without a caption, and 1 to 5 draw that many filled ones.
QWidget* ratingAction(std::int64_t stars)
{
    const std::int64_t rating = std::clamp<std::int64_t>(stars, -1, 5);
    if (rating < 0)
        return rejected();
    if (rating == 0)
        return symbolLabel(QStringLiteral("star"), StandardColor::yellow());
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (std::int64_t star = 0; star < rating; ++star)
        layout->addWidget(symbolLabel(QStringLiteral("star.fill"), StandardColor::yellow()));
    return widget;
}

// A 14-point dot in the label's colour with a light rim.
class LabelDot final : public QWidget {
public:
    explicit LabelDot(LabelColor label) : m_color(labelDisplayColor(label))
    {
        setObjectName(QStringLiteral("label.") + rawValue(label));
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(QPen(StandardColor::white(0.6), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen one unit wide is centred on the outline, so half of it would fall outside the
        // widget and be cut off. Moving the outline in by 0.5 on each side, to 13 points across,
        // keeps the whole rim visible.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor m_color;
};

// Picks the widget for the kind of edit. A rejection looks the same whether it came as a rating
// below zero or as a pick flag. The switches have no default, so a compiler can warn about an
// enumerator left out, and a value that matches no case ends in an empty widget. The caller can
// therefore add the result without a null test.
QWidget* action(const CullingEditService::Edit& edit)
{
    using Kind = CullingEditService::Edit::Kind;
    const QColor dimWhite = StandardColor::white(0.8);
    switch (edit.kind) {
    case Kind::rating:
        return ratingAction(edit.rating);
    case Kind::pick:
        switch (edit.pick) {
        case Pick::pick:
            return symbolRow(QStringLiteral("checkmark.circle.fill"), caption("Pick"),
                             StandardColor::green());
        case Pick::reject:
            return rejected();
        case Pick::none:
            return symbolRow(QStringLiteral("flag.slash"), caption("Flag removed"), dimWhite);
        }
        break;
    case Kind::label:
        // An edit of this kind that carries no label stands for its removal.
        if (edit.label)
            return new LabelDot(*edit.label);
        return symbolRow(QStringLiteral("circle.slash"), caption("Label removed"), dimWhite);
    case Kind::clear:
        return symbolRow(QStringLiteral("arrow.uturn.backward.circle"), caption("Cleared"), dimWhite);
    }
    return new QWidget;
}

} // namespace

// Each part depends on the counts. Three applied and one skipped, without a refusal, reads "3",
// the action, "1 skipped". One applied and none skipped shows the action alone. Two skipped with a
// refusal and nothing applied reads "2 skipped" and then the reason. The object names set here let
// the parts be found in the finished badge.
QWidget* TarvoFeedbackOverlay::makeBadge(const TarvoFeedback& feedback, QWidget* parent)
{
    auto* capsule = new CapsuleFrame({StandardColor::black(0.62), StandardColor::white(0.12), true}, parent);
    auto* layout = new QHBoxLayout(capsule);
    layout->setContentsMargins(18, 11, 18, 11);
    layout->setSpacing(10);
    if (feedback.appliedCount >= 2) {
        QLabel* count = textLabel(
            L10n::trf(QStringLiteral("%lld"), {feedback.appliedCount}, "Cull feedback badge"), Qt::white);
        count->setObjectName(QStringLiteral("count"));
        layout->addWidget(count, 0, Qt::AlignVCenter);
    }
    // With nothing applied the action is left out, so the badge does not announce an edit that did
    // not happen.
    if (feedback.appliedCount >= 1)
        layout->addWidget(action(feedback.edit), 0, Qt::AlignVCenter);
    // A refused single photo needs no count: the reason says it all.
    if (feedback.skippedCount >= 2 || (feedback.skippedCount == 1 && !feedback.refusal)) {
        QLabel* skipped = textLabel(
            L10n::trf(QStringLiteral("%lld skipped"), {feedback.skippedCount}, "Cull feedback badge"),
            StandardColor::white(0.72));
        skipped->setObjectName(QStringLiteral("skipped"));
        layout->addWidget(skipped, 0, Qt::AlignVCenter);
    }
    if (feedback.refusal) {
        QLabel* refusal = textLabel(*feedback.refusal, Qt::white);
        refusal->setObjectName(QStringLiteral("refusal"));
        layout->addWidget(refusal, 0, Qt::AlignVCenter);
    }
    return capsule;
}

// m_seen starts as the record already published, so a signal that still carries it is dropped by
// feedbackChanged().
TarvoFeedbackOverlay::TarvoFeedbackOverlay(AppState& appState, QWidget* parent, MainQueue& queue)
    : ToastOverlay(96, queue, parent), m_appState(appState), m_seen(appState.cullFeedback())
{
    // A feedback published before the overlay existed is not shown.
    connect(&m_appState, &AppState::cullFeedbackChanged, this, &TarvoFeedbackOverlay::feedbackChanged);
}

void TarvoFeedbackOverlay::feedbackChanged()
{
    const std::optional<TarvoFeedback> value = m_appState.cullFeedback();
    if (value == m_seen)
        return; // an assignment of the same record is no change
    // m_seen follows a cleared value as well, while m_current keeps the last record drawn. After a
    // clear, a record equal to the earlier one therefore counts as new and is shown again.
    m_seen = value;
    if (!value)
        return;
    m_current = value;
    // Deleting the widget also takes it out of the card's layout, so the old badge does not stand
    // beside the new one.
    delete m_badge;
    m_badge = makeBadge(*value);
    card()->layout()->addWidget(m_badge);
    // The token names this showing. The callback looks up the state's current one when it is
    // called, so a later feedback or a clear can be told from the record shown here.
    showHeld(value->token, fadeInMs, holdMs, fadeOutMs, [this]() -> std::optional<QUuid> {
        const std::optional<TarvoFeedback>& now = m_appState.cullFeedback();
        return now ? std::optional(now->token) : std::nullopt;
    });
}

} // namespace tarvo
