/*
 * Builds the row of culling buttons and the position text, and turns a click into an edit of the
 * shown photo through the state's culling object. What the buttons show is derived from m_asset by
 * syncControls, and star fills also follow m_hoverStar while painting. A click first passes the
 * guard and reloads m_asset from the state, then applies the toggle rule and sends the result.
 * Signals from the state lead back to refresh, while a changed record comes in through setAsset.
 */
#include "Views/LoupeControlBar.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/DisplayPosition.h"
#include "Views/ButtonAccessibility.h"
#include "Views/ChromeEnvironment.h"
#include "Views/LabelColors.h"
#include "Views/ViewerGlyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarvo {

namespace LoupeControlToggle {
// Zero means no stars: with a rating of 3, a click on star 3 gives 0, while a click on star 5
// gives 5 and one on star 2 gives 2.
int rating(int current, int clicked)
{
    return clicked == current ? 0 : clicked;
}
// The flags exclude each other: clicking reject on a picked photo gives reject straight away,
// without passing through none.
Pick pick(Pick current, Pick clicked)
{
    return clicked == current ? Pick::none : clicked;
}
std::optional<LabelColor> label(std::optional<LabelColor> current, LabelColor clicked)
{
    if (current && *current == clicked)
        return std::nullopt;
    return clicked;
}
} // namespace LoupeControlToggle

namespace {

const QString quarantinePrefix = QStringLiteral("tarvo-quarantine-v1:");

// One control of the bar: a fixed frame that draws itself and takes no keyboard
// focus. A click, from the mouse or from assistive technology, toggles the photo's value, not the
// button: the photo decides what is checked.
class BarButton final : public StateButton {
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const BarButton&)>;

    // The painter is called on every repaint without a check for an empty function, so it must be
    // set; onHover may stay empty.
    BarButton(QSize size, Painter painter, QWidget* parent = nullptr) : StateButton(parent), m_paint(painter)
    {
        setFixedSize(size);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(true); // reports "selected" to accessibility while checked
    }
    std::function<void(bool)> onHover;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity multiplies what the painter draws afterwards, so a swatch filled at 0.45
        // shows at 0.18 while disabled.
        if (!isEnabled())
            painter.setOpacity(0.4);
        m_paint(painter, QRectF(rect()), *this);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent*) override
    {
        if (onHover)
            onHover(false);
    }

private:
    Painter m_paint;
};

// The colour of reject, pick and unfilled stars.
QColor inactiveIconColor(const QWidget* widget)
{
    return color(ChromeTone::icon, ChromeEnvironment::increasedContrast(), ChromeEnvironment::ink(widget));
}

QWidget* divider(QWidget* parent)
{
    struct Divider final : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override
        {
            QPainter(this).fillRect(rect(),
                                    color(ChromeTone::hairline, ChromeEnvironment::increasedContrast(),
                                          ChromeEnvironment::ink(this)));
        }
    };
    auto* line = new Divider(parent);
    line->setFixedSize(1, 18);
    return line;
}

QString labelKey(LabelColor label)
{
    switch (label) {
    case LabelColor::red:
        return QStringLiteral("6");
    case LabelColor::yellow:
        return QStringLiteral("7");
    case LabelColor::green:
        return QStringLiteral("8");
    case LabelColor::blue:
        return QStringLiteral("9");
    case LabelColor::purple:
        return QStringLiteral("\u2014");
    }
    return {};
}

} // namespace

LoupeControlBar::LoupeControlBar(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The buttons live in this inner widget so that disabling it disables them together, while the
    // position label, a child of the bar itself, stays enabled.
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    // Reject and pick: a symbol that turns white on its colour while the photo
    // carries the flag.
    const auto flagPainter = [](ViewerGlyph glyph, double glyphSize, QColor activeFill) {
        return [glyph, glyphSize, activeFill](QPainter& painter, const QRectF& box, const BarButton& button) {
            if (button.isChecked()) {
                QPainterPath fill;
                fill.addRoundedRect(box, 6, 6);
                painter.fillPath(fill, activeFill);
            }
            const QRectF glyphBox(box.center() - QPointF(glyphSize / 2, glyphSize / 2),
                                  QSizeF(glyphSize, glyphSize));
            ViewerGlyphs::draw(painter, glyph, glyphBox,
                               button.isChecked() ? QColor(Qt::white) : inactiveIconColor(&button));
        };
    };
    auto* reject =
        new BarButton({28, 22}, flagPainter(ViewerGlyph::xmarkBold, 11, SystemColor::red()), m_row);
    reject->setAccessibleName(L10n::tr(QStringLiteral("Reject"), "Loupe control bar"));
    reject->setToolTip(L10n::tr(QStringLiteral("Reject (X) — click again to clear"), "Loupe control bar"));
    connect(reject, &QAbstractButton::clicked, this, [this] {
        // The edit reads m_asset only when click runs it, after the record has been reloaded.
        // Working out the new flag before that call would judge the toggle against an older value.
        click([this](const QString& id) {
            m_state.culling().setPick(LoupeControlToggle::pick(m_asset.pick, Pick::reject), id, false);
        });
    });
    m_reject = reject;
    row->addWidget(reject);
    row->addWidget(divider(m_row));

    auto* starRow = new QHBoxLayout;
    starRow->setSpacing(3);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new BarButton(
            {18, 22},
            [this, n](QPainter& painter, const QRectF& box, const BarButton& button) {
                // Fill comes from isStarFilled and not from the checked state, so the hover
                // preview shows without changing what accessibility reports.
                const bool filled = isStarFilled(n);
                const QRectF glyphBox(box.center() - QPointF(7, 7), QSizeF(14, 14));
                ViewerGlyphs::draw(painter, filled ? ViewerGlyph::starFill : ViewerGlyph::star, glyphBox,
                                   filled ? SystemColor::yellow() : inactiveIconColor(&button));
            },
            m_row);
        star->setAccessibleName(L10n::trf(n == 1 ? QStringLiteral("%lld star") : QStringLiteral("%lld stars"),
                                          {n}, "Loupe stars a11y"));
        star->setToolTip(L10n::trf(n == 1 ? QStringLiteral("%lld star (%lld) — click again to clear")
                                          : QStringLiteral("%lld stars (%lld) — click again to clear"),
                                   {n, n}, "Loupe stars"));
        // A star withdraws the preview only if it is still its own. If the pointer's arrival on
        // star 4 is handled before its departure from star 3, the 4 survives.
        star->onHover = [this, n](bool inside) {
            if (inside)
                setHoverStar(n);
            else if (m_hoverStar == n)
                setHoverStar(std::nullopt);
        };
        connect(star, &QAbstractButton::clicked, this, [this, n] {
            click([this, n](const QString& id) {
                m_state.culling().setRating(LoupeControlToggle::rating(int(m_asset.rating), n), id, false);
            });
        });
        m_stars[size_t(n - 1)] = star;
        starRow->addWidget(star);
    }
    row->addLayout(starRow);
    row->addWidget(divider(m_row));

    auto* pick = new BarButton({28, 22}, flagPainter(ViewerGlyph::flagFill, 12, SystemColor::green()), m_row);
    pick->setAccessibleName(L10n::tr(QStringLiteral("Pick"), "Loupe control bar"));
    pick->setToolTip(L10n::tr(QStringLiteral("Pick (P) — click again to clear"), "Loupe control bar"));
    connect(pick, &QAbstractButton::clicked, this, [this] {
        click([this](const QString& id) {
            m_state.culling().setPick(LoupeControlToggle::pick(m_asset.pick, Pick::pick), id, false);
        });
    });
    m_pick = pick;
    row->addWidget(pick);
    row->addWidget(divider(m_row));

    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(6);
    for (LabelColor label : allLabelColors) {
        auto* swatch = new BarButton(
            {22, 22},
            [label](QPainter& painter, const QRectF& box, const BarButton& button) {
                const bool current = button.isChecked();
                const QRectF circle(box.center() - QPointF(8.5, 8.5), QSizeF(17, 17));
                QColor fill = labelDisplayColor(label);
                fill.setAlphaF(current ? 1.0f : (ChromeEnvironment::increasedContrast() ? 0.78f : 0.45f));
                QPainterPath disc;
                disc.addEllipse(circle);
                painter.fillPath(disc, fill);
                if (ChromeAccessibility::shared().differentiateWithoutColor()) {
                    QFont cue = painter.font();
                    cue.setPixelSize(8);
                    cue.setWeight(QFont::Black);
                    painter.setFont(cue);
                    painter.setPen(Qt::black);
                    painter.drawText(circle.translated(0, 0.5), Qt::AlignCenter, labelNonColorCue(label));
                    painter.setPen(Qt::white);
                    painter.drawText(circle, Qt::AlignCenter, labelNonColorCue(label));
                }
                if (current) {
                    painter.setPen(QPen(Qt::white, 2));
                    painter.setBrush(Qt::NoBrush);
                    // Pulling the outline in by 1 keeps the 2 pixel pen inside the disc: the
                    // radius drops from 8.5 to 7.5 and the stroke reaches back out to 8.5.
                    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
                }
            },
            m_row);
        const QString name = localizedName(label);
        swatch->setAccessibleName(L10n::trf(QStringLiteral("%@ label"), {name}, "Loupe color label a11y"));
        swatch->setToolTip(L10n::trf(QStringLiteral("%@ (%@) — click again to clear"),
                                     {name, labelKey(label)}, "Loupe color label"));
        connect(swatch, &QAbstractButton::clicked, this, [this, label] {
            click([this, label](const QString& id) {
                m_state.culling().setLabel(LoupeControlToggle::label(m_asset.label, label), id, false);
            });
        });
        // The enum value is the slot, so the label values have to be distinct and stay within 0 to
        // 4; labelButton and syncControls index the same way.
        m_labels[size_t(label)] = swatch;
        labelRow->addWidget(swatch);
    }
    row->addLayout(labelRow);
    column->addWidget(m_row, 0, Qt::AlignHCenter);

    m_position = new QLabel(this);
    m_position->setTextFormat(Qt::PlainText);
    QFont positionFont = m_position->font();
    positionFont.setPixelSize(11);
    positionFont.setWeight(QFont::Medium);
    m_position->setFont(positionFont);
    ChromeStyle::foreground(m_position, ChromeTone::supportingText);
    column->addWidget(m_position, 0, Qt::AlignHCenter);

    // Read once the change has settled (the photo index catches up after the photos).
    for (auto signal : {&AppState::ratingsMergeFailedChanged, &AppState::assetsChanged,
                        &AppState::appliedChanged, &AppState::selectionIndexChanged})
        connect(&state, signal, this, [this] { m_update.request(); });
    // The painters read these settings while drawing, so a repaint is enough and no button is
    // rebuilt.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this, [this] { m_row->update(); });
    // Comes last because it uses the row, the buttons and the position label created above.
    refresh();
}

// The ids are compared before the record is replaced. A new record of the same photo, such as
// after a rating, keeps the preview under the resting pointer. The reset needs no repaint of its
// own, as refresh updates the row.
void LoupeControlBar::setAsset(const Asset& asset)
{
    if (asset.id != m_asset.id)
        m_hoverStar.reset();
    m_asset = asset;
    refresh();
}

// All five stars are repainted because one move can change several: going from 2 to 5 fills stars
// 3, 4 and 5. An unchanged value returns early and costs no repaint.
void LoupeControlBar::setHoverStar(std::optional<int> star)
{
    if (m_hoverStar == star)
        return;
    m_hoverStar = star;
    for (QAbstractButton* button : m_stars)
        button->update();
}

bool LoupeControlBar::isStarFilled(int n) const
{
    // A preview replaces the rating in both directions: with rating 4 and the pointer on star 2,
    // only stars 1 and 2 are filled. A negative rating counts as 0 and fills none.
    const std::int64_t shown = m_hoverStar ? *m_hoverStar : std::max<std::int64_t>(m_asset.rating, 0);
    return n <= shown;
}

bool LoupeControlBar::controlsDisabled() const
{
    return m_state.ratingsMergeFailed() || m_asset.id.startsWith(quarantinePrefix) ||
           !m_state.assetIndexByID().contains(m_asset.id);
}

void LoupeControlBar::click(const std::function<void(const QString& id)>& edit)
{
    // Asked again here because the row's enabled state dates from the last refresh, and refreshes
    // triggered by the state's signals are deferred.
    if (controlsDisabled())
        return;
    // The toggle is judged against the photo as the state holds it now, even when a click comes
    // before the bar has been handed the record of the previous one.
    const int position = m_state.assetIndexByID().value(m_asset.id, -1);
    // The index can lag behind the list, so the slot is used only if it lies within the list and
    // really holds this id; otherwise the record already in m_asset is kept.
    if (position >= 0 && position < m_state.assets().size() && m_state.assets()[position].id == m_asset.id)
        m_asset = m_state.assets()[position];
    edit(m_asset.id);
}

// Does not reload m_asset: the checked states are set from the record last stored by setAsset or
// click.
void LoupeControlBar::refresh()
{
    m_update.clear();
    m_row->setEnabled(!controlsDisabled());
    syncControls();
    if (const auto position = m_state.navigation().displayPosition()) {
        const QLocale locale;
        m_position->setText(locale.toString(qint64(position->index)) + QStringLiteral(" / ") +
                            locale.toString(qint64(position->total)));
        m_position->show();
    } else {
        m_position->hide();
    }
}

// setChecked does not emit clicked, so syncing cannot trigger another edit.
void LoupeControlBar::syncControls()
{
    m_reject->setChecked(m_asset.pick == Pick::reject);
    m_pick->setChecked(m_asset.pick == Pick::pick);
    const std::int64_t stored = std::max<std::int64_t>(m_asset.rating, 0);
    // A rating of 3 checks stars 1 to 3, not just the third; a negative one checks none.
    for (int n = 1; n <= 5; ++n)
        m_stars[size_t(n - 1)]->setChecked(n <= stored);
    for (LabelColor label : allLabelColors)
        m_labels[size_t(label)]->setChecked(m_asset.label == label);
    // setChecked repaints a button only when its state changes, so the row is updated explicitly
    // to cover fills that depend on the hover preview.
    m_row->update();
}

} // namespace tarvo
