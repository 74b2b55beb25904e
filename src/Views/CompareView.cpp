#include "Views/CompareView.h"

#include "Analysis/SharpnessPresentation.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkBinding.h"
#include "Views/HistogramPanel.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeOverlayCommandSubscription.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeOverlaySettingsSource.h"
#include "Views/ViewerAccessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace tarvo {

namespace {

ComparePane paneOf(CompareState::Pane pane)
{
    return pane == CompareState::Pane::right ? ComparePane::right : ComparePane::left;
}

CompareState::Pane statePaneOf(ComparePane pane)
{
    return pane == ComparePane::right ? CompareState::Pane::right : CompareState::Pane::left;
}

// The ring that marks the active pane, drawn inside the pane's border; it takes no clicks.
class PaneRing final : public QWidget {
public:
    explicit PaneRing(ComparePaneView* pane) : QWidget(pane), m_pane(pane)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const double width = m_pane->ringWidth();
        QPen pen(m_pane->ringColor(), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }

private:
    ComparePaneView* m_pane;
};

// The caption under a pane's photo: white text on an opaque black rounded plate.
class PaneCaption final : public QLabel {
public:
    explicit PaneCaption(QWidget* parent) : QLabel(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setTextFormat(Qt::PlainText);
        setContentsMargins(11, 5, 11, 5);
        QFont captionFont = font();
        captionFont.setPixelSize(12);
        captionFont.setWeight(QFont::Medium);
        setFont(captionFont);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.9f));
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath plate;
            plate.addRoundedRect(QRectF(rect()), 8, 8);
            painter.fillPath(plate, Qt::black);
        }
        QLabel::paintEvent(event);
    }
};

QAccessibleInterface* paneElementFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("tarvo::ComparePaneView"))
        if (auto* pane = qobject_cast<ComparePaneView*>(object))
            // A button named for whether it is the active pane, its caption as the value and its
            // photo's name and spoken state as the description, selected while active; the photo
            // and its chrome are not exposed.
            return new WholeWidgetElement(
                pane, QAccessible::Button, [pane] { return &pane->spokenTexts(); },
                [pane] { return pane->caption(); }, [pane] { return pane->isActive(); });
    return nullptr;
}

} // namespace

// ------------------------------------------------------------------------------- a pane

ComparePaneView::ComparePaneView(AppState& state, ComparePane pane, LoupeOverlayModel* overlays,
                                 ChromeInkMonitor* chromeInk, QWidget* parent)
    : QWidget(parent), m_state(state), m_pane(pane), m_overlays(overlays), m_chromeInk(chromeInk)
{
    static std::once_flag accessibility;
    std::call_once(accessibility, [] { QAccessible::installFactory(&paneElementFactory); });
    m_canvas = new ZoomableImageView(false, true, this);
    m_ring = new PaneRing(this);
    m_histogram = new HistogramPanel(overlays, this);
    // No bottom ink is measured with the compare insets: the panel stays drawn for a dark backdrop.
    followInk(m_histogram, chromeInk, ChromeEdge::bottom);
    connect(overlays, &LoupeOverlayModel::histogramOnChanged, this, &ComparePaneView::layoutLayers);
    m_caption = new PaneCaption(this);
}

void ComparePaneView::setContent(const Asset& asset, bool active)
{
    const bool activeChanged = active != m_active;
    m_active = active;
    m_asset = asset;
    ZoomableImageInputs inputs;
    inputs.asset = asset;
    inputs.overlays = m_overlays;
    inputs.interactiveZoom = false;
    inputs.compareZoom = &CompareZoomState::shared();
    inputs.comparePane = m_pane;
    inputs.fitTopInset = 0;
    inputs.chromeInk = m_chromeInk;
    inputs.chromeInsets = m_pane == ComparePane::left ? ChromeOverlapSampling::Insets::compareLeft
                                                      : ChromeOverlapSampling::Insets::compareRight;
    m_canvas->setInputs(inputs);
    m_caption->setText(CompareView::caption(asset));
    // The photo a reader is told of: its file name and its spoken culling state.
    m_spoken.update(*this,
                    active ? L10n::tr(QStringLiteral("Active compare pane"), "VoiceOver compare")
                           : L10n::tr(QStringLiteral("Compare pane"), "VoiceOver compare"),
                    asset.filename + QStringLiteral(", ") +
                        spokenCullingState(asset, m_state.blurThreshold()));
    if (activeChanged)
        m_ring->update();
    layoutLayers();
}

QString ComparePaneView::caption() const
{
    return m_caption->text();
}

QColor ComparePaneView::ringColor() const
{
    return m_active ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.12f);
}

QRect ComparePaneView::captionGeometry() const
{
    return m_caption->geometry();
}

void ComparePaneView::layoutLayers()
{
    // Room kept between the caption and the histogram panel or the pane's edge.
    constexpr int captionGap = 10;
    const QRect area = rect();
    m_canvas->setGeometry(area);
    m_ring->setGeometry(area);
    const QSize histogram = m_histogram->sizeHint();
    m_histogram->setGeometry(10, area.height() - 10 - histogram.height(), histogram.width(),
                             histogram.height());
    m_caption->adjustSize();
    const QSize caption =
        m_caption->sizeHint().boundedTo(QSize(std::max(area.width() - 20, 0), area.height()));
    QRect placed((area.width() - caption.width()) / 2, area.height() - 16 - caption.height(), caption.width(),
                 caption.height());
    // In a pane too narrow for both side by side the centred caption would cover the histogram:
    // it moves right to clear the panel, or above it when the pane has no room beside it either.
    const QRect panel = m_histogram->geometry();
    if (!m_histogram->isHidden() && placed.intersects(panel)) {
        if (panel.right() + 1 + captionGap + placed.width() <= area.width() - captionGap)
            placed.moveLeft(panel.right() + 1 + captionGap);
        else
            placed.moveBottom(panel.top() - 1 - captionGap);
    }
    m_caption->setGeometry(placed);
    m_ring->raise();
    m_histogram->raise();
    m_caption->raise();
}

void ComparePaneView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void ComparePaneView::mousePressEvent(QMouseEvent* event)
{
    // The whole pane takes clicks, also where nothing is drawn.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    m_state.compareController().setComparePane(statePaneOf(m_pane));
}

void ComparePaneView::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

// ------------------------------------------------------------------------------- the view

CompareView::CompareView(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_leftOverlays(new LoupeOverlayModel(OverlayComputations::standard(), this)),
      m_rightOverlays(new LoupeOverlayModel(OverlayComputations::standard(), this)),
      m_leftInk(new ChromeInkMonitor(this)), m_rightInk(new ChromeInkMonitor(this)),
      m_lastSensitivity(state.peakingSensitivity())
{
    m_left = new ComparePaneView(state, ComparePane::left, m_leftOverlays, m_leftInk, this);
    m_right = new ComparePaneView(state, ComparePane::right, m_rightOverlays, m_rightInk, this);

    m_commands = new LoupeOverlayCommandSubscription(this, true, [this](const LoupeCommand& command) {
        m_session.handle(command);
        syncOverlayToggles();
    });
    // Read once the change has settled: the photo index is brought up to date after the photos.
    connect(&state, &AppState::compareChanged, this, &CompareView::scheduleRefresh);
    connect(&state, &AppState::assetsChanged, this, &CompareView::scheduleRefresh);
    connect(&state, &AppState::peakingSensitivityChanged, this, [this] {
        if (m_state.peakingSensitivity() == m_lastSensitivity)
            return;
        m_lastSensitivity = m_state.peakingSensitivity();
        (activePane() == ComparePane::right ? m_rightOverlays : m_leftOverlays)->sensitivityChanged();
    });
    // Every change of the panes' zoom re-renders them (each canvas observes the zoom state).
    refresh();
}

QString CompareView::caption(const Asset& asset)
{
    QStringList parts{asset.filename};
    if (asset.rating >= 1)
        parts << QString(int(std::min<std::int64_t>(asset.rating, 5)), QChar(0x2605));
    else if (asset.pick == Pick::pick)
        parts << QString(QChar(0x2713));
    else if (asset.pick == Pick::reject)
        parts << QString(QChar(0x2715));
    if (const auto sharpness = SharpnessPresentation::make(asset.regionScore, asset.focusScore))
        parts << sharpness->compareCaption();
    return parts.join(QStringLiteral("  \u00b7  "));
}

ComparePane CompareView::activePane() const
{
    const auto& compare = m_state.compare();
    return compare ? paneOf(compare->active) : ComparePane::left;
}

std::optional<Asset> CompareView::asset(const QString& id) const
{
    const QHash<QString, int>& index = m_state.assetIndexByID();
    const auto found = index.constFind(id);
    if (found == index.cend() || found.value() < 0 || found.value() >= m_state.assets().size() ||
        m_state.assets()[found.value()].id != id)
        return std::nullopt;
    return m_state.assets()[found.value()];
}

void CompareView::syncOverlayToggles()
{
    const ComparePane active = activePane();
    m_leftOverlays->applyLiveToggles(m_session.visibleToggles(ComparePane::left, active));
    m_rightOverlays->applyLiveToggles(m_session.visibleToggles(ComparePane::right, active));
}

void CompareView::scheduleRefresh()
{
    m_update.request();
}

void CompareView::refresh()
{
    m_update.clear();
    const auto& compare = m_state.compare();
    const std::optional<Asset> left = compare ? asset(compare->leftID) : std::nullopt;
    const std::optional<Asset> right = compare ? asset(compare->rightID) : std::nullopt;
    if (!left || !right) {
        // A photo left the shoot (or compare already ended): the view leaves compare mode, once,
        // on the next turn rather than inside the change that brought it here.
        m_left->hide();
        m_right->hide();
        if (compare && !m_exitRequested) {
            m_exitRequested = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_exitRequested = false;
                    const auto& now = m_state.compare();
                    if (now && (!asset(now->leftID) || !asset(now->rightID)))
                        m_state.compareController().exitCompare();
                },
                Qt::QueuedConnection);
        }
    } else {
        const ComparePane active = paneOf(compare->active);
        m_left->setContent(*left, active == ComparePane::left);
        m_right->setContent(*right, active == ComparePane::right);
        m_left->show();
        m_right->show();
    }
    const std::optional<ComparePane> active =
        compare ? std::optional<ComparePane>(paneOf(compare->active)) : std::nullopt;
    if (active != m_lastActive) {
        // The overlays move with the active pane: the pane left behind is switched all off.
        m_lastActive = active;
        syncOverlayToggles();
    }
}

void CompareView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int gap = 2;
    const int leftWidth = (width() - gap) / 2;
    m_left->setGeometry(0, 0, leftWidth, height());
    m_right->setGeometry(leftWidth + gap, 0, width() - leftWidth - gap, height());
}

void CompareView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The default switches of the loupe do not apply in compare.
    m_leftOverlays->bind(loupeOverlaySettings(m_state), false);
    m_rightOverlays->bind(loupeOverlaySettings(m_state), false);
    syncOverlayToggles();
}

} // namespace tarvo
