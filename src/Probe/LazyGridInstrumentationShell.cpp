/*
 * Builds a dark panel that stacks a toolbar, a one-pixel line and the photo grid, and passes the
 * grid's tile signals to the grid-build probe. The grid starts hidden; showEvent reports the item
 * count, lets the decode hook be installed and only then reveals it. A hide by the program or
 * destruction clears the hook, and the next show asks for it again. The corner label sits outside
 * the layout, so showing and resizing both place it by hand.
 */
#include "Probe/LazyGridInstrumentationShell.h"

#include "Localization/L10n.h"
#include "Probe/GridBuildProbe.h"
#include "State/AppState.h"
#include "Views/DesignSystem.h"
#include "Views/GridView.h"
#include "Views/TarvoToolbar.h"

#include <QFontDatabase>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarvo {
namespace {

constexpr int cornerPadding = 6;

QWidget* hairline(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 20);")); // white at 0.08
    return line;
}

} // namespace

LazyGridInstrumentationShell::LazyGridInstrumentationShell(AppState& appState, SettingsController& settings,
                                                           ExportController& exportController,
                                                           QWidget* parent)
    : QWidget(parent), m_state(appState)
{
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Theme::panelBG());
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TarvoToolbar(appState, settings, exportController, this));
    layout->addWidget(hairline(this));
    m_grid = new GridView(appState, this);
    // Shown only once the decode hook is in place, so no thumbnail decodes unobserved.
    m_grid->setVisible(false);
    layout->addWidget(m_grid, 1);
    connect(m_grid, &GridView::tileShown, this,
            [](const QString& id) { GridBuildProbe::noteTileVisibleIfArmed(id); });
    connect(m_grid, &GridView::tileHidden, this,
            [](const QString& id) { GridBuildProbe::noteTileHiddenIfArmed(id); });

    m_corner = new QLabel(L10n::tr(QStringLiteral("Lazy instrumented"), "Benchmark grid corner label"), this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9);
    font.setWeight(QFont::DemiBold);
    m_corner->setFont(font);
    m_corner->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 89);")); // white at 0.35
    m_corner->setContentsMargins(cornerPadding, cornerPadding, cornerPadding, cornerPadding);
    m_corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Has to follow the font and margins, which determine the size; placeCornerLabel() relies on
    // the resulting width and height.
    m_corner->adjustSize();
}

LazyGridInstrumentationShell::~LazyGridInstrumentationShell()
{
    // When the base destructor runs, this class's hideEvent can no longer be reached, so the hook
    // is cleared here as well.
    GridDecodeInstrumentation::clear();
}

void LazyGridInstrumentationShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (GridBuildProbe::isArmed())
        GridBuildProbe::noteItemCountIfArmed(m_state.displayItems().size());
    GridDecodeInstrumentation::installIfArmed();
    m_grid->setVisible(true);
    placeCornerLabel();
}

void LazyGridInstrumentationShell::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimising, and leaves the
    // hook in place.
    if (!event->spontaneous())
        GridDecodeInstrumentation::clear();
}

void LazyGridInstrumentationShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCornerLabel();
}

void LazyGridInstrumentationShell::placeCornerLabel()
{
    // In an 800 by 600 panel a 120 by 24 label lands at (680, 576), flush with the bottom right
    // corner; its own margins hold the text off the edges.
    m_corner->move(width() - m_corner->width(), height() - m_corner->height());
    m_corner->raise();
}

} // namespace tarvo
