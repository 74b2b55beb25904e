/*
 * Builds two overlaid panels once, then switches between them by visibility alone. The scanning
 * panel holds a spinner driven by its own timer, which runs only while the spinner is shown. The
 * empty panel's wording and button are chosen each time it is shown, whereas the scanning line
 * changes separately from visibility. Both panels belong to the parent widget, so this object must
 * not be used once the parent is destroyed.
 */
#include "Views/GridStatePanels.h"

#include "Localization/L10n.h"
#include "Views/DesignSystem.h"
#include "Views/ViewerGlyphs.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace tarvo {

namespace {

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The platform's circular indeterminate progress indicator, at 1.2 times its regular size.
class ScanningIndicator final : public QWidget {
public:
    explicit ScanningIndicator(QWidget* parent) : QWidget(parent)
    {
        // The spokes end 17 from the centre and their round caps add 1.5, so 18.5 fits within the
        // half-width of 19.
        setFixedSize(38, 38);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make one turn in 960 ms.
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        for (int i = 0; i < 12; ++i) {
            // Subtracting a quarter turn puts spoke 0 at the top. As y grows downwards, rising i
            // goes clockwise: spoke 3 points right.
            const double angle = 2 * std::numbers::pi * i / 12 - std::numbers::pi / 2;
            const QPointF direction(std::cos(angle), std::sin(angle));
            // Counts the steps since the bright spoke passed this one; adding 12 keeps the
            // remainder from going negative. At phase 2, spoke 2 has age 0 and opacity 0.8, spoke
            // 11 has age 3 and 0.62, and spoke 3 has age 11 and 0.14.
            const int age = (m_phase - i + 12) % 12;
            painter.setPen(
                QPen(QColor::fromRgbF(1, 1, 1, float(0.8 - 0.06 * age)), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(centre + direction * 9, centre + direction * 17);
        }
    }

private:
    QTimer m_timer;
    int m_phase = 0;
};

} // namespace

// Neither panel is hidden here, so show() has to be called to settle which one is visible.
GridStatePanels::GridStatePanels(QWidget* parent, std::function<void()> clearFilters)
{
    // The scanning state: a spinner and its line, centred.
    m_scanning = new QWidget(parent);
    {
        auto* column = new QVBoxLayout(m_scanning);
        column->setSpacing(12);
        column->addStretch();
        column->addWidget(new ScanningIndicator(m_scanning), 0, Qt::AlignHCenter);
        m_scanningText = new QLabel(L10n::tr(QStringLiteral("Scanning folder…"), "Grid empty while scan"));
        // Plain text keeps the label from guessing that a string with markup-like characters is
        // rich text.
        m_scanningText->setTextFormat(Qt::PlainText);
        setTextColor(m_scanningText, QColor::fromRgbF(1, 1, 1, 0.6f));
        column->addWidget(m_scanningText, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    // The empty state: why nothing is shown, and a way out when a filter hides everything.
    m_empty = new QWidget(parent);
    {
        auto* column = new QVBoxLayout(m_empty);
        column->setSpacing(8);
        column->addStretch();
        auto* symbol = new QLabel;
        symbol->setPixmap(
            ViewerGlyphs::icon(ViewerGlyph::photoStack, QColor::fromRgbF(1, 1, 1, 0.3f), {44, 44})
                .pixmap(QSize(44, 44)));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        m_emptyText = new QLabel;
        m_emptyText->setTextFormat(Qt::PlainText);
        setTextColor(m_emptyText, QColor::fromRgbF(1, 1, 1, 0.5f));
        column->addWidget(m_emptyText, 0, Qt::AlignHCenter);
        m_clearFilter = new QPushButton(L10n::tr(QStringLiteral("Clear filter"), "Grid empty filtered"));
        m_clearFilter->setFlat(true);
        // Without focus, a click on the button leaves the keyboard focus where it was.
        m_clearFilter->setFocusPolicy(Qt::NoFocus);
        m_clearFilter->setCursor(Qt::PointingHandCursor);
        m_clearFilter->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                .arg(Theme::accent().name()));
        // The button is also the connection's context, so the callback is dropped together with
        // it.
        QObject::connect(m_clearFilter, &QPushButton::clicked, m_clearFilter, std::move(clearFilters));
        column->addWidget(m_clearFilter, 0, Qt::AlignHCenter);
        column->addStretch();
    }
}

// With Panel::none both comparisons fail and both panels are hidden. The filtered flag matters
// only for the empty panel.
void GridStatePanels::show(Panel panel, bool filtered)
{
    m_scanning->setVisible(panel == Panel::scanning);
    m_empty->setVisible(panel == Panel::empty);
    if (panel == Panel::empty) {
        m_emptyText->setText(
            filtered ? L10n::tr(QStringLiteral("No photos match the filter"), "Grid empty filtered")
                     : L10n::tr(QStringLiteral("No RAW files found"), "Grid empty"));
        m_clearFilter->setVisible(filtered);
    }
}

// Changes the wording only, so it may be called while the scanning panel is hidden; the text is
// there when the panel next shows.
void GridStatePanels::setCatalogueInUseElsewhere(bool inUse)
{
    m_scanningText->setText(
        inUse ? L10n::tr(
                    QStringLiteral("The catalogue is in use by another program \u2014 waiting for it\u2026"),
                    "Grid empty while the scan waits for a catalogue another program holds")
              : L10n::tr(QStringLiteral("Scanning folder\u2026"), "Grid empty while scan"));
}

// The hidden panel is resized too, so switching panels needs no new geometry.
void GridStatePanels::setGeometry(const QRect& rect)
{
    m_scanning->setGeometry(rect);
    m_empty->setGeometry(rect);
}

} // namespace tarvo
