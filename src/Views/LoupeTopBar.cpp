/*
 * Lays out a row of five chips and keeps the four toggles in step with two sources: the overlay
 * model for focus, histogram and clipping, and the application state for the info panel. A click
 * passes the change to its source, and the source's change signal then runs sync(), which reads
 * all values again. Separately, event() keeps the widget's mask fitted to the visible chips.
 */
#include "Views/LoupeTopBar.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/LoupeCommand.h"
#include "Views/ChromeChip.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkBinding.h"
#include "Views/DesignSystem.h"
#include "Views/LoupeOverlayModel.h"

#include <QEvent>
#include <QHBoxLayout>

namespace tarvo {

LoupeTopBar::LoupeTopBar(AppState& state, LoupeOverlayModel* overlays, QWidget* parent)
    : QWidget(parent), m_state(state), m_overlays(overlays)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(Theme::Inset::trafficLights), int(Theme::Inset::railTop), 0, 0);
    row->setSpacing(8);

    const char* chipComment = "Loupe back chip";
    m_back = new ChromeChip(ViewerGlyph::chevronLeft, L10n::tr(QStringLiteral("Grid"), chipComment), this);
    m_back->setToolTip(L10n::tr(QStringLiteral("Back to grid (Esc or G)"), chipComment));
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_state.setView(ViewMode::grid); });
    row->addWidget(m_back);

    const char* toggleComment = "Loupe overlay toggle";
    // Each call also appends its chip to the row, so the order of the calls below is the order on
    // screen.
    const auto toggle = [this, row, toggleComment](ViewerGlyph glyph, const char* label, const char* tip) {
        auto* chip = new ChromeChip(glyph, L10n::tr(QString::fromUtf8(label), toggleComment), this);
        chip->setCheckable(true);
        chip->setToolTip(L10n::tr(QString::fromUtf8(tip), toggleComment));
        row->addWidget(chip);
        return chip;
    };
    m_focus = toggle(ViewerGlyph::viewfinder, "Focus",
                     "Focus peaking — highlights sharp edges in red so you can check focus (O)");
    m_histogram = toggle(ViewerGlyph::chartBar, "Histogram", "Show histogram (H)");
    m_clipping =
        toggle(ViewerGlyph::warningTriangle, "Clipping",
               "Show clipping — blown highlights in red, crushed shadows in blue, on the image (⇧H)");
    m_info = toggle(ViewerGlyph::infoCircle, "Info", "Show EXIF info (I)");
    row->addStretch();

    // The buttons call the model directly; only the keyboard goes through the notification.
    const auto command = [this](LoupeCommand::Kind kind) {
        // The kind is captured by value because the returned slot runs long after the constructor
        // has finished.
        return [this, kind] {
            if (m_overlays)
                m_overlays->handle(LoupeCommand::of(kind));
        };
    };
    connect(m_focus, &QAbstractButton::clicked, this, command(LoupeCommand::Kind::toggleFocusPeaking));
    connect(m_histogram, &QAbstractButton::clicked, this, command(LoupeCommand::Kind::toggleHistogram));
    connect(m_clipping, &QAbstractButton::clicked, this, command(LoupeCommand::Kind::toggleClipping));
    connect(m_info, &QAbstractButton::clicked, this, [this] { m_state.setShowInfo(!m_state.showInfo()); });

    // The bar also works without a model: the three overlay chips then stay inactive, clipping
    // stays hidden, and their clicks do nothing.
    if (m_overlays) {
        connect(m_overlays, &LoupeOverlayModel::peakingOnChanged, this, &LoupeTopBar::sync);
        connect(m_overlays, &LoupeOverlayModel::histogramOnChanged, this, &LoupeTopBar::sync);
        connect(m_overlays, &LoupeOverlayModel::clippingOnChanged, this, &LoupeTopBar::sync);
    }
    connect(&state, &AppState::showInfoChanged, this, &LoupeTopBar::sync);
    ChromeStyle::tint(this);
    // The signals report only later changes, so the starting state has to be read once here.
    sync();
    // A band across the top of the workspace, as high as its chips.
    setMaximumHeight(sizeHint().height());
}

void LoupeTopBar::setInkSource(ChromeInkMonitor* monitor)
{
    followInk(this, monitor, ChromeEdge::top);
}

bool LoupeTopBar::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // These are the moments when chips may have moved or changed visibility. Showing or hiding the
    // clipping chip, for example, invalidates the row and leads to a layout request, which brings
    // the mask up to date.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
        event->type() == QEvent::Show)
        updateMask();
    return handled;
}

void LoupeTopBar::updateMask()
{
    // Only the chips take the pointer; the rest of the bar's band lets it through to the photo.
    const QRegion chips = childrenRegion();
    // Hidden children don't count towards the region, so a hidden clipping chip leaves no dead
    // area over the photo.
    if (chips.isEmpty())
        clearMask();
    else
        setMask(chips);
}

void LoupeTopBar::sync()
{
    // Everything is read again whichever signal arrived, so the order in which the model announces
    // histogram and clipping changes doesn't matter. The histogram switch also decides whether the
    // clipping chip is shown.
    const bool histogramOn = m_overlays && m_overlays->histogramOn();
    m_focus->setActive(m_overlays && m_overlays->peakingOn());
    m_histogram->setActive(histogramOn);
    m_clipping->setActive(m_overlays && m_overlays->clippingOn());
    m_clipping->setVisible(histogramOn);
    m_info->setActive(m_state.showInfo());
}

} // namespace tarvo
