#include "Views/GridView.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/GridInputRecorder.h"
#include "State/ThumbnailCache.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/GridViewAccessibility.h"
#include "Views/PhotoActionsMenu.h"
#include "Views/SlimScrollIndicator.h"
#include "Views/ViewerGlyphs.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>

namespace tarvo {

namespace {

QFont headerFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

const QFont& titleFont()
{
    static const QFont font = headerFont(13, QFont::DemiBold);
    return font;
}

const QFont& countFont()
{
    static const QFont font = headerFont(11, QFont::Medium);
    return font;
}

double headerHeight()
{
    // 10 points above the title line, 2 below it.
    return 10 + std::ceil(QFontMetricsF(titleFont()).height()) + 2;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The platform's circular indeterminate progress indicator, at 1.2 times its regular size.
class ScanningIndicator final : public QWidget {
public:
    explicit ScanningIndicator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(38, 38);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        for (int i = 0; i < 12; ++i) {
            const double angle = 2 * std::numbers::pi * i / 12 - std::numbers::pi / 2;
            const QPointF direction(std::cos(angle), std::sin(angle));
            const int age = (m_phase - i + 12) % 12;
            painter.setPen(
                QPen(QColor::fromRgbF(1, 1, 1, float(0.8 - 0.06 * age)), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(centre + direction * 9, centre + direction * 17);
        }
    }

private:
    QTimer m_timer;
    int m_phase = 0;
};

// The abbreviated date of the locale: its long date without the weekday and with short month names.
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

GridView::GridView(AppState& state, QWidget* parent) : GridView(state, Services{}, parent) {}

GridView::GridView(AppState& state, Services services, QWidget* parent)
    : QAbstractScrollArea(parent), m_state(state),
      m_thumbnails(services.thumbnails ? *services.thumbnails : ThumbnailCache::shared()),
      m_update(this, [this] { refresh(); })
{
    GridViewAccessibility::install();
    m_fitPool.setObjectName(QStringLiteral("grid-fit"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    useSlimScrollIndicator(verticalScrollBar(), 10, QStringLiteral("2px"));

    // The scanning state: a spinner and its line, centred.
    m_scanningState = new QWidget(this);
    {
        auto* column = new QVBoxLayout(m_scanningState);
        column->setSpacing(12);
        column->addStretch();
        column->addWidget(new ScanningIndicator(m_scanningState), 0, Qt::AlignHCenter);
        m_scanningText = new QLabel(L10n::tr(QStringLiteral("Scanning folder…"), "Grid empty while scan"));
        m_scanningText->setTextFormat(Qt::PlainText);
        setTextColor(m_scanningText, QColor::fromRgbF(1, 1, 1, 0.6f));
        column->addWidget(m_scanningText, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    // The empty state: why nothing is shown, and a way out when a filter hides everything.
    m_emptyState = new QWidget(this);
    {
        auto* column = new QVBoxLayout(m_emptyState);
        column->setSpacing(8);
        column->addStretch();
        auto* symbol = new QLabel;
        symbol->setPixmap(
            ViewerGlyphs::icon(ViewerGlyph::photoStack, QColor::fromRgbF(1, 1, 1, 0.3f), {44, 44})
                .pixmap(QSize(44, 44)));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        m_emptyText = new QLabel;
        m_emptyText->setTextFormat(Qt::PlainText);
        setTextColor(m_emptyText, QColor::fromRgbF(1, 1, 1, 0.5f));
        column->addWidget(m_emptyText, 0, Qt::AlignHCenter);
        m_clearFilter = new QPushButton(L10n::tr(QStringLiteral("Clear filter"), "Grid empty filtered"));
        m_clearFilter->setFlat(true);
        m_clearFilter->setFocusPolicy(Qt::NoFocus);
        m_clearFilter->setCursor(Qt::PointingHandCursor);
        m_clearFilter->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                .arg(Theme::accent().name()));
        connect(m_clearFilter, &QPushButton::clicked, this, [this] { m_state.clearFilters(); });
        column->addWidget(m_clearFilter, 0, Qt::AlignHCenter);
        column->addStretch();
    }

    m_spinnerTimer.setInterval(80);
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

GridView::~GridView()
{
    for (LiveTile& tile : m_live)
        tile.stop.request_stop();
}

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
    connect(&m_state, &AppState::isScanningChanged, this, modelChanged);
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
    m_update.clear();
    if (m_modelDirty)
        rebuildModel();
    syncLiveTiles();
    evaluateScrollTarget();
    viewport()->update();
}

void GridView::rebuildModel()
{
    m_modelDirty = false;
    m_items = m_state.displayItems();
    m_sections.clear();
    m_sectionStarts.clear();
    m_useSections = false;
    if (m_state.showScenes()) {
        m_sections = m_state.displaySections();
        if (!m_sections.isEmpty()) {
            m_useSections = true;
            int first = 0;
            for (const DisplaySection& section : std::as_const(m_sections)) {
                m_sectionStarts.push_back(first);
                first += int(section.items.size());
            }
            // The sections are the tiles regrouped; should they ever disagree, the sections win.
            if (first != m_items.size()) {
                m_items.clear();
                m_items.reserve(first);
                for (const DisplaySection& section : std::as_const(m_sections))
                    m_items.append(section.items);
            }
        }
    }
    updateContent();
    relayout();
}

void GridView::updateContent()
{
    if (!m_items.isEmpty())
        m_content = Content::grid;
    else if (m_state.isScanning())
        m_content = Content::scanning;
    else
        m_content = Content::empty;

    m_scanningState->setVisible(m_content == Content::scanning);
    m_emptyState->setVisible(m_content == Content::empty);
    if (m_content == Content::empty) {
        const bool noPhotos = m_state.assets().isEmpty();
        m_emptyText->setText(
            noPhotos ? L10n::tr(QStringLiteral("No RAW files found"), "Grid empty")
                     : L10n::tr(QStringLiteral("No photos match the filter"), "Grid empty filtered"));
        m_clearFilter->setVisible(!noPhotos);
    }
    verticalScrollBar()->setVisible(m_content == Content::grid);
}

void GridView::relayout()
{
    std::vector<int> sizes;
    if (m_useSections)
        for (const DisplaySection& section : std::as_const(m_sections))
            sizes.push_back(int(section.items.size()));
    const int count = m_content == Content::grid ? int(m_items.size()) : 0;
    m_layout.build(viewport()->width(), count, sizes, headerHeight(), &GridCell::height);
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setPageStep(std::max(height, 1));
    bar->setRange(0, std::max(0, int(std::ceil(m_layout.contentHeight())) - height));
}

int GridView::tileCount() const
{
    return m_content == Content::grid ? int(m_items.size()) : 0;
}

const DisplayItem& GridView::tileAt(int index) const
{
    return m_items.at(index);
}

std::optional<int> GridView::indexOfTile(const QString& tileID) const
{
    if (!tileID.startsWith(QLatin1String("stack_"))) {
        const QHash<QString, int>& index = m_state.displayIndexByAssetID();
        const auto found = index.constFind(tileID);
        if (found != index.cend() && found.value() >= 0 && found.value() < tileCount() &&
            m_items.at(found.value()).id() == tileID)
            return found.value();
    }
    for (int i = 0; i < tileCount(); ++i)
        if (m_items.at(i).id() == tileID)
            return i;
    return std::nullopt;
}

GridCell GridView::cellFor(const DisplayItem& item)
{
    GridCell cell;
    cell.asset = item.asset;
    cell.isSelected = m_state.selectedIDs().contains(item.asset.id);
    cell.isActive = m_state.isDisplayItemActive(item);
    cell.isSoft =
        item.asset.focusScore ? *item.asset.focusScore < m_state.blurThreshold() : item.asset.blurry;
    cell.isKeeper = item.asset.pick == Pick::pick;
    cell.stackCount = item.count;
    cell.expandedCount = item.expandedCount;
    if (item.expandedGroupID) {
        const QString group = *item.expandedGroupID;
        cell.onCollapse = [this, group] { m_state.toggleBurstExpansion(group); };
    }
    cell.derivativeEpoch = m_state.gridDerivativeEpoch().value(item.asset.id, 0);
    return cell;
}

double GridView::scrollY() const
{
    return verticalScrollBar()->value();
}

QRectF GridView::viewportRect(const QRectF& contentRect) const
{
    return contentRect.translated(0, -scrollY());
}

std::optional<QRectF> GridView::tileRectInViewport(const QString& tileID) const
{
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return std::nullopt;
    return viewportRect(m_layout.tileRect(*index));
}

QStringList GridView::visibleTileIDs() const
{
    QStringList ids;
    if (m_content != Content::grid)
        return ids;
    const double top = scrollY();
    const auto [first, end] = m_layout.tilesIn(top, top + viewport()->height());
    for (int i = first; i < end; ++i)
        ids << m_items.at(i).id();
    return ids;
}

std::optional<GridCell> GridView::cellOfTile(const QString& tileID)
{
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return std::nullopt;
    return cellFor(m_items.at(*index));
}

void GridView::clickTile(const QString& tileID, Qt::KeyboardModifiers modifiers, int clickCount)
{
    if (const std::optional<int> index = indexOfTile(tileID))
        clickItem(m_items.at(*index), modifiers, clickCount);
}

QStringList GridView::liveTileIDs() const
{
    return m_live.keys();
}

const QImage* GridView::tileThumbnail(const QString& tileID) const
{
    const auto found = m_live.constFind(tileID);
    if (found == m_live.cend() || !found->thumb)
        return nullptr;
    return &*found->thumb;
}

// ------------------------------------------------------------------------------- live tiles

void GridView::syncLiveTiles()
{
    QSet<QString> onScreen;
    if (m_content == Content::grid && isVisible()) {
        const double top = scrollY();
        const auto [first, end] = m_layout.tilesIn(top, top + viewport()->height());
        for (int i = first; i < end; ++i) {
            const DisplayItem& item = m_items.at(i);
            const QString id = item.id();
            onScreen.insert(id);
            const GridTileLoadID key{item.asset.fileRevision(),
                                     m_state.gridDerivativeEpoch().value(item.asset.id, 0)};
            auto it = m_live.find(id);
            if (it == m_live.end()) {
                it = m_live.insert(id, LiveTile{});
                it->assetID = item.asset.id;
                it->key = key;
                Q_EMIT tileShown(item.asset.id);
                startLoad(id, *it, item.asset);
            } else if (it->key != key) {
                // A new revision or a rewritten derivative: load again, keeping the old picture
                // on screen until the new one arrives.
                it->stop.request_stop();
                if (it->assetID != item.asset.id) {
                    Q_EMIT tileHidden(it->assetID);
                    Q_EMIT tileShown(item.asset.id);
                }
                it->assetID = item.asset.id;
                it->key = key;
                startLoad(id, *it, item.asset);
            }
            if (GridInputRecorder::isArmed())
                reportCell(id, *it, m_state.isDisplayItemActive(item));
        }
    }
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (onScreen.contains(it.key())) {
            ++it;
            continue;
        }
        // Off screen: the load is withdrawn and whatever it still delivers is dropped.
        it->stop.request_stop();
        rememberFitted(it.key(), *it);
        const QString assetID = it->assetID;
        it = m_live.erase(it);
        Q_EMIT tileHidden(assetID);
    }
    updateSpinner();
}

void GridView::startLoad(const QString& tileID, LiveTile& tile, const Asset& asset)
{
    tile.stop = std::stop_source();
    tile.loadToken = ++m_nextToken;
    tile.loading = true;
    const std::uint64_t token = tile.loadToken;
    QFuture<ThumbnailCache::Result> future =
        m_thumbnails.thumbnail(asset, GridCell::thumbnailMaxPixel, tile.stop.get_token());
    if (future.isFinished()) {
        // A cached thumbnail: shown in this very pass, without a placeholder in between.
        deliverThumbnail(tileID, token, future.result());
        return;
    }
    future.then(this, [this, tileID, token](ThumbnailCache::Result image) {
        deliverThumbnail(tileID, token, std::move(image));
    });
}

void GridView::deliverThumbnail(const QString& tileID, std::uint64_t token, std::optional<QImage> image)
{
    const auto it = m_live.find(tileID);
    if (it == m_live.end() || it->loadToken != token)
        return; // the tile left the screen, or a newer load replaced this one
    it->loading = false;
    if (!image || image->isNull())
        return; // keeps what it shows: the last picture, or the placeholder
    it->thumb = std::move(*image);
    it->scaled = QImage();
    it->rendered = QImage();
    restoreFitted(tileID, *it);
    if (GridInputRecorder::isArmed())
        if (const std::optional<int> index = indexOfTile(tileID))
            reportCell(tileID, *it, m_state.isDisplayItemActive(m_items.at(*index)));
    if (const std::optional<QRectF> rect = tileRectInViewport(tileID))
        viewport()->update(rect->adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).toAlignedRect());
    updateSpinner();
}

void GridView::rememberFitted(const QString& tileID, const LiveTile& tile)
{
    if (tile.scaled.isNull() || !tile.thumb || tile.scaledFrom != tile.thumb->cacheKey())
        return;
    auto kept = std::make_unique<FittedPicture>();
    kept->thumbKey = tile.scaledFrom;
    kept->frame = tile.scaledFor;
    kept->picture = tile.scaled;
    if (!tile.rendered.isNull()) {
        kept->rendered = tile.rendered;
        kept->renderedCell = tile.renderedCell;
        kept->renderedSize = tile.renderedSize;
        kept->renderedNoColor = tile.renderedNoColor;
    }
    const qsizetype bytes = kept->picture.sizeInBytes() + kept->rendered.sizeInBytes();
    m_fitted.insert(tileID, kept.release(), bytes);
}

void GridView::restoreFitted(const QString& tileID, LiveTile& tile)
{
    // Taken out either way: a picture made from another thumbnail is stale for good.
    const std::unique_ptr<FittedPicture> kept(m_fitted.take(tileID));
    if (!kept || !tile.thumb || kept->thumbKey != tile.thumb->cacheKey())
        return;
    tile.scaled = kept->picture;
    tile.scaledFor = kept->frame;
    tile.scaledFrom = kept->thumbKey;
    // Drawn from this very picture; painting compares its cell before copying it.
    tile.rendered = kept->rendered;
    tile.renderedCell = kept->renderedCell;
    tile.renderedSize = kept->renderedSize;
    tile.renderedNoColor = kept->renderedNoColor;
}

void GridView::reportCell(const QString& /*tileID*/, LiveTile& tile, bool isActive)
{
    const bool hasImage = tile.thumb.has_value();
    if (tile.reported && tile.reportedActive == isActive && tile.reportedHasImage == hasImage)
        return;
    tile.reported = true;
    tile.reportedActive = isActive;
    tile.reportedHasImage = hasImage;
    GridInputRecorder::note(GridInputRecorder::Cell{tile.assetID, isActive, hasImage});
}

void GridView::updateSpinner()
{
    bool waiting = false;
    for (const LiveTile& tile : std::as_const(m_live))
        if (!tile.thumb) {
            waiting = true;
            break;
        }
    if (waiting && !m_spinnerTimer.isActive())
        m_spinnerTimer.start();
    else if (!waiting)
        m_spinnerTimer.stop();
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
        if (index >= 0 && index < items.size() && m_state.isDisplayItemActive(items[index]))
            return items[index].id();
        return selected->id;
    }
    return selected->id;
}

void GridView::evaluateScrollTarget()
{
    const std::optional<QString> target = scrollTargetID();
    const ViewMode view = m_state.view();
    const bool viewChanged = view != m_lastView;
    m_lastView = view;
    if (!m_evaluatedOnce) {
        m_evaluatedOnce = true;
        m_lastTarget = target;
        return;
    }
    if (viewChanged && view == ViewMode::grid && target) {
        // Back from the loupe: the cursor's tile comes back to the centre.
        scrollToTargetLater(*target);
        prefetchAroundCursor();
    }
    if (target != m_lastTarget) {
        m_lastTarget = target;
        if (view == ViewMode::grid) {
            const bool suppressed = m_state.suppressGridScrollFollow;
            m_state.suppressGridScrollFollow = false;
            m_clickAwaitingTarget = false;
            if (!suppressed && target)
                scrollToTargetLater(*target);
            prefetchAroundCursor();
        }
        return;
    }
    // The click changed nothing the grid follows (or its change is not coming): the suppression
    // it set must not swallow a later, unrelated move.
    if (m_clickAwaitingTarget && !m_state.orderComputeInFlight() && !m_state.hasPendingOrderRecompute()) {
        m_clickAwaitingTarget = false;
        m_state.suppressGridScrollFollow = false;
    }
}

void GridView::scrollToTargetLater(const QString& tileID)
{
    QMetaObject::invokeMethod(
        this, [this, tileID] { centreOn(tileID); }, Qt::QueuedConnection);
}

void GridView::centreOn(const QString& tileID)
{
    if (m_update.isPending() || m_modelDirty)
        refresh();
    const std::optional<int> index = indexOfTile(tileID);
    if (!index)
        return;
    const QRectF rect = m_layout.tileRect(*index);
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
    const std::optional<int> columns = GridViewLayout::columnCount(width);
    if (columns && *columns != m_state.gridColumnCount())
        m_state.setGridColumnCount(*columns);
}

QString GridView::sceneHeaderTitle(const DisplaySection& section)
{
    if (!section.start)
        return L10n::tr(QStringLiteral("Undated"), "Scene header");
    const QLocale locale;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*section.start * 1000)));
    const QDateTime end =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(section.end.value_or(*section.start) * 1000)));
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    const QString dateTimeFormat = abbreviatedDateFormat(locale) + u' ' + timeFormat;
    QString title = locale.toString(start, dateTimeFormat);
    if (end != start) {
        title += QStringLiteral(" \u2013 ");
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

// ------------------------------------------------------------------------------- events

// Pictures being fitted on the fitting threads while the tiles are drawn, in the order they are
// drawn: the GUI thread fits a picture itself when it comes to a tile no fitting thread has taken
// yet, and otherwise waits only for that tile's own picture.
struct GridView::FitBatch {
    struct Job {
        LiveTile* tile; // the GUI thread's only; none once its picture is delivered
        QImage thumb;   // what a fitting thread reads: a copy, so it never touches a tile
        QSizeF frame;
        QImage picture;
        enum State : int { waiting, taken, done };
        std::atomic<int> state = waiting;

        bool take()
        {
            int expected = waiting;
            return state.compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
        }
        void fit(qreal dpr)
        {
            picture = GridCell::fittedPicture(thumb, frame, dpr);
            state.store(done, std::memory_order_release);
            state.notify_all();
        }
    };
    // Shared with the fitting threads, which may start after the paint that made it has ended.
    struct Shared {
        std::vector<std::unique_ptr<Job>> jobs;
        std::atomic<std::size_t> next = 0;
        qreal dpr = 1;

        void work()
        {
            for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
                if (jobs[i]->take())
                    jobs[i]->fit(dpr);
        }
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    QHash<const LiveTile*, Job*> byTile;

    // Hands the tile the picture fitted for it; false when the tile has no picture coming.
    bool deliver(LiveTile& tile)
    {
        Job* job = byTile.value(&tile);
        if (!job || !job->tile)
            return false;
        if (job->take())
            job->fit(shared->dpr);
        for (int seen = job->state.load(std::memory_order_acquire); seen != Job::done;
             seen = job->state.load(std::memory_order_acquire))
            job->state.wait(seen, std::memory_order_acquire);
        tile.scaled = std::move(job->picture);
        tile.scaledFor = job->frame;
        tile.scaledFrom = job->thumb.cacheKey();
        job->tile = nullptr;
        return true;
    }
    // Every picture not handed over while drawing (tiles whose drawing was still current keep
    // theirs for the next time they are drawn).
    void deliverAll()
    {
        for (const std::unique_ptr<Job>& job : shared->jobs)
            if (job->tile)
                deliver(*job->tile);
    }
};

void GridView::paintEvent(QPaintEvent* event)
{
    if (m_content != Content::grid)
        return;
    QPainter painter(viewport());
    const double top = scrollY();
    const QRectF dirty = event->rect();
    const auto [firstRow, endRow] = m_layout.rowsIn(top + dirty.top(), top + dirty.bottom() + 1);
    const bool noColor = ChromeAccessibility::shared().differentiateWithoutColor();
    const qreal dpr = viewport()->devicePixelRatioF();
    FitBatch fits;
    startFits(fits, firstRow, endRow, dirty, dpr);
    for (int r = firstRow; r < endRow; ++r) {
        const GridViewLayout::Row& row = m_layout.rows()[size_t(r)];
        if (row.header) {
            const QRectF rect = viewportRect(m_layout.headerRect(row.section));
            const QRectF line = rect.adjusted(0, 10, 0, -2);
            const QString count = headerCountText(row.section);
            painter.setFont(countFont());
            const double countWidth = QFontMetricsF(countFont()).horizontalAdvance(count);
            const double ascent = QFontMetricsF(titleFont()).ascent();
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.45f));
            painter.drawText(QPointF(line.right() - countWidth, line.top() + ascent), count);
            painter.setFont(titleFont());
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.78f));
            const QString title = QFontMetricsF(titleFont())
                                      .elidedText(sceneHeaderTitle(m_sections[row.section]), Qt::ElideRight,
                                                  std::max(line.width() - countWidth - 8, 0.0));
            painter.drawText(QPointF(line.left(), line.top() + ascent), title);
            continue;
        }
        for (int i = row.firstTile; i < row.firstTile + row.tileCount; ++i) {
            const QRectF rect = viewportRect(m_layout.tileRect(i));
            if (!rect.adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).intersects(dirty))
                continue;
            const DisplayItem& item = m_items.at(i);
            const GridCell cell = cellFor(item);
            const auto live = m_live.find(item.id());
            if (live == m_live.end() || !live->thumb) {
                cell.paint(painter, rect, nullptr, noColor, m_spinnerPhase); // the placeholder turns
                continue;
            }
            // A tile with its picture is drawn once into an image of its own and copied from
            // then on, until the cell changes: an unchanged cell needs no redraw.
            LiveTile& tile = *live;
            const QSizeF size = rect.size();
            if (tile.rendered.isNull() || tile.renderedCell != cell || tile.renderedSize != size ||
                tile.rendered.devicePixelRatio() != dpr || tile.renderedNoColor != noColor) {
                const QSizeF frame(size.width(), size.width() / GridCell::aspectRatio);
                if (needsFit(tile, frame, dpr) && !fits.deliver(tile)) {
                    tile.scaled = GridCell::fittedPicture(*tile.thumb, frame, dpr);
                    tile.scaledFor = frame;
                    tile.scaledFrom = tile.thumb->cacheKey();
                }
                tile.rendered =
                    renderTile(cell, size, tile.scaled.isNull() ? nullptr : &tile.scaled, noColor, dpr);
                tile.renderedCell = cell;
                tile.renderedSize = size;
                tile.renderedNoColor = noColor;
            }
            painter.drawImage(QRectF(rect.topLeft() - QPointF(tileMargin, tileMargin),
                                     size + QSizeF(2 * tileMargin, 2 * tileMargin)),
                              tile.rendered);
        }
    }
    fits.deliverAll();
}

bool GridView::needsFit(const LiveTile& tile, QSizeF frame, qreal dpr)
{
    return tile.thumb && (tile.scaled.isNull() || tile.scaledFor != frame ||
                          tile.scaledFrom != tile.thumb->cacheKey() || tile.scaled.devicePixelRatio() != dpr);
}

void GridView::startFits(FitBatch& batch, int firstRow, int endRow, const QRectF& dirty, qreal dpr)
{
    // A screen the grid has not shown before brings dozens of thumbnails to fit at once.
    batch.shared->dpr = dpr;
    for (int r = firstRow; r < endRow; ++r) {
        const GridViewLayout::Row& row = m_layout.rows()[size_t(r)];
        if (row.header)
            continue;
        for (int i = row.firstTile; i < row.firstTile + row.tileCount; ++i) {
            const QRectF rect = viewportRect(m_layout.tileRect(i));
            if (!rect.adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin).intersects(dirty))
                continue;
            const auto live = m_live.find(m_items.at(i).id());
            if (live == m_live.end())
                continue;
            const QSizeF frame(rect.width(), rect.width() / GridCell::aspectRatio);
            if (!needsFit(*live, frame, dpr))
                continue;
            auto job = std::make_unique<FitBatch::Job>();
            job->tile = &*live;
            job->thumb = *live->thumb;
            job->frame = frame;
            batch.byTile.insert(job->tile, job.get());
            batch.shared->jobs.push_back(std::move(job));
        }
    }
    // The GUI thread takes its share as it draws; one picture is not worth a hand-over. The
    // tiles in m_live stay where they are until the batch is delivered: nothing adds or removes
    // a tile while the grid paints.
    const int helpers = std::min(int(batch.shared->jobs.size()) - 1, m_fitPool.maxThreadCount());
    for (int i = 0; i < helpers; ++i)
        m_fitPool.start([shared = batch.shared] { shared->work(); });
}

QImage GridView::renderTile(const GridCell& cell, QSizeF size, const QImage* picture, bool noColor, qreal dpr)
{
    // Room around the tile for the ring, centred on the frame's outline, and its shadow.
    const QSizeF outer = size + QSizeF(2 * tileMargin, 2 * tileMargin);
    QImage image((outer * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    cell.paint(painter, QRectF(QPointF(tileMargin, tileMargin), size), picture, noColor, 0, true);
    return image;
}

void GridView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_scanningState->setGeometry(rect());
    m_emptyState->setGeometry(rect());
    updateGridColumns(viewport()->width());
    relayout();
    syncLiveTiles();
}

void GridView::scrollContentsBy(int, int)
{
    syncLiveTiles();
    viewport()->update();
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    handleClick(event, 1);
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: a click with a click count of 2.
    handleClick(event, 2);
}

void GridView::mouseReleaseEvent(QMouseEvent* event)
{
    // The press did the work; the release belongs to it.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void GridView::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_content != Content::grid) {
        event->ignore();
        return;
    }
    if (m_update.isPending())
        refresh();
    const std::optional<int> index = m_layout.tileAt(QPointF(event->pos()) + QPointF(0, scrollY()));
    if (!index) {
        event->ignore();
        return;
    }
    const QString id = m_items.at(*index).asset.id;
    PhotoActionsMenu::contextMenu([id] { return std::optional<QString>(id); }, m_state, this)
        ->popup(event->globalPos());
}

void GridView::handleClick(QMouseEvent* event, int clickCount)
{
    if (event->button() != Qt::LeftButton || m_content != Content::grid) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_update.isPending())
        refresh();
    const QPointF point = event->position() + QPointF(0, scrollY());
    const std::optional<int> index = m_layout.tileAt(point);
    if (!index)
        return;
    const DisplayItem item = m_items.at(*index);
    const GridCell cell = cellFor(item);
    if (cell.showsCollapseBadge() && cell.layout(m_layout.tileRect(*index)).collapseBadge.contains(point)) {
        cell.onCollapse(); // the badge's own action, nothing else
        return;
    }

    clickItem(item, event->modifiers(), clickCount);
}

void GridView::clickItem(const DisplayItem& item, Qt::KeyboardModifiers modifiers, int clickCount)
{
    const QString id = item.asset.id;
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const std::optional<Asset> selected = m_state.selected();
    if (!selected || selected->id != id || item.isStack()) {
        m_state.suppressGridScrollFollow = true;
        m_clickAwaitingTarget = true;
    }
    const QString click = QStringLiteral("click");
    if (command) {
        m_state.toggleSelection(id); // records the grid input itself
    } else if (shift) {
        m_state.extendSelectionToID(id); // records the grid input itself
    } else if (item.stackGroupID) {
        m_state.toggleBurstExpansion(*item.stackGroupID);
    } else if (clickCount >= 2) {
        m_state.noteGridInput(id, click);
        m_state.select(id);
        m_state.setView(ViewMode::loupe);
    } else {
        m_state.noteGridInput(id, click);
        m_state.select(id);
    }
    scheduleRefresh();
}

bool GridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_content == Content::grid) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF point = QPointF(help->pos()) + QPointF(0, scrollY());
        if (const std::optional<int> index = m_layout.tileAt(point))
            if (const std::optional<QString> tip =
                    cellFor(m_items.at(*index)).toolTip(m_layout.tileRect(*index), point)) {
                QToolTip::showText(help->globalPos(), *tip, viewport());
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void GridView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    refresh();
    if (!m_didInitialScroll)
        if (const std::optional<QString> target = scrollTargetID()) {
            m_didInitialScroll = true;
            scrollToTargetLater(*target);
        }
}

void GridView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    if (!event->spontaneous()) {
        m_didInitialScroll = false;
        syncLiveTiles(); // nothing is on screen now
    }
}

} // namespace tarvo
