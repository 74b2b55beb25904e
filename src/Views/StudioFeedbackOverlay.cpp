/*
 * Shows the result of a studio hand-off as a toast. A change signal from AppState leads to
 * feedbackChanged(), which keeps a copy, updates the symbol, text and accessible name, and leaves
 * the timing to the ToastOverlay base. The widgets are made once, in the constructor, and reused
 * for later feedback.
 */
#include "Views/StudioFeedbackOverlay.h"

#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tarvo {

StudioFeedbackOverlay::StudioFeedbackOverlay(AppState& appState, QWidget* parent, MainQueue& queue)
    : ToastOverlay(96, queue, parent), m_appState(appState), m_symbol(new SymbolView({}, Qt::white, 16)),
      m_message(new QLabel),
      m_capsule(new CapsuleFrame({StandardColor::black(0.62), StandardColor::white(0.12), true}))
{
    auto* layout = new QHBoxLayout(m_capsule);
    layout->setContentsMargins(16, 9, 16, 9);
    layout->setSpacing(8);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    // Without this QLabel guesses the format, and a message containing markup-like text could be
    // drawn as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(TextStyle::font(this, 15, QFont::DemiBold));
    TextStyle::setColor(m_message, Qt::white);
    layout->addWidget(m_message, 0, Qt::AlignVCenter);
    card()->layout()->addWidget(m_capsule);
    // Only changes count: feedback already published when the overlay is made stays unseen.
    connect(&m_appState, &AppState::studioFeedbackChanged, this, &StudioFeedbackOverlay::feedbackChanged);
}

QString StudioFeedbackOverlay::message() const
{
    return m_current ? m_current->message : QString();
}

void StudioFeedbackOverlay::feedbackChanged()
{
    const std::optional<StudioFeedback>& value = m_appState.studioFeedback();
    // A cleared feedback returns here too, so m_current and the widgets keep the last message.
    if (!value || value == m_current)
        return;
    m_current = value;
    // Text, symbol and tint switch at once, also on a toast already up.
    if (value->ok)
        m_symbol->setSymbol(QStringLiteral("paperplane.fill"), StandardColor::green());
    else
        m_symbol->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), StandardColor::orange());
    m_message->setText(value->message);
    m_capsule->setAccessibleName(value->message);
    // The callback reads the state when it is called, so its token differs from the one passed
    // here once a newer feedback is published, and is empty once the feedback is cleared.
    showHeld(value->token, fadeInMs, holdMs, fadeOutMs, [this]() -> std::optional<QUuid> {
        const std::optional<StudioFeedback>& now = m_appState.studioFeedback();
        return now ? std::optional(now->token) : std::nullopt;
    });
}

} // namespace tarvo
