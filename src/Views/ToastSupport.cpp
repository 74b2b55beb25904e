#include "Views/ToastSupport.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvo {

namespace {
QPainterPath capsule(const QRectF& rect)
{
    const double radius = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Room beside the card so it never touches the workspace's edges.
constexpr int sideMargin = 16;
} // namespace

CapsuleFrame::CapsuleFrame(Look look, QWidget* parent) : QWidget(parent), m_look(std::move(look))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The shadow is painted around the capsule, in the room the contents margins leave.
    if (m_look.shadow)
        setContentsMargins(shadowReach, shadowReach, shadowReach, shadowReach);
}

void CapsuleFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).marginsRemoved(QMarginsF(contentsMargins()));
    if (m_look.shadow) {
        // Black at 35%, softened over 8 points and dropped 2 points: layered capsules whose
        // opacities add up towards the capsule's edge.
        const QRectF dropped = bounds.translated(0, 2);
        for (int spread = shadowReach - 2; spread >= 1; --spread)
            painter.fillPath(capsule(dropped.adjusted(-spread, -spread, spread, spread)),
                             QColor::fromRgbF(0, 0, 0, float(0.35 / (shadowReach - 2))));
    }
    painter.fillPath(capsule(bounds), m_look.fill);
    if (m_look.stroke.alpha() > 0) {
        painter.setPen(QPen(m_look.stroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
}

ToastOverlay::ToastOverlay(int topPadding, MainQueue& queue, QWidget* parent)
    : QWidget(parent), m_topPadding(topPadding), m_queue(queue), m_card(new QWidget(this)),
      m_opacity(new QGraphicsOpacityEffect(m_card)),
      m_animation(new QPropertyAnimation(m_opacity, "opacity", this))
{
    // Information only: every click and scroll reaches the views below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(0, 0, 0, 0);
    m_opacity->setOpacity(0);
    m_card->setGraphicsEffect(m_opacity);
    m_card->hide();
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (!m_shown)
            m_card->hide();
    });
}

double ToastOverlay::cardOpacity() const
{
    return m_card->isHidden() ? 0.0 : m_opacity->opacity();
}

void ToastOverlay::fadeIn(int ms)
{
    m_shown = true;
    relayoutCard();
    m_card->show();
    animateTo(1.0, ms, true);
}

void ToastOverlay::fadeOut(int ms)
{
    if (!m_shown)
        return;
    m_shown = false;
    animateTo(0.0, ms, false);
}

void ToastOverlay::animateTo(double opacity, int ms, bool easeOut)
{
    m_animation->stop();
    if (qFuzzyCompare(m_opacity->opacity() + 1, opacity + 1)) {
        if (!m_shown)
            m_card->hide();
        return;
    }
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    m_animation->setStartValue(m_opacity->opacity());
    m_animation->setEndValue(opacity);
    m_animation->start();
}

void ToastOverlay::after(int ms, std::function<void()> check)
{
    QPointer<ToastOverlay> self(this);
    m_queue.after(ms, [self, check = std::move(check)] {
        if (self)
            check();
    });
}

void ToastOverlay::showHeld(const QUuid& token, int fadeInMs, int holdMs, int fadeOutMs,
                            std::function<std::optional<QUuid>()> newestToken)
{
    fadeIn(fadeInMs);
    after(holdMs, [this, token, fadeOutMs, newestToken = std::move(newestToken)] {
        if (newestToken() == token)
            fadeOut(fadeOutMs);
    });
}

void ToastOverlay::relayoutCard()
{
    prepareCardLayout();
    // A new text reaches the card's layout only through layout requests posted for a later turn;
    // the card is measured now, so every level forgets the sizes it measured for the old text.
    for (QWidget* child : m_card->findChildren<QWidget*>())
        child->updateGeometry();
    QLayout* layout = m_card->layout();
    layout->activate();
    // A capsule's shadow lies outside it: the capsule itself sits at the padding.
    const auto* capsule = m_card->findChild<CapsuleFrame*>(QString(), Qt::FindDirectChildrenOnly);
    const int reach = capsule ? capsule->contentsMargins().top() : 0;
    const int available = std::max(0, width() - 2 * (sideMargin - reach));
    const int cardWidth = std::min(m_card->sizeHint().width(), available);
    const int cardHeight =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(cardWidth) : m_card->sizeHint().height();
    m_card->setGeometry((width() - cardWidth) / 2, m_topPadding - reach, cardWidth, cardHeight);
}

void ToastOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayoutCard();
}

} // namespace tarvo
