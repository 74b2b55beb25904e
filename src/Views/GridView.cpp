/*
 * Keeps a virtual grid of tiles in step with AppState. The state's signals mark what changed and
 * ask for one refresh, which rebuilds the model if it is dirty, lays it out, updates the live
 * tiles, decides whether to follow the cursor, and repaints. The model must be rebuilt before the
 * layout, and the layout before a tile is centred. Tiles are looked up by identity, and their
 * content rectangles are moved by the scroll bar's value to give viewport positions. Scrolling to
 * a tile is queued and applies pending changes first, so it works on the current layout.
 */
#include "Views/GridView.h"

#include "Imaging/ThumbnailCache.h"
#include "Localization/DateStyle.h"
#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/DisplaySection.h"
#include "Views/ChromeEnvironment.h"
#include "Views/GridFitBatch.h"
#include "Views/GridViewAccessibility.h"
#include "Views/SlimScrollIndicator.h"

#include <QDateTime>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace tarvo {

GridView::GridView(AppState& state, QWidget* parent) : GridView(state, Services{}, parent) {}

// A null cache pointer falls back to the shared cache. The state and the cache are held by
// reference, so both must outlive the grid.
GridView::GridView(AppState& state, Services services, QWidget* parent)
    : QAbstractScrollArea(parent), m_state(state),
      m_thumbnails(services.thumbnails ? *services.thumbnails : ThumbnailCache::shared()),
      m_panels(this, [this] { m_state.clearFilters(); }), m_update(this, [this] { refresh(); })
{
    GridViewAccessibility::install();
    GridViewAccessibility::watchFocus(*this);
    m_fitPool.setObjectName(QStringLiteral("grid-fit"));
    // The threads keep the fonts and laid-out texts they draw tiles with: a thread made anew would
    // load its fonts again in the middle of a paint.
    m_fitPool.setExpiryTimeout(-1);
    setFrameShape(QFrame::NoFrame);
    // The window gives the grid the keyboard while it is in front; neither a click nor Tab does.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    // Neither the viewport nor the grid fills its background, so whatever lies behind shows
    // wherever nothing is painted.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // This policy stops Qt from showing and hiding the bar by its range; updateContent() sets its
    // visibility from the content instead.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    useSlimScrollIndicator(verticalScrollBar(), 10, QStringLiteral("2px"));

    m_spinnerTimer.setInterval(80);
    // Each tick adds an eighth, so the phase is back at 0 after 8 ticks, or 640 ms. Only live
    // tiles still without a thumbnail are repainted, not the whole viewport.
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = std::fmod(m_spinnerPhase + 0.125, 1.0);
        for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
            if (!it->thumb)
                if (const std::optional<QRectF> rect = tileRectInViewport(it.key()))
                    viewport()->update(rect->toAlignedRect());
    });
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, viewport(),
            qOverload<>(&QWidget::update));

    m_lastView = m_state.view();
    observeState();
    refresh();
}

// Stopping is cooperative: this only asks the loads to end. Members then go in reverse order of
// declaration, so the prepared batch is destroyed before the thread pool.
GridView::~GridView()
{
    for (GridLiveTile& tile : m_live)
        tile.stop.request_stop();
}

// Signals that can change the tiles or their grouping mark the model dirty; the rest only ask for
// a refresh, which keeps the layout. A new signal that alters the list belongs with the first
// group, or the layout would stay built for the old tiles.
void GridView::observeState()
{
    const auto modelChanged = [this] {
        m_modelDirty = true;
        scheduleRefresh();
    };
    const auto stateChanged = [this] { scheduleRefresh(); };
    connect(&m_state, &AppState::appliedChanged, this, modelChanged);
    connect(&m_state, &AppState::assetsChanged, this, modelChanged);
    connect(&m_state, &AppState::groupsChanged, this, modelChanged);
    connect(&m_state, &AppState::stackBurstsChanged, this, modelChanged);
    connect(&m_state, &AppState::expandedBurstIDsChanged, this, modelChanged);
    connect(&m_state, &AppState::showScenesChanged, this, modelChanged);
    // Scanning changes no tile by itself, but updateContent() picks the panel from it and runs
    // only as part of a rebuild.
    connect(&m_state, &AppState::isScanningChanged, this, modelChanged);
    connect(&m_state, &AppState::catalogueInUseElsewhereChanged, this,
            [this] { m_panels.setCatalogueInUseElsewhere(m_state.catalogueInUseElsewhere()); });
    connect(&m_state, &AppState::selectedIDsChanged, this, stateChanged);
    connect(&m_state, &AppState::selectionIndexChanged, this, stateChanged);
    connect(&m_state, &AppState::blurThresholdChanged, this, stateChanged);
    connect(&m_state, &AppState::gridDerivativeEpochChanged, this, stateChanged);
    connect(&m_state, &AppState::viewChanged, this, stateChanged);
}

void GridView::scheduleRefresh()
{
    m_update.request();
}

void GridView::refreshNow()
{
    refresh();
}

void GridView::refresh()
{
    // Cleared before the work rather than after it, so a change reported during the refresh can
    // still ask for another.
    m_update.clear();
    if (m_modelDirty)
        rebuildModel();
    syncLiveTiles();
    evaluateScrollTarget();
    viewport()->update();
    GridViewAccessibility::follow(*this);
}

void GridView::rebuildModel()
{
    m_modelDirty = false;
    m_regrouped.reset();
    m_sections.clear();
    m_sectionStarts.clear();
    m_useSections = false;
    if (m_state.showScenes()) {
        m_sections = m_state.displaySections();
        if (!m_sections.isEmpty()) {
            // Reached only when there are scenes to show; with none, the grid falls back to the
            // flat list without headers.
            m_useSections = true;
            int first = 0;
            for (const DisplaySection& section : std::as_const(m_sections)) {
                // Running sum of the scene sizes: scenes of 3, 5 and 2 tiles start at 0, 3 and 8,
                // and `first` ends at 10, the total compared below.
                m_sectionStarts.push_back(first);
                first += int(section.items.size());
            }
            // The sections are the tiles regrouped; should they ever disagree, the sections win.
            if (first != m_state.displayItems().size()) {
                QList<DisplayItem> tiles;
                tiles.reserve(first);
                for (const DisplaySection& section : std::as_const(m_sections))
                    tiles.append(section.items);
                m_regrouped = std::move(tiles);
            }
        }
    }
    // Taken after the scenes are settled, because items() returns the regrouped list when there is
    // one.
    m_modelCount = int(items().size());
    // Must precede relayout(): tileCount() is 0 unless the content is the grid, so the layout
    // would otherwise be built from the previous content.
    updateContent();
    relayout();
}

void GridView::updateContent()
{
    // Tiles win over scanning: a scan that has already produced some shows the grid, not the
    // scanning panel.
    if (m_modelCount > 0)
        m_content = Content::grid;
    else if (m_state.isScanning())
        m_content = Content::scanning;
    else
        m_content = Content::empty;

    m_panels.show(m_content == Content::grid       ? GridStatePanels::Panel::none
                  : m_content == Content::scanning ? GridStatePanels::Panel::scanning
                                                   : GridStatePanels::Panel::empty,
                  !m_state.assets().isEmpty());
    verticalScrollBar()->setVisible(m_content == Content::grid);
}

void GridView::relayout()
{
    std::vector<int> sizes;
    if (m_useSections)
        for (const DisplaySection& section : std::as_const(m_sections))
            sizes.push_back(int(section.items.size()));
    const int count = tileCount();
    m_layout.build(viewport()->width(), count, sizes, headerHeight(), &GridCell::height);
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    // A viewport of no height still gets a page step of 1.
    bar->setPageStep(std::max(height, 1));
    // Rounded up so the last fraction of a point can be reached: content 2400.3 high in a viewport
    // of 800 gives a range of 0 to 1601. A shorter range can move the bar's value and so call
    // scrollContentsBy() from here, which is why the layout is built first.
    bar->setRange(0, std::max(0, int(std::ceil(m_layout.contentHeight())) - height));
}

const QList<DisplayItem>& GridView::items() const
{
    return m_regrouped ? *m_regrouped : m_state.displayItems();
}

int GridView::tileCount() const
{
    // The smaller count matters between a change of the state and the next refresh: with a layout
    // built for 100 tiles and a list now of 99, this gives 99 and tileAt() stays in range.
    return m_content == Content::grid ? std::min(m_modelCount, int(items().size())) : 0;
}

const DisplayItem& GridView::tileAt(int index) const
{
    return items().at(index);
}

// Tries the state's index by photo first, then searches the list. The index's answer is checked
// against the tile's identity, since a photo's position may hold a stack with another identity, or
// the regrouped list may be in a different order.
std::optional<int> GridView::indexOfTile(const QString& tileID) const
{
    if (!tileID.startsWith(QLatin1String("stack_"))) {
        const OrderIndex& index = m_state.displayIndexByAssetID();
        const auto found = index.constFind(tileID);
        if (found != index.cend() && found.value() >= 0 && found.value() < tileCount() &&
            tileAt(found.value()).id() == tileID)
            return found.value();
    }
    const QList<DisplayItem>& tiles = items();
    for (int i = 0, count = tileCount(); i < count; ++i)
        if (tiles.at(i).id() == tileID)
            return i;
    return std::nullopt;
}

GridCell GridView::cellFor(const DisplayItem& item)
{
    const Asset& asset = item.asset();
    GridCell cell;
    cell.asset = asset;
    cell.isSelected = m_state.selectedIDs().contains(asset.id);
    cell.isActive = m_state.navigation().isDisplayItemActive(item);
    // A measured score is compared with the current threshold, and a score equal to it is not
    // soft. Without a score the photo's stored flag decides.
    cell.isSoft = asset.focusScore ? *asset.focusScore < m_state.blurThreshold() : asset.blurry;
    cell.isKeeper = asset.pick == Pick::pick;
    cell.stackCount = item.count;
    cell.expandedCount = item.expandedCount;
    if (item.expandedGroupID) {
        // Copied so that the callback does not refer to `item`, which lives in a list that may
        // change before the callback runs.
        const QString group = *item.expandedGroupID;
        cell.onCollapse = [this, group] { m_state.bursts().toggleBurstExpansion(group); };
    }
    cell.derivativeEpoch = m_state.gridDerivativeEpoch().value(asset.id, 0);
    return cell;
}

double GridView::scrollY() const
{
    return verticalScrollBar()->value();
}

QRectF GridView::viewportRect(const QRectF& contentRect) const
{
    // Content at y 1000 with the bar at 900 lies at y 100 in the viewport.
    return contentRect.translated(0, -scrollY());
}

// The tile need not be on screen: for one scrolled away, the rectangle lies outside the viewport.
std::optional<QRectF> GridView::tileRectInViewport(const QString& tileID) const
{
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return std::nullopt;
    return viewportRect(m_layout.tileRect(*index));
}

QList<GridView::ReadingEntry> GridView::visibleReadingOrder() const
{
    QList<ReadingEntry> entries;
    if (m_content != Content::grid)
        return entries;
    const double top = scrollY();
    // `endRow` is exclusive.
    const auto [firstRow, endRow] = m_layout.rowsIn(top, top + viewport()->height());
    const int tiles = tileCount();
    for (int r = firstRow; r < endRow; ++r) {
        const GridViewLayout::Row& row = m_layout.rows()[size_t(r)];
        if (row.header) {
            if (row.section < m_sections.size())
                entries.append({m_sections[row.section].id, true});
            continue;
        }
        // Capped by the current tile count: a row of 4 tiles starting at 8 yields only 8 and 9
        // when 10 tiles are left.
        for (int i = row.firstTile, end = std::min(row.firstTile + row.tileCount, tiles); i < end; ++i)
            entries.append({tileAt(i).id(), false});
    }
    return entries;
}

QStringList GridView::visibleTileIDs() const
{
    QStringList ids;
    for (const ReadingEntry& entry : visibleReadingOrder())
        if (!entry.header)
            ids << entry.id;
    return ids;
}

std::optional<GridCell> GridView::cellOfTile(const QString& tileID)
{
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return std::nullopt;
    return cellFor(tileAt(*index));
}

void GridView::clickTile(const QString& tileID, Qt::KeyboardModifiers modifiers, int clickCount)
{
    if (const std::optional<int> index = indexOfTile(tileID))
        clickItem(tileAt(*index), modifiers, clickCount);
}

// ------------------------------------------------------------------------------- following the cursor

std::optional<QString> GridView::scrollTargetID()
{
    const std::optional<Asset> selected = m_state.selected();
    if (!selected)
        return std::nullopt;
    if (m_state.stackBursts() && !m_state.groups().isEmpty()) {
        // The active tile is the one at the cursor's display position.
        const QList<DisplayItem>& items = m_state.displayItems();
        const int index = m_state.displayIndexByAssetID().value(selected->id, -1);
        if (index >= 0 && index < items.size() && m_state.navigation().isDisplayItemActive(items[index]))
            return items[index].id();
        // Falls back to the photo's own identity. If no tile carries it, centreOn() finds no index
        // and leaves the scroll position alone.
        return selected->id;
    }
    return selected->id;
}

// Can name the same photo twice, when the cursor is on one of the two compared.
QStringList GridView::tilesUnderViewer()
{
    QStringList ids;
    if (const std::optional<QString> cursor = scrollTargetID())
        ids << *cursor;
    if (const auto& compare = m_state.compare())
        ids << compare->leftID << compare->rightID;
    return ids;
}

void GridView::evaluateScrollTarget()
{
    const std::optional<QString> target = scrollTargetID();
    const ViewMode view = m_state.view();
    const bool viewChanged = view != m_lastView;
    m_lastView = view;
    // The first evaluation only records the target; showEvent() makes the initial scroll.
    if (!m_evaluatedOnce) {
        m_evaluatedOnce = true;
        m_lastTarget = target;
        return;
    }
    // Does not return, so a target that also changed is still recorded below.
    if (viewChanged && view == ViewMode::grid && target) {
        // Back from the loupe: the cursor's tile comes back to the centre.
        scrollToTargetLater(*target);
        prefetchAroundCursor();
    }
    if (target != m_lastTarget) {
        // Recorded in every view, but followed only in the grid. A move made in another view is
        // therefore caught up by the view change above, not by this comparison.
        m_lastTarget = target;
        if (view == ViewMode::grid) {
            // Read before the next line, which marks the input as followed and would make the
            // answer false.
            const bool suppressed = scrollFollowSuppressed();
            m_followedSelectionInput = m_state.navigation().selectionInput().sequence;
            m_clickAwaitingTarget = false;
            if (!suppressed && target)
                scrollToTargetLater(*target);
            prefetchAroundCursor();
        }
        return;
    }
    // The click changed nothing the grid follows (or its change is not coming): the suppression
    // it set must not swallow a later, unrelated move.
    if (m_clickAwaitingTarget && !m_state.order().computeInFlight() && !m_state.order().hasPendingDelayed()) {
        m_clickAwaitingTarget = false;
        m_followedSelectionInput = m_state.navigation().selectionInput().sequence;
    }
}

// With input 7 followed, a grid click numbered 8 suppresses scrolling until 8 is recorded as
// followed. Input from any other origin never suppresses it.
bool GridView::scrollFollowSuppressed() const
{
    const SelectionInput& input = m_state.navigation().selectionInput();
    return input.origin == SelectionOrigin::gridClick && input.sequence != m_followedSelectionInput;
}

// Queued, so it runs from the event loop after the current refresh or show event. The identity is
// passed rather than an index, which could be out of date by then, and the call is dropped if the
// grid is destroyed first.
void GridView::scrollToTargetLater(const QString& tileID)
{
    QMetaObject::invokeMethod(
        this, [this, tileID] { centreOn(tileID); }, Qt::QueuedConnection);
}

void GridView::centreOn(const QString& tileID)
{
    // Without this the tile could be looked up in the new list but placed by the old layout.
    if (m_update.isPending() || m_modelDirty)
        refresh();
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return;
    const QRectF rect = m_layout.tileRect(*index);
    // A tile centred at 1500 in a viewport of 800 gives 1100; one centred at 150 gives -250, which
    // is clamped to 0.
    const int value = int(std::lround(rect.center().y() - viewport()->height() / 2.0));
    verticalScrollBar()->setValue(std::clamp(value, 0, verticalScrollBar()->maximum()));
}

void GridView::prefetchAroundCursor()
{
    const QList<Asset> assets = m_state.gridPrefetchAssets(prefetchAhead, prefetchBehind);
    if (!assets.isEmpty())
        m_thumbnails.prefetch(assets, GridCell::thumbnailMaxPixel);
}

void GridView::updateGridColumns(double width)
{
    // A width that yields no column count leaves the published one unchanged.
    const std::optional<int> columns = GridViewLayout::columnCount(width);
    if (columns && *columns != m_state.gridColumnCount())
        m_state.setGridColumnCount(*columns);
}

QString GridView::sceneHeaderTitle(const DisplaySection& section)
{
    if (!section.start)
        return L10n::tr(QStringLiteral("Undated"), "Scene header");
    const QLocale locale;
    // Scene times are seconds since the epoch, rounded to whole milliseconds: 12.3456 becomes
    // 12346.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*section.start * 1000)));
    // A scene without an end takes its start, so the title shows a single time.
    const QDateTime end =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(section.end.value_or(*section.start) * 1000)));
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    const QString dateTimeFormat = DateStyle::abbreviatedDateFormat(locale) + u' ' + timeFormat;
    QString title = locale.toString(start, dateTimeFormat);
    if (end != start) {
        title += QStringLiteral(" \u2013 ");
        // An end on the same day adds only its time; a later day repeats the date as well.
        title += end.date() == start.date() ? locale.toString(end, timeFormat)
                                            : locale.toString(end, dateTimeFormat);
    }
    return title;
}

QString GridView::headerCountText(int section) const
{
    return L10n::trf(QStringLiteral("%lld photos"), {qint64(m_sections[section].items.size())},
                     "Scene header count");
}

std::optional<int> GridView::sectionOfScene(const QString& sceneID) const
{
    // Only scenes laid out with a header row of their own are shown.
    for (int section = 0, shown = std::min(int(m_sections.size()), m_layout.sectionCount()); section < shown;
         ++section)
        if (m_sections[section].id == sceneID)
            return section;
    return std::nullopt;
}

std::optional<QString> GridView::sceneHeaderText(const QString& sceneID) const
{
    const std::optional<int> section = sectionOfScene(sceneID);
    if (!section)
        return std::nullopt;
    return sceneHeaderTitle(m_sections[*section]) + QStringLiteral(", ") + headerCountText(*section);
}

std::optional<QRectF> GridView::sceneHeaderRectInViewport(const QString& sceneID) const
{
    const std::optional<int> section = sectionOfScene(sceneID);
    if (!section)
        return std::nullopt;
    return viewportRect(m_layout.headerRect(*section));
}

// ------------------------------------------------------------------------------- events

void GridView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_panels.setGeometry(rect());
    updateGridColumns(viewport()->width());
    // Lays out at once for the new width without rebuilding the model; if that is dirty,
    // tileCount() keeps the indexes within the list until the next refresh.
    relayout();
    syncLiveTiles();
}

// The deltas are not needed: positions are derived from the bar's value, so the whole viewport is
// repainted instead of shifted.
void GridView::scrollContentsBy(int, int)
{
    syncLiveTiles();
    viewport()->update();
}

void GridView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    refresh();
    if (!m_didInitialScroll)
        if (const std::optional<QString> target = scrollTargetID()) {
            // Set only when there is a target, so a grid shown without a cursor tries again the
            // next time it is shown.
            m_didInitialScroll = true;
            scrollToTargetLater(*target);
        }
}

void GridView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising, and keeps the scroll
    // position. A hide by the program resets the flag, so the next show centres the cursor's tile
    // again.
    if (!event->spontaneous()) {
        m_didInitialScroll = false;
        syncLiveTiles(); // nothing is on screen now
    }
}

} // namespace tarvo
