#pragma once
// The drawing of one histogram: luma as a filled area, red, green and blue added on top of it,
// a light grid, the level labels 0, 128 and 255, and how much of the photo is clipped in the
// shadows and highlights. It sits on a rounded chrome surface, dark glass over any photo (its
// tints and added channels only read on a dark ground), and lets every click through.

#include "Analysis/Histogram.h"
#include "Views/ChromeSurface.h"
#include "Views/DesignSystem.h"

#include <QList>
#include <QPainterPath>

#include <optional>
#include <span>

class QLabel;
class QPainter;

namespace tarvo {

class HistogramPlot;
class HistogramClipLabel;

class HistogramOverlay final : public ChromeSurface {
    Q_OBJECT
public:
    static constexpr double panelWidth = 220;
    static constexpr double plotHeight = 72;
    static constexpr double readoutHeight = 14;
    // The faintest the level labels and the clip readout's words are drawn.
    static constexpr double readoutTextOpacity = 0.62;

    explicit HistogramOverlay(const HistogramData& data = HistogramData::empty(), QWidget* parent = nullptr);

    const HistogramData& data() const { return m_data; }
    void setData(const HistogramData& data);

    struct CurveOpacities {
        double luma, red, green, blue;
        bool operator==(const CurveOpacities&) const = default;
    };
    static CurveOpacities curveOpacities(bool increasedContrast);

    // The closed area under one channel (y down: a full bin reaches the top edge), or nothing when
    // there is no room or no values.
    static std::optional<QPainterPath> areaPath(std::span<const int> values, int peak, QSizeF size);
    // Paints the plot: luma, the three channels added together, then the grid and frame.
    static void draw(QPainter& painter, QSizeF size, const HistogramData& data, bool increasedContrast,
                     ChromeInk ink);
    static void drawGrid(QPainter& painter, QSizeF size, bool increasedContrast, ChromeInk ink);

    // "%.1f%%" of the clamped percentage, always with a decimal point.
    static QString percentText(double fraction);
    // The level labels', the clip titles' and an unclipped percentage's colour: the supporting
    // tone in light ink, no fainter than readoutTextOpacity.
    static QColor readoutTextColor(bool increasedContrast);
    static const QColor& shadowTint();
    static const QColor& highlightTint();

    // The plot's canvas.
    QWidget* plot() const;
    HistogramClipLabel* shadowsLabel() const { return m_shadows; }
    HistogramClipLabel* highlightsLabel() const { return m_highlights; }

private:
    void restyleLevels();

    HistogramData m_data;
    QList<QLabel*> m_levels;
    HistogramPlot* m_plot;
    HistogramClipLabel* m_shadows;
    HistogramClipLabel* m_highlights;
};

// One side of the clip readout: a tinted dot, the title and the percentage.
class HistogramClipLabel final : public QWidget {
    Q_OBJECT
public:
    HistogramClipLabel(QString title, QColor tint, QWidget* parent = nullptr);

    void setFraction(double fraction);
    QString title() const { return m_title; }
    QString percentText() const;
    // The percentage is drawn in the tint when above 0, else in the supporting-text colour.
    QColor percentColor() const;
    // Where the title and the percentage are drawn.
    QRect titleRect() const;
    QRect percentRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QColor m_tint;
    double m_fraction = 0;
};

} // namespace tarvo
