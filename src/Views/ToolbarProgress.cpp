/*
 * Turns the app's current background work into a toolbar readout: one activity is picked from the
 * app state, then worded for the overflow menu and for speech, and drawn as a tinted capsule with
 * a spinner, a bar and labels. The readout is driven by setKind, which stores the kind, rewrites
 * the parts and decides their visibility; sizeHint and paintEvent then work from that stored kind.
 * Accessibility runs beside this: the plan cache decides whether the readout counts as an element,
 * and separately supplied semantics replace the spoken text derived from the kind.
 */
#include "Views/ToolbarProgress.h"

#include "Localization/L10n.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/StandardColors.h"
#include "Views/ToolbarPlanCache.h"

#include <QAccessible>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace tarvo {

// The pointer refers into this object's own variant, so it is valid only while the ProgressKind
// lives and keeps this alternative; null means another kind is held.
const IndexProgress* ProgressKind::indexing() const
{
    const auto* kind = std::get_if<Indexing>(&value);
    return kind ? &kind->progress : nullptr;
}

const TarvoProgress* ProgressKind::idleCull() const
{
    const auto* kind = std::get_if<IdleCull>(&value);
    return kind ? &kind->progress : nullptr;
}

// The order of the tests is the priority: a scan hides indexing, and indexing hides culling. With
// none of them active the result is an empty kind, which the readout shows as nothing.
ProgressKind ProgressKind::current(AppState& appState)
{
    if (appState.isScanning())
        return {Scanning{}};
    // A finished index does not count as activity: 40 of 40 fails the comparison and falls through
    // to the cull check, while 39 of 40 is reported.
    if (const auto& index = appState.indexProgress(); index && index->indexed < index->total)
        return {Indexing{*index}};
    // Cull progress appears in the grid view alone, and a total of zero is skipped so that an
    // empty set shows no readout.
    if (appState.view() == ViewMode::grid)
        if (const TarvoProgress cull = appState.currentCullProgress(); cull.total > 0)
            return {IdleCull{cull}};
    return {};
}

namespace ToolbarProgress {

namespace {

// With the locale's grouping, such as 12,345.
QString groupedInteger(int value)
{
    // This is a local copy of the default locale, so clearing the option here leaves number
    // formatting elsewhere unchanged.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

} // namespace

QString percentText(int done, int total)
{
    // Avoids dividing by zero and shows 0% while the total is not yet known to be positive.
    if (total < 1)
        return QLocale().toString(0) + u'%';
    // Whole numbers only: 29 of 100 is 29%, 999 of 1000 is 99%, never 100% before the end.
    const long long percent = static_cast<long long>(done) * 100 / total;
    return QLocale().toString(percent) + u'%';
}

// An empty string means there is nothing to report. Indexing is given as a percentage here,
// whereas spokenText gives both counts.
QString progressInfoLine(const ProgressKind& kind)
{
    constexpr const char* comment = "Toolbar overflow progress";
    if (std::holds_alternative<ProgressKind::Scanning>(kind.value))
        return L10n::tr(QStringLiteral("Scanning\u2026"), comment);
    if (const IndexProgress* p = kind.indexing())
        return L10n::trf(QStringLiteral("Indexing %@"), {percentText(p->indexed, p->total)}, comment);
    if (const TarvoProgress* p = kind.idleCull())
        return L10n::trf(QStringLiteral("%@ / %@ triaged"),
                         {groupedInteger(p->decided), groupedInteger(p->total)}, comment);
    return {};
}

QString spokenText(const ProgressKind& kind)
{
    if (std::holds_alternative<ProgressKind::Scanning>(kind.value))
        return L10n::tr(QStringLiteral("Scanning\u2026"), "Toolbar progress");
    if (const IndexProgress* p = kind.indexing())
        return L10n::trf(QStringLiteral("Indexing %lld / %lld"), {p->indexed, p->total}, "Toolbar progress");
    if (const TarvoProgress* p = kind.idleCull())
        return CullingProgressCopy::visibleValue(*p);
    return {};
}

} // namespace ToolbarProgress

// ------------------------------------------------------------------ spinner and bar

ToolbarSpinner::ToolbarSpinner(QWidget* parent)
    : QWidget(parent), m_timer(new QTimer(this)), m_color(StandardColor::white(0.85))
{
    setFixedSize(sizeHint());
    // Twelve phases of 80 ms make one turn in 960 ms; the phase wraps at 12 so that the angle
    // stays below a full circle.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 12;
        update();
    });
}

void ToolbarSpinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ToolbarSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for half the 1.6 pen width, 0.8, plus antialiasing, so the stroke is
    // not clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPen pen(m_color, 1.6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The negative start turns
    // the arc clockwise by 30 degrees a step: phase 3 starts at -1440, which is -90 degrees. The
    // span of 270 degrees leaves a quarter open, which makes the rotation visible.
    painter.drawArc(box, -m_phase * 30 * 16, 270 * 16);
}

void ToolbarSpinner::showEvent(QShowEvent*)
{
    // The timer runs between show and hide, so a hidden spinner causes no wakeups. The phase is
    // kept, and the turn resumes where it stopped.
    m_timer->start();
}

void ToolbarSpinner::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

ToolbarProgressBar::ToolbarProgressBar(int width, QWidget* parent) : QWidget(parent), m_width(width)
{
    setFixedSize(sizeHint());
}

void ToolbarProgressBar::setWidth(int width)
{
    m_width = width;
    // The fixed size was taken from the earlier hint, so it has to be set again when the width
    // changes.
    setFixedSize(sizeHint());
}

void ToolbarProgressBar::setValue(double fraction, const QColor& tint)
{
    // Clamping keeps the fill inside the track: a fraction of 1.2 fills the bar, and a negative
    // one leaves just the track.
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    m_tint = tint;
    update();
}

void ToolbarProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    const double radius = track.height() / 2;
    QPainterPath back;
    back.addRoundedRect(track, radius, radius);
    painter.fillPath(back, StandardColor::white(0.14));
    if (m_fraction <= 0)
        return;
    QPainterPath fill;
    fill.addRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * m_fraction, track.height())), radius,
                        radius);
    painter.fillPath(fill, m_tint);
}

// ------------------------------------------------------------------ readout

namespace {

QFont readoutFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Edits a copy of the label's palette and sets it back, so the other color roles stay as they
    // were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

ToolbarProgressReadout::ToolbarProgressReadout(Form form, QWidget* parent)
    : QWidget(parent), m_form(form), m_spinner(new ToolbarSpinner(this)),
      m_bar(new ToolbarProgressBar(80, this)), m_counts(nullptr), m_selects(nullptr), m_done(nullptr),
      m_left(nullptr)
{
    // The row must be installed before the first addLabel, which fetches it through layout(). The
    // bar is only a child for now, since setKind gives it a place in the row. The closing setKind
    // call needs all parts to exist and starts the readout empty.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 3, 9, 3);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_counts = addLabel();
    m_selects = addLabel();
    m_done = addLabel();
    m_left = addLabel();
    ChromeStyle::foreground(m_left, ChromeTone::supportingText);
    setTextColor(m_selects, StandardColor::green(0.9));
    setTextColor(m_done, StandardColor::green(0.9));
    setKind({});
}

QLabel* ToolbarProgressReadout::addLabel()
{
    // The label is created without a parent; adding it to the installed row makes this widget its
    // parent and owner.
    auto* label = new QLabel;
    label->setFont(readoutFont());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    static_cast<QHBoxLayout*>(layout())->addWidget(label, 0, Qt::AlignVCenter);
    return label;
}

// Each branch sets spacing, fill color and contents, and lists the parts it wants in `shown`; the
// loop at the end applies visibility. The compact form keeps the spinner or a shorter bar, with a
// percentage in place of counts.
void ToolbarProgressReadout::setKind(const ProgressKind& kind)
{
    m_kind = kind;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const QColor accent = Theme::accent();
    const bool full = m_form == Form::full;
    // What the kind shows; the others are hidden once it is known, and only the parts whose
    // visibility changes are touched: a readout redrawn for every decision would otherwise tell
    // assistive technology of parts disappearing and appearing again each time.
    QList<QWidget*> shown;
    // Cleared first because only the full cull readout sets a tooltip; otherwise its help would
    // linger over a later kind.
    setToolTip({});

    // The bar sits where the kind wants it: after the texts while indexing, first while culling.
    row->removeWidget(m_bar);
    if (std::holds_alternative<ProgressKind::Scanning>(kind.value)) {
        row->setSpacing(full ? 6 : 4);
        m_fill = StandardColor::white(0.1);
        m_spinner->setColor(StandardColor::white(0.85));
        shown.append(m_spinner);
        if (full) {
            m_counts->setText(L10n::tr(QStringLiteral("Scanning\u2026"), "Toolbar progress"));
            setTextColor(m_counts, StandardColor::white(0.85));
            shown.append(m_counts);
        }
    } else if (const IndexProgress* p = kind.indexing()) {
        row->setSpacing(full ? 8 : 4);
        m_fill = QColor(accent.red(), accent.green(), accent.blue(), int(0.12 * 255));
        m_spinner->setColor(accent);
        shown.append(m_spinner);
        m_counts->setText(full ? L10n::trf(QStringLiteral("Indexing %lld / %lld"), {p->indexed, p->total},
                                           "Toolbar progress")
                               : ToolbarProgress::percentText(p->indexed, p->total));
        setTextColor(m_counts, accent);
        shown.append(m_counts);
        if (full) {
            m_bar->setWidth(80);
            // The divisor is at least 1, so a total of zero cannot divide by zero.
            m_bar->setValue(double(p->indexed) / std::max(p->total, 1), accent);
            row->addWidget(m_bar, 0, Qt::AlignVCenter);
            shown.append(m_bar);
        }
    } else if (const TarvoProgress* p = kind.idleCull()) {
        row->setSpacing(full ? 7 : 4);
        m_fill = StandardColor::white(0.06);
        // Zero or less means finished: the bar turns green, and the full form shows the done label
        // in place of the number left. With 120 of 200 decided, 80 are left.
        const int remaining = p->total - p->decided;
        m_bar->setWidth(full ? 64 : 24);
        m_bar->setValue(p->fraction(), remaining <= 0 ? StandardColor::green() : accent);
        row->insertWidget(0, m_bar, 0, Qt::AlignVCenter);
        shown.append(m_bar);
        if (full) {
            QLocale locale;
            locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
            m_counts->setText(locale.toString(p->decided) + QStringLiteral(" / ") +
                              locale.toString(p->total));
            setTextColor(m_counts, StandardColor::white(0.85));
            shown.append(m_counts);
            if (p->selects >= 1) {
                m_selects->setText(QStringLiteral("\u00B7 ") + CullingProgressCopy::selectCount(p->selects));
                shown.append(m_selects);
            }
            if (remaining <= 0) {
                m_done->setText(L10n::tr(QStringLiteral("\u00B7 done"), "Toolbar cull progress"));
                shown.append(m_done);
            } else {
                m_left->setText(L10n::trf(QStringLiteral("\u00B7 %@ left"), {locale.toString(remaining)},
                                          "Toolbar cull progress"));
                shown.append(m_left);
            }
            setToolTip(CullingProgressCopy::accessibilityHelp(*p));
        } else {
            m_counts->setText(ToolbarProgress::percentText(p->decided, p->total));
            setTextColor(m_counts, StandardColor::white(0.85));
            shown.append(m_counts);
        }
    } else {
        m_fill = Qt::transparent;
    }
    // A part is touched when its hidden state equals `wanted`, meaning the two disagree: hidden
    // but wanted, or showing but unwanted. A part never explicitly shown or hidden is also set
    // once, because Qt could otherwise show it along with its parent.
    for (QWidget* part :
         std::initializer_list<QWidget*>{m_spinner, m_bar, m_counts, m_selects, m_done, m_left})
        if (const bool wanted = shown.contains(part);
            part->isHidden() == wanted || !part->testAttribute(Qt::WA_WState_ExplicitShowHide))
            part->setVisible(wanted);
    // Texts, spacing and the bar's place may all have changed, so the row drops its cached sizes,
    // the parent layout is told to ask for the hint again, and the capsule is repainted in the new
    // fill.
    row->invalidate();
    updateGeometry();
    update();
}

void ToolbarProgressReadout::setAccessibility(ToolbarPlanCache* planCache,
                                              const ToolbarAccessibilityRole& role)
{
    m_planCache = planCache;
    m_role = role;
}

bool ToolbarProgressReadout::isAccessibilityElement() const
{
    // Without a plan cache the readout is not an element. While a publication is pending, the
    // cache answers with the plan about to be published.
    return m_planCache && m_role.isVisible(m_planCache->accessibilityPlan());
}

void ToolbarProgressReadout::setCullSemantics(
    const std::optional<CullingProgressCopy::AccessibilitySemantics>& semantics)
{
    // Compared before the new value is stored. A change that arrives while the readout is not an
    // element is stored without an announcement, and passing the same semantics again later does
    // not announce it either.
    const bool changed = semantics != m_semantics;
    m_semantics = semantics;
    if (changed && semantics && isAccessibilityElement()) {
        QAccessibleValueChangeEvent event(this, semantics->value);
        QAccessible::updateAccessibility(&event);
        Q_EMIT valueAnnounced(semantics->value);
    }
}

CullingProgressCopy::AccessibilitySemantics ToolbarProgressReadout::accessibilitySemantics() const
{
    if (m_semantics)
        return *m_semantics;
    // Until semantics are supplied, the text comes from the current kind and the other two fields
    // stay empty.
    return {ToolbarProgress::spokenText(m_kind), {}, {}};
}

QStringList ToolbarProgressReadout::visibleTexts() const
{
    QStringList texts;
    // Tests isHidden rather than isVisible, so the texts are reported even while the readout
    // itself is not on screen.
    for (QLabel* label : {m_counts, m_selects, m_done, m_left})
        if (!label->isHidden())
            texts << label->text();
    return texts;
}

QSize ToolbarProgressReadout::sizeHint() const
{
    // Without this the row's margins alone would still claim 18 by 6 pixels for an empty readout.
    if (!m_kind.isPresent())
        return {0, 0};
    return layout()->sizeHint();
}

void ToolbarProgressReadout::paintEvent(QPaintEvent*)
{
    if (!m_kind.isPresent())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height rounds the ends into semicircles: a height of 20 gives a radius
    // of 10.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, m_fill);
}

} // namespace tarvo
