#include "Views/LoupeView.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/DisplayPosition.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkBinding.h"
#include "Views/ChromeSurface.h"
#include "Views/DesignSystem.h"
#include "Views/HistogramPanel.h"
#include "Views/InfoOverlay.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeControlBar.h"
#include "Views/LoupeOverlayCommandSubscription.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeOverlaySettingsSource.h"
#include "Views/ViewerAccessibility.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <mutex>
#include <utility>

namespace tarvo {

namespace {

QAccessibleInterface* loupeCanvasFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("tarvo::ZoomableImageView"))
        if (auto* canvas = qobject_cast<ZoomableImageView*>(object))
            if (qobject_cast<LoupeView*>(canvas->parent()))
                // Named by its file; its decisions and position, which the loupe keeps as the
                // canvas's description, also as the value; the zoom engine's inner widgets hidden.
                return new WholeWidgetElement(
                    canvas, QAccessible::Graphic,
                    [canvas]() -> const SpokenTexts* {
                        const auto* loupe = qobject_cast<const LoupeView*>(canvas->parent());
                        return loupe ? &loupe->canvasTexts() : nullptr;
                    },
                    [canvas] {
                        const auto* loupe = qobject_cast<const LoupeView*>(canvas->parent());
                        return loupe ? loupe->canvasTexts().description() : QString();
                    });
    return nullptr;
}

} // namespace

LoupeView::LoupeView(AppState& state, LoupeOverlayModel* overlays, ChromeInkMonitor* chromeInk,
                     QWidget* parent)
    : QWidget(parent), m_state(state), m_overlays(overlays), m_chromeInk(chromeInk),
      m_lastSensitivity(state.peakingSensitivity())
{
    static std::once_flag accessibility;
    std::call_once(accessibility, [] { QAccessible::installFactory(&loupeCanvasFactory); });
    m_canvas = new ZoomableImageView(true, false, this);

    m_empty = new QLabel(L10n::tr(QStringLiteral("No image selected"), "Loupe empty"), this);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    ChromeStyle::foreground(m_empty, ChromeTone::supportingText);

    m_info = new InfoOverlay(this);
    m_histogram = new HistogramPanel(overlays, this);

    m_barSurface = new ChromeSurface(ChromeSurfaceShape::roundedRect, this);
    auto* barLayout = new QHBoxLayout(m_barSurface);
    barLayout->setContentsMargins(16, 9, 16, 9);
    barLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_controlBar = new LoupeControlBar(state, m_barSurface);
    barLayout->addWidget(m_controlBar);
    ChromeStyle::tint(m_barSurface);
    for (QWidget* chrome : {static_cast<QWidget*>(m_barSurface), static_cast<QWidget*>(m_info),
                            static_cast<QWidget*>(m_histogram)})
        chrome->installEventFilter(this);

    // The panel reads the top ink, the histogram and the bar the bottom ink.
    followInk(m_info, chromeInk, ChromeEdge::top);
    followInk(m_histogram, chromeInk, ChromeEdge::bottom);
    followInk(m_barSurface, chromeInk, ChromeEdge::bottom);

    // The overlay keys reach the loupe's model only while no comparison runs;
    // compare takes them.
    m_commands = new LoupeOverlayCommandSubscription(this, !state.compare().has_value(),
                                                     [this](const LoupeCommand& command) {
                                                         if (m_overlays)
                                                             m_overlays->handle(command);
                                                     });
    connect(&state, &AppState::compareChanged, this,
            [this] { m_commands->setEnabled(!m_state.compare().has_value()); });
    connect(&state, &AppState::peakingSensitivityChanged, this, [this] {
        if (m_state.peakingSensitivity() == m_lastSensitivity)
            return;
        m_lastSensitivity = m_state.peakingSensitivity();
        if (m_overlays)
            m_overlays->sensitivityChanged();
    });

    for (auto signal : {&AppState::selectionIndexChanged, &AppState::appliedChanged, &AppState::assetsChanged,
                        &AppState::blurThresholdChanged})
        connect(&state, signal, this, &LoupeView::scheduleRefresh);
    connect(&state, &AppState::showInfoChanged, this, &LoupeView::scheduleRefresh);
    if (overlays)
        connect(overlays, &LoupeOverlayModel::histogramOnChanged, this, &LoupeView::scheduleRefresh);
    refresh();
}

QString LoupeView::accessibilityValue(const Asset& asset) const
{
    const QString summary = spokenCullingState(asset, m_state.blurThreshold());
    if (const auto position = m_state.navigation().displayPosition())
        return summary + QStringLiteral(", ") +
               L10n::trf(QStringLiteral("%lld of %lld"), {qint64(position->index), qint64(position->total)},
                         "VoiceOver loupe position");
    return summary;
}

void LoupeView::scheduleRefresh()
{
    m_update.request();
}

void LoupeView::refresh()
{
    m_update.clear();
    const std::optional<Asset> before = std::exchange(m_shown, m_state.selected());
    const bool hasPhoto = m_shown.has_value();
    m_empty->setVisible(!hasPhoto);
    m_canvas->setVisible(hasPhoto);
    m_barSurface->setVisible(hasPhoto);
    m_info->setVisible(hasPhoto && m_state.showInfo());
    // The histogram shows itself while its switch is on; without a photo it has
    // nothing to show.
    if (!hasPhoto)
        m_histogram->hide();
    else if (m_overlays)
        m_histogram->setVisible(m_overlays->histogramOn());
    if (!hasPhoto)
        return;

    const Asset& asset = *m_shown;
    ZoomableImageInputs inputs;
    inputs.asset = asset;
    inputs.neighbors = m_state.loupeNeighborAssets();
    inputs.overlays = m_overlays;
    inputs.interactiveZoom = true;
    inputs.fitTopInset = 0;
    inputs.chromeInk = m_chromeInk;
    inputs.chromeInsets = ChromeOverlapSampling::Insets::loupe;
    m_canvas->setInputs(inputs);
    tellReader(before, asset);

    m_info->setAsset(asset);
    m_controlBar->setAsset(asset);
    layoutChrome();
}

void LoupeView::tellReader(const std::optional<Asset>& before, const Asset& now)
{
    // A decision that moved the loupe on to the next photo (auto-advance) is told on the photo it
    // was made on, with that photo's new state, before the next photo is.
    if (before && before->id != now.id) {
        const QHash<QString, int>& index = m_state.assetIndexByID();
        if (const auto found = index.constFind(before->id); found != index.cend()) {
            const QString decided =
                spokenCullingState(m_state.assets().at(found.value()), m_state.blurThreshold());
            if (decided != spokenCullingState(*before, m_state.blurThreshold()))
                m_canvasTexts.update(*m_canvas, before->filename, decided);
        }
    }
    m_canvasTexts.update(*m_canvas, now.filename, accessibilityValue(now));
}

bool LoupeView::eventFilter(QObject* watched, QEvent* event)
{
    // A panel or the bar grew or shrank with its content: it keeps its corner.
    if (event->type() == QEvent::LayoutRequest &&
        (watched == m_barSurface || watched == m_info || watched == m_histogram))
        QMetaObject::invokeMethod(
            this, [this] { layoutChrome(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void LoupeView::layoutChrome()
{
    const QRect area = rect();
    m_canvas->setGeometry(area);
    m_empty->setGeometry(area);

    // The panel hangs at the top right, below the chrome band of the top bar.
    m_info->adjustSize();
    const QSize info = m_info->sizeHint().boundedTo(QSize(InfoOverlay::maximumWidth, area.height()));
    m_info->setGeometry(area.right() + 1 - 16 - info.width(), int(Theme::Inset::canvasBelowChrome) + 8,
                        info.width(), info.height());

    // The dock: histogram at the bottom left, the bar at the bottom centre, over
    // the histogram.
    const int dockBottom = area.bottom() + 1 - 8;
    const QSize histogram = m_histogram->sizeHint();
    m_histogram->setGeometry(8, dockBottom - histogram.height(), histogram.width(), histogram.height());
    // Measured with the bar's content as it is now (the position line may just have appeared).
    m_controlBar->layout()->activate();
    m_barSurface->layout()->activate();
    m_barSurface->adjustSize();
    const QSize bar = m_barSurface->sizeHint();
    m_barSurface->setGeometry((area.width() - bar.width()) / 2, dockBottom - bar.height(), bar.width(),
                              bar.height());
    m_barSurface->raise();
    m_info->raise();
}

void LoupeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChrome();
}

void LoupeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each appearance: the model holds the state weakly and, until the user
    // toggled an overlay, takes the default switches from the settings.
    if (m_overlays)
        m_overlays->bind(loupeOverlaySettings(m_state), true);
    refresh();
}

} // namespace tarvo
