#pragma once
// The contact sheet of the open shoot: a vertically scrolling grid of tiles in the visible order,
// with bursts folded into stacks and, when scenes are shown, a header row before each scene.
//
// The grid is virtual: it lays the tiles out arithmetically (GridViewLayout) and paints only the
// ones in view; a tile exists (holds its thumbnail and its load) only while it is on screen, so a
// shoot of tens of thousands of photos scrolls like a small one. Thumbnails come asynchronously
// from the thumbnail cache, which decodes off the GUI thread; a result for a tile that has left
// the screen, or whose key changed meanwhile, is dropped.
//
// The grid owns no data: it reads AppState and changes it only through its operations. It holds
// the keyboard focus while it is in front (the window gives it; it handles no keys itself): the
// keyboard moves the selection and the grid follows it.

#include "Concurrency/Generation.h"
#include "Model/ViewMode.h"
#include "State/DisplaySection.h"
#include "Views/GridCell.h"
#include "Views/GridLiveTile.h"
#include "Views/GridStatePanels.h"
#include "Views/GridViewLayout.h"
#include "Views/NextTurnUpdate.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QPainter;
class QPushButton;

namespace tarvo {

class AppState;
class GridFitBatch;
class ThumbnailCache;

class GridView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double minTile = GridViewLayout::minTile;
    static constexpr double spacing = GridViewLayout::spacing;
    static constexpr int prefetchAhead = 24;
    static constexpr int prefetchBehind = 6;

    // What the grid shows.
    enum class Content { grid, scanning, empty };

    struct Services {
        ThumbnailCache* thumbnails = nullptr; // the shared cache when absent
    };

    explicit GridView(AppState& state, QWidget* parent = nullptr);
    GridView(AppState& state, Services services, QWidget* parent = nullptr);
    ~GridView() override;

    // Publishes the column count for a grid of this width when it differs from the published one.
    void updateGridColumns(double width);
    // "Undated", or the scene's start and, when it differs, its end.
    static QString sceneHeaderTitle(const DisplaySection& section);

    // The identity of the tile that holds the cursor, which the grid keeps in view.
    std::optional<QString> scrollTargetID();
    // The tiles of the photos a viewer over the grid decides on: the cursor's and, during a
    // comparison, the two compared photos'.
    QStringList tilesUnderViewer();

    Content content() const { return m_content; }
    const GridViewLayout& gridLayout() const { return m_layout; }

    // For tests and benchmarks: the tile rectangle in viewport coordinates, the tiles that exist
    // (the visible ones) and a tile's thumbnail.
    std::optional<QRectF> tileRectInViewport(const QString& tileID) const;
    // A scene header's two texts and where each is drawn, in viewport coordinates.
    struct HeaderTexts {
        QString title;
        QRectF titleRect;
        QString count;
        QRectF countRect;
    };
    HeaderTexts headerTexts(int section) const;
    QStringList liveTileIDs() const;
    // A grid click whose change the grid has not followed yet keeps the next target from scrolling.
    bool scrollFollowSuppressed() const;
    const QImage* tileThumbnail(const QString& tileID) const;
    // Where the tile's current thumbnail load stands; nothing for a tile not on screen.
    std::optional<ImageLoad> tileLoad(const QString& tileID) const;
    QPushButton* clearFilterButton() const { return m_panels.clearFilter(); }
    QLabel* emptyMessage() const { return m_panels.emptyText(); }
    QLabel* scanningMessage() const { return m_panels.scanningText(); }
    // Applies pending state changes now instead of on the next turn of the event loop.
    void refreshNow();

    // What assistive technology reads, in reading order: the scene headers and the tiles on
    // screen. A header's entry carries its scene's id, a tile's entry the tile's identity.
    struct ReadingEntry {
        QString id;
        bool header = false;
        bool operator==(const ReadingEntry&) const = default;
    };
    QList<ReadingEntry> visibleReadingOrder() const;
    // The tiles alone, and what each shows.
    QStringList visibleTileIDs() const;
    std::optional<GridCell> cellOfTile(const QString& tileID);
    // A scene header's title and photo count in one text, and where the header lies in viewport
    // coordinates; nothing for a scene the grid does not show.
    std::optional<QString> sceneHeaderText(const QString& sceneID) const;
    std::optional<QRectF> sceneHeaderRectInViewport(const QString& sceneID) const;
    // What a click on the tile does, with the click's modifiers and count (2: a double click).
    void clickTile(const QString& tileID, Qt::KeyboardModifiers modifiers, int clickCount);

Q_SIGNALS:
    // A tile came on screen (its load starts) or left it; `assetID` is the photo it shows. What
    // benchmarks watch to see the grid fill.
    void tileShown(const QString& assetID);
    void tileHidden(const QString& assetID);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The tile's photo actions (a stack's by its representative).
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void observeState();
    void scheduleRefresh();
    void refresh();
    void rebuildModel();
    void relayout();
    void syncLiveTiles();
    void startLoad(const QString& tileID, GridLiveTile& tile, const Asset& asset);
    // Keeps a leaving tile's fitted picture, and hands it back to the tile when it returns with the
    // very thumbnail it was made from.
    void rememberFitted(const QString& tileID, const GridLiveTile& tile);
    void restoreFitted(const QString& tileID, GridLiveTile& tile);
    void deliverThumbnail(const QString& tileID, std::uint64_t token, ImageLoad result);
    void reportCell(const QString& tileID, GridLiveTile& tile, bool isActive);
    void evaluateScrollTarget();
    void scrollToTargetLater(const QString& tileID);
    void centreOn(const QString& tileID);
    void prefetchAroundCursor();
    void handleClick(QMouseEvent* event, int clickCount);
    void clickItem(const DisplayItem& item, Qt::KeyboardModifiers modifiers, int clickCount);
    void updateContent();
    void updateSpinner();

    // Around a tile's rectangle, what its ring and the ring's shadow may cover.
    static constexpr double tileMargin = 6;
    // `phase` is the fraction of a device pixel at which the tile's margin starts. Pure: the fitting
    // threads draw tiles with it too.
    static QImage renderTile(const GridCell& cell, QSizeF size, const QImage* picture, bool noColor,
                             qreal dpr, QPointF phase);
    // Where a tile of `rect` (viewport points) is drawn: its size, its picture's frame, the device
    // pixel its drawn image starts at and the fraction of a pixel the tile's margin starts at.
    struct TilePlacement {
        QSizeF size;
        QSizeF frame;
        QPointF pixel;
        QPointF phase;
    };
    static TilePlacement placement(const QRectF& rect, qreal dpr);
    // Adds every tile in `dirty` whose drawn image is missing or stale, to be drawn on the fitting
    // threads (its picture fitted first where it needs that) while the tiles are painted.
    void addTiles(GridFitBatch& batch, int firstRow, int endRow, const QRectF& dirty);
    // Starts drawing the tiles on screen that need it as soon as the tiles are known, before the
    // paint that shows them asks for them.
    void prepareTiles();
    void paintHeader(QPainter& painter, int section);
    // 10 points above the title line, 2 below it.
    static double headerHeight();

    // The tiles shown. Normally the state's own list, read where it stands: a copy held here
    // would share it, and the state's next edit of one photo would then copy every tile.
    const QList<DisplayItem>& items() const;
    // The tiles the layout was built for, never more than the list now holds (a photo may have
    // left since; the next refresh lays the grid out again).
    int tileCount() const;
    const DisplayItem& tileAt(int index) const;
    std::optional<int> indexOfTile(const QString& tileID) const;
    GridCell cellFor(const DisplayItem& item);
    double scrollY() const;
    QRectF viewportRect(const QRectF& contentRect) const;
    QString headerCountText(int section) const;
    std::optional<int> sectionOfScene(const QString& sceneID) const;

    AppState& m_state;
    ThumbnailCache& m_thumbnails;
    GridViewLayout m_layout;

    // The tiles: the state's flat list (or, should the scenes disagree with it, the scenes'
    // tiles in a list of their own), and the scenes with the index of each scene's first tile.
    std::optional<QList<DisplayItem>> m_regrouped;
    int m_modelCount = 0;
    QList<DisplaySection> m_sections;
    std::vector<int> m_sectionStarts;
    bool m_useSections = false;

    QHash<QString, GridLiveTile> m_live;
    Generation m_loads; // every load of a tile takes the next; a result of an older one is dropped

    // Fitted pictures of tiles that left the screen, and the tiles as last drawn, so scrolling
    // back copies them instead of scaling every thumbnail and drawing every tile again. Bounded by
    // bytes; only the pixels are kept, no tile.
    struct FittedPicture {
        qint64 thumbKey = 0; // QImage::cacheKey of the thumbnail it was made from
        QSizeF frame;
        QImage picture;
        // The tile drawn with that picture; reused only for an equal cell.
        GridLiveTile::Rendered rendered;
    };
    static constexpr qsizetype fittedCacheBytes = 48 * 1024 * 1024;
    QCache<QString, FittedPicture> m_fitted{fittedCacheBytes};
    QThreadPool m_fitPool; // fits and draws tiles into images only: never touches a widget or the state
    std::unique_ptr<GridFitBatch> m_prepared; // the screen's tiles being drawn for its next paint

    Content m_content = Content::empty;
    GridStatePanels m_panels;

    NextTurnUpdate m_update;
    bool m_modelDirty = true;
    bool m_evaluatedOnce = false;
    std::optional<QString> m_lastTarget;
    ViewMode m_lastView = ViewMode::grid;
    bool m_didInitialScroll = false;
    // The latest selection input the grid has acted on: a grid click newer than this keeps the
    // next target change from scrolling.
    std::uint64_t m_followedSelectionInput = 0;
    // A click is waiting for its own change; once that has been handled, even when it moved no
    // scroll target, the click no longer holds the scrolling back.
    bool m_clickAwaitingTarget = false;

    QTimer m_spinnerTimer;
    double m_spinnerPhase = 0;
};

} // namespace tarvo
