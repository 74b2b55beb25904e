/*
 * Builds the card once, in the constructor: a warning symbol beside the selectable message and,
 * when a path is given, a row of buttons below it. A click calls the retry function or the file
 * manager with the path copied into its handler, so the card stores no path and has no setter; a
 * different error needs a new card. The tint is painted by the card itself, behind its child
 * widgets.
 */
#include "Views/OpenViewErrorCard.h"

#include "Localization/L10n.h"
#include "Views/FileManagerReveal.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvo {

namespace {
// The button is returned without a parent, so the caller must add it to a layout; the card becomes
// its parent when that layout joins the card's own.
QToolButton* borderlessButton(const QString& title, const QString& symbol, const QString& help)
{
    auto* button = new QToolButton;
    button->setText(title);
    button->setToolTip(help);
    button->setIcon(symbolIcon(symbol, StandardColor::orange(), 12));
    button->setIconSize(QSize(12, 12));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TextStyle::font(button, 11, QFont::DemiBold));
    TextStyle::setColor(button, StandardColor::orange());
    return button;
}
} // namespace

OpenErrorRecoveryView::OpenErrorRecoveryView(QString message, std::optional<QString> url, bool offersRetry,
                                             std::function<void(const QString&)> retry, QWidget* parent)
    : QWidget(parent), m_message(new QLabel)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 9, 14, 9);
    stack->setSpacing(8);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), StandardColor::orange(),
                                   13, devicePixelRatioF()));
    title->addWidget(symbol, 0, Qt::AlignTop);
    // Plain text keeps a folder name such as "<b>" in the message literal instead of reading it as
    // markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true); // shown in full, however many lines it takes
    m_message->setText(message);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setFont(TextStyle::font(m_message, 12, QFont::Medium));
    TextStyle::setColor(m_message, StandardColor::orange());
    title->addWidget(m_message, 1);
    stack->addLayout(title);

    // Both button pointers stay null here, even if a retry was offered, because neither button has
    // a path to work on.
    if (!url)
        return; // the message alone
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    if (offersRetry) {
        QToolButton* button = borderlessButton(
            L10n::tr(QStringLiteral("Retry"), "Open error recovery"), QStringLiteral("arrow.clockwise"),
            L10n::tr(QStringLiteral("Try opening this folder again"), "Open error recovery"));
        // The path is captured by value because the constructor's arguments are gone by the time
        // of a click. An empty retry function makes the click do nothing.
        connect(button, &QToolButton::clicked, this, [retry = std::move(retry), target = *url] {
            if (retry)
                retry(target);
        });
        actions->addWidget(button);
        m_retry = button;
    }
    QToolButton* reveal =
        borderlessButton(L10n::tr(QStringLiteral("Reveal in Finder"), "Open error recovery"),
                         QStringLiteral("magnifyingglass"),
                         L10n::tr(QStringLiteral("Show the failed folder in Finder"), "Open error recovery"));
    connect(reveal, &QToolButton::clicked, this, [target = *url] { FileManagerReveal::reveal(target); });
    actions->addWidget(reveal);
    actions->addStretch(1);
    m_reveal = reveal;
    stack->addLayout(actions);
}

QString OpenErrorRecoveryView::message() const
{
    return m_message->text();
}

// Only the tint is drawn, at 12% opacity, so what lies behind the card shows through.
void OpenErrorRecoveryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, StandardColor::orange(0.12));
}

} // namespace tarvo
