/*
 * Ties the loupe's overlay model to the histogram card: a change of either the histogram or its
 * switch runs the same sync, which copies the data and shows or hides the panel.
 */
#include "Views/HistogramPanel.h"

#include "Views/HistogramOverlay.h"
#include "Views/LoupeOverlayModel.h"

#include <QVBoxLayout>

namespace tarvo {

HistogramPanel::HistogramPanel(LoupeOverlayModel* overlays, QWidget* parent)
    : QWidget(parent), m_overlays(overlays), m_overlay(new HistogramOverlay(overlays->histogram()))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_overlay);
    connect(overlays, &LoupeOverlayModel::histogramChanged, this, &HistogramPanel::sync);
    connect(overlays, &LoupeOverlayModel::histogramOnChanged, this, &HistogramPanel::sync);
    // The signals report later changes only, so the present state is applied once here.
    sync();
}

void HistogramPanel::sync()
{
    m_overlay->setData(m_overlays->histogram());
    setVisible(m_overlays->histogramOn());
}

} // namespace tarvo
