#pragma once
// The long-lived controller of one zoomable image surface (the loupe, or one compare pane): the
// zoom engine, the compare-pane zoom, the two-phase image loading with neighbour prefetch, the
// overlay layers and the chrome-ink sampling. It holds no widget: its ZoomDocument is the scroll
// geometry the surface paints, so every behaviour can be driven and checked headless. The widget
// (ZoomableImageView) forwards its resize, scroll, pinch and paint to it.
//
// GUI thread only. Deferred results are recognised as stale by two tokens: loadToken, renewed
// by every load, and magToken, renewed by every zoom; task cancellation only saves work.

#include "Concurrency/Generation.h"
#include "Concurrency/MainQueue.h"
#include "Imaging/LoupeImageSources.h"
#include "Imaging/LoupeLoad.h"
#include "Imaging/LoupePreviewCache.h"
#include "Model/Asset.h"
#include "State/CompareZoomState.h"
#include "State/LoupeCommand.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/ChromeOverlapSampling.h"
#include "Views/Loupe/ZoomDocument.h"
#include "Views/LoupeOverlayModel.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QVariantAnimation>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo {

enum class ZoomTaskPriority { utility, userInitiated };

// The inputs of one update pass.
struct ZoomableImageInputs {
    Asset asset;
    QList<Asset> neighbors;
    LoupeOverlayModel* overlays = nullptr;
    bool interactiveZoom = true; // read once, when the surface is made
    CompareZoomState* compareZoom = nullptr;
    std::optional<ComparePane> comparePane;
    double fitTopInset = 0;
    ChromeInkMonitor* chromeInk = nullptr;
    ChromeOverlapSampling::Insets chromeInsets = ChromeOverlapSampling::Insets::loupe;
};

class ZoomableImageCoordinator final : public QObject {
    Q_OBJECT
public:
    struct Services {
        LoupePreviewCache* cache = nullptr; // the shared loupe cache when absent
        LoupeImageSources sources = LoupeImageSources::standard();
        MainQueue* queue = nullptr; // the event loop's timers when absent
        bool animates = true;
    };

    static constexpr double zoomedTolerance = 0.001;
    static constexpr int settleDelayMs = 200;
    static constexpr int zoomAnimationMs = 200;
    static constexpr int zoomSettleMs = 250;
    static constexpr int chromeInkDebounceMs = 30;

    // `interactiveZoom` and whether the surface is a compare pane are fixed here.
    ZoomableImageCoordinator(bool interactiveZoom, bool comparePane, Services services,
                             QObject* parent = nullptr);
    ZoomableImageCoordinator(bool interactiveZoom, bool comparePane, QObject* parent = nullptr);
    ~ZoomableImageCoordinator() override; // stops listening, cancels pending work

    // --- host ----------------------------------------------------------------------------------
    void update(const ZoomableImageInputs& inputs);
    void startListening();
    void stopListening();
    // The viewport was resized (window resize, layout).
    void frameDidChange(QSizeF viewportSize);

    const ZoomDocument& document() const { return m_document; }
    bool allowsMagnification() const { return m_interactiveZoom || m_isComparePane; }
    bool hasOverlayLayers() const { return allowsMagnification(); }
    // What the surface shows: pending until a first image is shown or the photo turns out
    // undecodable (failed, with why); loaded while an image of the photo is shown, its preview or,
    // once decoded, its full image.
    const LoupeLoad& imageLoad() const { return m_load; }
    const QImage& displayedImage() const { return m_load.image(); }
    ImageLoadState loadState() const { return m_load.state(); }
    std::optional<ImageLoadError> loadError() const { return m_load.error(); }
    bool showsFullImage() const { return m_load.showsFull(); }
    bool peakingVisible() const { return m_peakingVisible; }
    const QImage& peakingImage() const { return m_peakingImage; }
    bool clippingVisible() const { return m_clippingVisible; }
    const QImage& clippingImage() const { return m_clippingImage; }

    // --- zoom engine ---------------------------------------------------------------------------
    std::optional<double> fitMagnification() const;
    bool isZoomed(double magnification) const;
    void setMagnification(double target, bool centeredOnViewport, bool animated, bool isFit);
    // The same about a given document point instead of the viewport's centre.
    void setMagnificationAbout(double target, QPointF centreInDocument, bool animated, bool isFit);
    void magnify(double factor);
    void zoomToActualSize(bool animated);
    void fitToWindow(bool animated);
    void toggleZoom();
    void pan(double dx, double dy);
    void handle(const LoupeCommand& command);
    // Alt+scroll: `deltaY` points (positive enlarges), pointer in viewport points (y up).
    void scrollZoom(double deltaY, QPointF pointerInViewport);
    // A plain scroll moves the visible area by `delta` viewport points (y up).
    void scrollBy(QPointF delta);
    void liveScrollDidEnd();
    // One step of a pinch about the pointer; the platform's magnification delta (0.1 = +10 %).
    void pinch(double delta, QPointF pointerInViewport);
    void magnificationDidChangeExternally();
    void applyFitTopInset(double inset);
    void applyLoupeStickyZoom(const CompareZoomState::PaneZoom& zoom);
    bool userZoomed() const { return m_userZoomed; }
    bool fittedOnce() const { return m_fittedOnce; }
    std::optional<CompareZoomState::PaneZoom> stickyZoom() const { return m_stickyZoom; }

    // --- compare panes -------------------------------------------------------------------------
    void applyCompareZoom();
    void applyCompareZoomIfNeeded();
    void captureCompareZoom();
    std::optional<CompareZoomState::PaneZoom> appliedCompareZoom() const { return m_appliedCompareZoom; }

    // --- loading -------------------------------------------------------------------------------
    void load(const Asset& asset);
    void ensureFullImage(ZoomTaskPriority priority);
    std::optional<AssetFileRevision> loadedRevision() const { return m_loadedRevision; }
    bool fullRequested() const { return m_fullRequested; }
    bool fullLoaded() const { return m_fullLoaded; }
    std::optional<CompareZoomState::PaneZoom> captureLoupeRegion() const;

    // --- layers and chrome ink -----------------------------------------------------------------
    void updatePeaking();
    void updateClipping();
    void scheduleChromeInkRefresh();
    void refreshChromeInk();
    int chromeInkMeasurements() const { return m_chromeInkMeasurements; }

Q_SIGNALS:
    // Anything the surface paints changed: geometry, image or layers.
    void changed();

private:
    struct FullDecode {
        std::shared_ptr<std::atomic<bool>> cancelled;
        void cancel()
        {
            if (cancelled)
                *cancelled = true;
        }
    };

    QSizeF viewportSize() const;
    void renewMagToken();
    void reflect(); // the geometry changed: repaint, and the bounds observer
    void setBoundsOrigin(QPointF origin);
    void applyGeometry(double magnification, QPointF origin);
    void publishLoupeZoomed(bool zoomed);
    void apply(const QImage& image, LoupeLoad::Shown shown);
    void phaseACompleted(std::uint64_t token, const QString& id, const LoupePreviewCache::Result& image);
    void fullDecodeFinished(std::uint64_t token, const QString& id, const ImageLoad& image);
    void showNothing();
    void prefetchNeighbors();
    void probe(const QString& name, const QString& id, const QString& detail = {}) const;
    QString loadedId() const;
    double magnificationOf(const CompareZoomState::PaneZoom& zoom, double fit) const;
    QPointF proposalFor(const CompareZoomState::PaneZoom& zoom, QSizeF visible) const;
    static bool isStickyApplicable(const std::optional<CompareZoomState::PaneZoom>& zoom);
    void setInk(bool top, ChromeInk ink);

    Services m_services;
    LoupePreviewCache& m_cache;
    MainQueue& m_queue;
    ZoomDocument m_document;
    QVariantAnimation m_animation;
    double m_animFromMagnification = 1;
    QPointF m_animFromOrigin;
    double m_animToMagnification = 1;
    QPointF m_animToOrigin;
    QThreadPool m_fullDecodePool; // waited for on destruction

    // Inputs kept from the update passes.
    QPointer<LoupeOverlayModel> m_overlays;
    QList<Asset> m_neighbors;
    const bool m_interactiveZoom;
    const bool m_isComparePane;
    double m_fitTopInset = 0;
    QPointer<CompareZoomState> m_compareZoom;
    std::optional<ComparePane> m_comparePane;
    QPointer<ChromeInkMonitor> m_chromeInk;
    ChromeOverlapSampling::Insets m_chromeInsets = ChromeOverlapSampling::Insets::loupe;

    LoupeLoad m_load;
    bool m_peakingVisible = false;
    QImage m_peakingImage;
    bool m_clippingVisible = false;
    QImage m_clippingImage;

    std::optional<CompareZoomState::PaneZoom> m_appliedCompareZoom;
    bool m_isApplyingCompareZoom = false;
    // A load and a magnification each take the next token; work started under an older one is
    // dropped. The first of each is taken at construction, so no token is ever 0.
    Generation m_tokens;
    std::uint64_t m_loadToken = m_tokens.bump();
    std::uint64_t m_magToken = m_tokens.bump();
    std::optional<AssetFileRevision> m_loadedRevision;
    bool m_loadedUnconfirmed = false; // the photo shown was last handed in without its file found
    QMetaObject::Connection m_observer;
    bool m_listening = false;
    WorkItem m_chromeInkWork;
    int m_chromeInkMeasurements = 0;
    bool m_fittedOnce = false;
    bool m_userZoomed = false;
    std::optional<CompareZoomState::PaneZoom> m_stickyZoom;
    std::optional<QString> m_currentURL;
    int m_currentOrientation = 1;
    bool m_fullRequested = false;
    bool m_fullLoaded = false;
    // Why this load's first image and its full decode failed, once each has.
    std::optional<ImageError> m_previewFailure;
    std::optional<ImageLoadError> m_fullFailure;
    std::uint64_t m_displayedLoad = 0; // the load the displayed image belongs to
    FullDecode m_fullDecodeTask;
    WorkItem m_settleWork;
    WorkItem m_zoomSettle;
};

} // namespace tarvo
