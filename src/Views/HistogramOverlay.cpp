/*
 * Builds and paints a histogram card: a column with the plot, a row of level labels and a clip
 * readout. setData keeps a copy of the histogram, passes the clip fractions to the two readout
 * labels and asks the plot to repaint; the plot reads that copy back through its owner when it
 * paints. The drawing functions are static and take all they need as arguments, so they can paint
 * on any painter. Percentages go through one clamp before they are written or coloured.
 */
#include "Views/HistogramOverlay.h"

#include "Localization/L10n.h"
#include "Views/ChromeEnvironment.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {
constexpr int padding = 8;

// The size is in pixels, not points. The readout labels measure and paint with fonts made here by
// the same arguments, which keeps measured widths and drawn text in step.
QFont systemFont(int pixelSize, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixelSize);
    // Stems on whole pixels: spread over two half-lit columns, text this small never reaches the
    // ink it is given.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// NaN is caught first because std::clamp would hand it back unchanged. 0.25 gives 25, 1.2 gives
// 100 and a negative fraction gives 0.
double clampedPercent(double fraction)
{
    const double percent = fraction * 100;
    if (std::isnan(percent))
        return 0;
    return std::clamp(percent, 0.0, 100.0);
}
} // namespace

// The plot is painted into its own transparent layer so the additive channel blend mixes only
// the curves with each other, never with the photo behind the panel.
class HistogramPlot final : public QWidget {
public:
    // The owner is still being constructed when it passes itself in, so the pointer is only stored
    // here and first used when painting.
    explicit HistogramPlot(const HistogramOverlay* owner) : m_owner(owner)
    {
        setFixedSize(int(HistogramOverlay::panelWidth), int(HistogramOverlay::plotHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double ratio = devicePixelRatioF();
        // The layer is allocated in device pixels but drawn in logical ones: at ratio 2 a 220 by
        // 72 plot gets 440 by 144 pixels. A new QImage is uninitialised, so it has to be cleared
        // before anything blends into it.
        QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the layer is drawn onto the widget.
            QPainter painter(&layer);
            HistogramOverlay::draw(painter, size(), m_owner->data(), ChromeEnvironment::increasedContrast(),
                                   ChromeEnvironment::ink(this));
        }
        QPainter(this).drawImage(0, 0, layer);
    }

private:
    const HistogramOverlay* m_owner;
};

HistogramOverlay::HistogramOverlay(const HistogramData& data, QWidget* parent)
    : ChromeSurface(ChromeSurfaceShape::roundedRect, parent), m_data(data), m_plot(new HistogramPlot(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // clicks reach the photo below
    // The tinted percentages and the channels added towards white vanish on the light glass of a
    // bright photo, exactly when the clip readout matters: the card stays dark over any photo.
    keepDarkGlass();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(2);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(m_plot, 0, Qt::AlignLeft);

    auto* axis = new QWidget;
    axis->setFixedWidth(int(panelWidth));
    auto* axisRow = new QHBoxLayout(axis);
    axisRow->setContentsMargins(0, 0, 0, 0);
    axisRow->setSpacing(0);
    const QString levels[] = {QStringLiteral("0"), QStringLiteral("128"), QStringLiteral("255")};
    // Stretches go only between the labels, so 0 sits at the left edge of the plot's width and 255
    // at the right.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            axisRow->addStretch(1);
        auto* label = new QLabel(levels[i]);
        label->setFont(systemFont(8, true));
        axisRow->addWidget(label);
        m_levels.append(label);
    }
    restyleLevels();
    // The level labels hold their colour in a palette, which must be set again on a change. The
    // plot and the clip labels look the contrast up at each paint.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            &HistogramOverlay::restyleLevels);
    column->addWidget(axis, 0, Qt::AlignLeft);

    auto* readout = new QWidget;
    // With a fixed size for the whole row, a longer percentage cannot widen the card.
    readout->setFixedSize(int(panelWidth), int(readoutHeight));
    auto* readoutRow = new QHBoxLayout(readout);
    readoutRow->setContentsMargins(0, 0, 0, 0);
    readoutRow->setSpacing(10);
    m_shadows =
        new HistogramClipLabel(L10n::tr(QStringLiteral("Shadows"), "Histogram clip readout"), shadowTint());
    m_highlights = new HistogramClipLabel(L10n::tr(QStringLiteral("Highlights"), "Histogram clip readout"),
                                          highlightTint());
    readoutRow->addWidget(m_shadows);
    readoutRow->addWidget(m_highlights);
    readoutRow->addStretch(1);
    column->addWidget(readout, 0, Qt::AlignLeft);

    // m_data is already filled, but the clip labels get their fractions only here, so this must
    // follow their creation.
    setData(data);
}

void HistogramOverlay::restyleLevels()
{
    const QColor ink = readoutTextColor(ChromeEnvironment::increasedContrast());
    for (QLabel* label : std::as_const(m_levels)) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ink);
        label->setPalette(palette);
    }
}

QColor HistogramOverlay::readoutTextColor(bool increasedContrast)
{
    // The card's ink is always light. At 8 and 9 points no stroke is fully inked, and the
    // supporting tone's own opacity then falls short of 4.5:1 on the dark glass.
    QColor ink = color(ChromeTone::supportingText, increasedContrast, ChromeInk::onDark);
    // Only raises the opacity: 0.5 would become 0.62, while 0.8 would stay.
    ink.setAlphaF(std::max(ink.alphaF(), float(readoutTextOpacity)));
    return ink;
}

QWidget* HistogramOverlay::plot() const
{
    return m_plot;
}

// The labels must exist before this is called. The repaint is only scheduled, so several calls in
// a row can end in one paint of the latest data.
void HistogramOverlay::setData(const HistogramData& data)
{
    m_data = data;
    m_shadows->setFraction(data.shadowClipFraction);
    m_highlights->setFraction(data.highlightClipFraction);
    m_plot->update();
}

HistogramOverlay::CurveOpacities HistogramOverlay::curveOpacities(bool increasedContrast)
{
    return increasedContrast ? CurveOpacities{0.45, 0.75, 0.75, 0.75} : CurveOpacities{0.22, 0.55, 0.55, 0.6};
}

std::optional<QPainterPath> HistogramOverlay::areaPath(std::span<const int> values, int peak, QSizeF size)
{
    const double width = size.width();
    const double height = size.height();
    // Written as a negation so that a NaN width or height is refused too.
    if (!(width > 0 && height > 0) || values.empty())
        return std::nullopt;
    // A peak of 0 would divide by zero; with 1, an all-zero channel becomes a flat line on the
    // bottom edge. The double also keeps the division below from truncating.
    const double p = std::max(peak, 1);
    // There is one step fewer than there are values, so the last one lands on the right edge: 5
    // values across 220 are 55 apart. A single value would make that 0 steps, hence the fallback
    // to 1.
    const double step = width / double(values.size() > 1 ? values.size() - 1 : 1);
    QPainterPath path(QPointF(0, height));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value above the peak is cut off at the top edge. With a peak of 200 and a height of
        // 72, a value of 50 gives 0.25 and y = 54.
        const double ratio = std::clamp(values[i] / p, 0.0, 1.0);
        path.lineTo(double(i) * step, height - height * ratio);
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

void HistogramOverlay::draw(QPainter& painter, QSizeF size, const HistogramData& data, bool increasedContrast,
                            ChromeInk ink)
{
    const CurveOpacities opacity = curveOpacities(increasedContrast);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor lumaColor = ink == ChromeInk::onLight ? QColor(Qt::black) : QColor(Qt::white);
    if (auto path = areaPath(data.luma, data.lumaPeak(), size)) {
        path->setFillRule(Qt::WindingFill);
        painter.fillPath(*path, withOpacity(lumaColor, opacity.luma));
    }

    // Where channels overlap their colours add up towards white.
    painter.save();
    // At normal contrast the three channels together add about 0.82 red, 0.92 green and 0.85 blue.
    // The save and restore around this keep the additive mode from leaking to the caller's later
    // drawing.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const struct {
        std::span<const int> values;
        int peak;
        QColor color;
        double opacity;
    } channels[] = {
        {data.red, data.redPeak(), QColor::fromRgbF(1.0f, 0.18f, 0.18f), opacity.red},
        {data.green, data.greenPeak(), QColor::fromRgbF(0.18f, 1.0f, 0.27f), opacity.green},
        {data.blue, data.bluePeak(), QColor::fromRgbF(0.28f, 0.45f, 1.0f), opacity.blue},
    };
    for (const auto& channel : channels)
        if (auto path = areaPath(channel.values, channel.peak, size)) {
            path->setFillRule(Qt::WindingFill);
            painter.fillPath(*path, withOpacity(channel.color, channel.opacity));
        }
    painter.restore();

    drawGrid(painter, size, increasedContrast, ink);
}

void HistogramOverlay::drawGrid(QPainter& painter, QSizeF size, bool increasedContrast, ChromeInk ink)
{
    const double width = size.width();
    const double height = size.height();
    if (!(width > 0 && height > 0))
        return;
    painter.save();
    // Set here as well, so the grid blends normally whatever mode the caller's painter is in.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color(ChromeTone::hairline, increasedContrast, ink), increasedContrast ? 1.0 : 0.5));
    for (double f : {0.25, 0.5, 0.75}) {
        // The half pixel puts the line on the centre of a pixel column at ratio 1, instead of
        // smearing it over two. A width of 220 gives 55.5, 110.5 and 165.5.
        const double x = std::round(width * f) + 0.5;
        painter.drawLine(QPointF(x, 0), QPointF(x, height));
    }
    // A frame open at the top.
    painter.setPen(QPen(color(ChromeTone::detent, increasedContrast, ink), increasedContrast ? 1.5 : 1.0));
    // Half a pixel of inset keeps a stroke of width 1 wholly inside the plot.
    painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height));
    painter.drawLine(QPointF(width - 0.5, 0), QPointF(width - 0.5, height));
    painter.drawLine(QPointF(0.5, height - 0.5), QPointF(width - 0.5, height - 0.5));
    painter.restore();
}

QString HistogramOverlay::percentText(double fraction)
{
    // QString::number never localises: the decimal separator is always a point.
    return QString::number(clampedPercent(fraction), 'f', 1) + QLatin1Char('%');
}

const QColor& HistogramOverlay::shadowTint()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QColor tint = QColor::fromRgbF(0.4f, 0.55f, 1.0f);
    return tint;
}

const QColor& HistogramOverlay::highlightTint()
{
    static const QColor tint = QColor::fromRgbF(1.0f, 0.35f, 0.35f);
    return tint;
}

namespace {
constexpr int dotSize = 6;
constexpr int clipSpacing = 4;
} // namespace

HistogramClipLabel::HistogramClipLabel(QString title, QColor tint, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_tint(tint)
{
}

// The fraction is stored as given and clamped when read. The size hint depends on the text, which
// grows from "9.9%" to "10.0%", so the layout has to be told as well.
void HistogramClipLabel::setFraction(double fraction)
{
    m_fraction = fraction;
    updateGeometry();
    update();
}

QString HistogramClipLabel::percentText() const
{
    return HistogramOverlay::percentText(m_fraction);
}

QColor HistogramClipLabel::percentColor() const
{
    // Decided before rounding: 0.0004 is 0.04 percent, which reads "0.0%" yet takes the tint.
    if (clampedPercent(m_fraction) > 0)
        return m_tint;
    return HistogramOverlay::readoutTextColor(ChromeEnvironment::increasedContrast());
}

// Must add up the same fonts and gaps that titleRect and percentRect use. A title 40 wide and a
// percentage 25 wide need 6 + 4 + 40 + 4 + 25 = 79.
QSize HistogramClipLabel::sizeHint() const
{
    const int title = QFontMetrics(systemFont(9, false)).horizontalAdvance(m_title);
    const int percent = QFontMetrics(systemFont(9, true)).horizontalAdvance(percentText());
    return {dotSize + clipSpacing + title + clipSpacing + percent, int(HistogramOverlay::readoutHeight)};
}

void HistogramClipLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double middle = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_tint);
    painter.drawEllipse(QRectF(0, middle - dotSize / 2.0, dotSize, dotSize));

    painter.setFont(systemFont(9, false));
    painter.setPen(HistogramOverlay::readoutTextColor(ChromeEnvironment::increasedContrast()));
    painter.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft, m_title);

    painter.setFont(systemFont(9, true));
    painter.setPen(percentColor());
    painter.drawText(percentRect(), Qt::AlignVCenter | Qt::AlignLeft, percentText());
}

QRect HistogramClipLabel::titleRect() const
{
    return {dotSize + clipSpacing, 0, QFontMetrics(systemFont(9, false)).horizontalAdvance(m_title),
            height()};
}

QRect HistogramClipLabel::percentRect() const
{
    // QRect::right() is the last column inside the rectangle, hence the + 1. A title 40 wide
    // starts at 10 and ends at 49, so the percentage starts at 54 and takes the rest.
    const int x = titleRect().right() + 1 + clipSpacing;
    return {x, 0, width() - x, height()};
}

} // namespace tarvo
