#include "Views/ToastSupport.h"

#include <QGraphicsDropShadowEffect>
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
// Room around the capsule inside the card for its shadow.
constexpr int shadowMargin = 10;
} // namespace

CapsuleFrame::CapsuleFrame(Look look, QWidget* parent) : QWidget(parent), m_look(std::move(look))
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_look.shadow) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
        shadow->setBlurRadius(16); // the effect's radius spans twice a blur radius of 8
        shadow->setOffset(0, 2);
        setGraphicsEffect(shadow);
    }
}

void CapsuleFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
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
    layout->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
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
    return m_card->isVisible() ? m_opacity->opacity() : 0.0;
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

void ToastOverlay::relayoutCard()
{
    QLayout* layout = m_card->layout();
    layout->activate();
    const int available = std::max(0, width() - 2 * (sideMargin - shadowMargin));
    const int cardWidth = std::min(m_card->sizeHint().width(), available);
    const int cardHeight =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(cardWidth) : m_card->sizeHint().height();
    m_card->setGeometry((width() - cardWidth) / 2, m_topPadding - shadowMargin, cardWidth, cardHeight);
}

void ToastOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayoutCard();
}

} // namespace tarvo
