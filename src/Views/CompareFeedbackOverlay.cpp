/*
 * Turns changes of the state's compare notice into a toast. noticeChanged drops a signal whose
 * value equals the last one seen, fades the toast when the notice is cleared, and otherwise fills
 * the label and starts a held toast identified by the notice's token.
 */
#include "Views/CompareFeedbackOverlay.h"

#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tarvo {

CompareFeedbackOverlay::CompareFeedbackOverlay(AppState& appState, QWidget* parent, MainQueue& queue)
    : ToastOverlay(96, queue, parent), m_appState(appState), m_seen(appState.compareNotice()),
      m_capsule(new CapsuleFrame({StandardColor::black(0.70), StandardColor::white(0.14), true})),
      m_message(new QLabel)
{
    auto* layout = new QHBoxLayout(m_capsule);
    layout->setContentsMargins(16, 9, 16, 9);
    layout->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("rectangle.split.2x1"), Qt::white, 16, devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(TextStyle::font(this, 14, QFont::DemiBold));
    TextStyle::setColor(m_message, Qt::white);
    layout->addWidget(m_message, 0, Qt::AlignVCenter);
    // The capsule was created without a parent; joining the card's layout gives it one, and with
    // it an owner.
    card()->layout()->addWidget(m_capsule);
    // A notice published before the overlay existed is not shown.
    connect(&m_appState, &AppState::compareNoticeChanged, this, &CompareFeedbackOverlay::noticeChanged);
}

QString CompareFeedbackOverlay::message() const
{
    return m_current ? m_current->message : QString();
}

void CompareFeedbackOverlay::noticeChanged()
{
    const std::optional<CompareNotice> value = m_appState.compareNotice();
    if (value == m_seen)
        return;
    // A clear is recorded too, so the same notice published again afterwards counts as new.
    m_seen = value;
    if (!value) {
        fadeOut(clearedFadeOutMs); // compare started; the message fades with the toast
        return;
    }
    m_current = value;
    m_message->setText(value->message);
    m_capsule->setAccessibleName(value->message); // read as its message, not the symbol's name
    // The callback reads the state when it is called, not the value captured now: it gives a newer
    // notice's token, or none after a clear, so this toast's token can be compared with the
    // current one.
    showHeld(value->token, fadeInMs, holdMs, fadeOutMs, [this]() -> std::optional<QUuid> {
        const std::optional<CompareNotice>& now = m_appState.compareNotice();
        return now ? std::optional(now->token) : std::nullopt;
    });
}

} // namespace tarvo
