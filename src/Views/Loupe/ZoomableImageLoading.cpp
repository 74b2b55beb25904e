// Two-phase image loading with neighbour prefetch, the overlay layers and chrome-ink sampling.
#include "Views/Loupe/ZoomableImageCoordinator.h"

#include "State/LoupeMath.h"

#include <QFutureWatcher>

namespace tarvo {

namespace {
// A higher number is taken from the pool's queue first, so a decode wanted for a zoom overtakes
// waiting ones without interrupting one that runs.
int poolPriority(ZoomTaskPriority priority)
{
    return priority == ZoomTaskPriority::userInitiated ? 1 : 0;
}

// Awaits a cache claim's image on the GUI thread; several waiters may watch one claim.
template <class Handler>
void whenFinished(QObject* context, const QFuture<LoupePreviewCache::Result>& task, Handler handler)
{
    auto* watcher = new QFutureWatcher<LoupePreviewCache::Result>(context);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context, [watcher, handler = std::move(handler)] {
            // Used when the future finishes without a result, as a cancelled one does; reading a
            // result from it would not be valid.
            LoupePreviewCache::Result image = std::unexpected(
                ImageError{ImageError::Code::noPicture, QStringLiteral("the decode was withdrawn")});
            if (watcher->future().isValid() && watcher->future().resultCount() > 0)
                image = watcher->future().result();
            watcher->deleteLater();
            handler(image);
        });
    // Set only after the connection is made: a future that has already finished could otherwise
    // report it before anyone listens.
    watcher->setFuture(task);
}
} // namespace

// Starts a new load for another photo or for a changed file of the same one. The preview comes
// from the cache at once or through phaseACompleted; the full image follows from the settle timer
// or a zoom beyond fit. All three carry the load token, which tells a superseded result from a
// current one.
void ZoomableImageCoordinator::load(const Asset& asset)
{
    const AssetFileRevision next = asset.fileRevision();
    const bool samePhoto = m_loadedRevision && m_loadedRevision->id == next.id;
    // The file of the photo on screen went missing: what was decoded from it stands for it no more.
    const bool fileWentMissing =
        samePhoto && asset.isProvisional && !std::exchange(m_loadedUnconfirmed, asset.isProvisional);
    // Needed although the exchange above also assigns, because short-circuiting skips it for
    // another photo or a confirmed file. Only the step from confirmed to provisional forces a
    // reload, not each later pass with the same provisional asset.
    m_loadedUnconfirmed = asset.isProvisional;
    if (!LoupeImageLoading::shouldReload(m_loadedRevision, next) && !fileWentMissing)
        return;
    const bool sameChangedFile = samePhoto;

    // Must come before the resets below, since it reads m_userZoomed and the geometry of the photo
    // still on screen. In compare mode the zoom comes from the compare state instead, so nothing
    // is captured.
    if (!m_compareZoom)
        m_stickyZoom = m_userZoomed ? captureLoupeRegion() : std::nullopt;

    m_loadedRevision = next;
    m_fittedOnce = m_userZoomed = m_fullRequested = m_fullLoaded = false;
    m_previewFailure.reset();
    m_fullFailure.reset();
    m_loadToken = m_tokens.bump();
    // A zoom settle still pending from the previous photo would otherwise force its geometry onto
    // this one.
    renewMagToken();
    m_currentURL = asset.url;
    m_currentOrientation = static_cast<int>(asset.orientation.value_or(1));
    m_settleWork.cancel();
    m_settleWork = {};
    m_fullDecodeTask.cancel();
    m_fullDecodeTask = {};

    // For a different photo the previous picture stays up until the new preview arrives or
    // showNothing clears it; only a changed file is blanked at once.
    if (sameChangedFile) {
        // The old file's pixels and overlays must not stand for the new file.
        m_load = LoupeLoad();
        m_document.setDocumentSize({});
        if (m_overlays)
            m_overlays->setCurrentImage(std::nullopt, std::nullopt);
        updatePeaking();
        updateClipping();
        Q_EMIT changed();
    }

    const std::uint64_t token = m_loadToken;
    LoupePreviewCache::DecodeEntry entry = m_cache.decode(
        asset.id, LoupePreviewCache::onScreenPriority, DecodeLadder::full,
        [phaseA = m_services.sources.phaseA, asset]() -> LoupePreviewCache::Result {
            return phaseA ? phaseA(asset) : std::unexpected(ImageError{ImageError::Code::noPicture, {}});
        });
    switch (entry.kind) {
    case LoupePreviewCache::DecodeEntry::Kind::cached:
        probe(QStringLiteral("load"), asset.id, QStringLiteral("warm"));
        apply(entry.image, LoupeLoad::Shown::preview);
        break;
    case LoupePreviewCache::DecodeEntry::Kind::join:
    case LoupePreviewCache::DecodeEntry::Kind::started: {
        const bool joined = entry.kind == LoupePreviewCache::DecodeEntry::Kind::join;
        probe(QStringLiteral("load"), asset.id, joined ? QStringLiteral("join") : QStringLiteral("cold"));
        QPointer<ZoomableImageCoordinator> self(this);
        whenFinished(this, entry.task, [self, token, id = asset.id](const LoupePreviewCache::Result& image) {
            if (self)
                self->phaseACompleted(token, id, image);
        });
        break;
    }
    }

    QPointer<ZoomableImageCoordinator> self(this);
    const QString id = asset.id;
    // Resting on a photo brings its full image at low priority. Moving on cancels the timer, so
    // photos merely passed without zooming start no full decode.
    m_settleWork = m_queue.after(settleDelayMs, [self, token, id] {
        if (!self || self->m_loadToken != token)
            return;
        self->probe(QStringLiteral("settle"), id);
        self->ensureFullImage(ZoomTaskPriority::utility);
    });
    prefetchNeighbors();
}

void ZoomableImageCoordinator::phaseACompleted(std::uint64_t token, const QString& id,
                                               const LoupePreviewCache::Result& image)
{
    if (token != m_loadToken) {
        probe(QStringLiteral("load"), id, QStringLiteral("cancelled"));
        return;
    }
    // The full image came first, and showing the preview now would lower the resolution again.
    if (m_fullLoaded)
        return;
    if (!image || image->isNull()) {
        m_previewFailure = image ? ImageError{ImageError::Code::noPicture, {}} : image.error();
        showNothing();
        return;
    }
    apply(*image, LoupeLoad::Shown::preview);
}

// Reached when no preview could be had. After a preview failure alone the surface stays blank,
// because the full decode may still deliver; the failed state is set only once m_fullFailure
// exists too. Either failure may come first, since whichever comes second finds the other one
// recorded and calls this.
void ZoomableImageCoordinator::showNothing()
{
    // The previous photo must not stand in for this one: clear the picture, its overlays and inks.
    if (m_displayedLoad != m_loadToken && !displayedImage().isNull()) {
        m_load = LoupeLoad();
        m_document.setDocumentSize({});
        if (m_overlays)
            m_overlays->setCurrentImage(std::nullopt, std::nullopt);
        if (m_chromeInk)
            m_chromeInk->showNoImage();
        updatePeaking();
        updateClipping();
    }
    if (displayedImage().isNull())
        m_load = m_fullFailure ? LoupeLoad::failed(*m_fullFailure) : LoupeLoad();
    Q_EMIT changed();
}

// Runs at most one decode per load, unless a failure clears the flag. The settle timer and the
// zooms both come here, and the first request fixes the priority.
void ZoomableImageCoordinator::ensureFullImage(ZoomTaskPriority priority)
{
    if (m_fullRequested || !m_currentURL)
        return;
    m_fullRequested = true;
    const std::uint64_t token = m_loadToken;
    const QString url = *m_currentURL;
    const int orientation = m_currentOrientation;
    const QString id = loadedId();
    probe(QStringLiteral("fullreq"), id,
          priority == ZoomTaskPriority::utility ? QStringLiteral("rest") : QStringLiteral("zoom"));

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_fullDecodeTask = FullDecode{cancelled};
    auto uprightFullImage = m_services.sources.uprightFullImage;
    // The pool is waited for on destruction, so `this` outlives the task; the queued call is
    // dropped by Qt when the coordinator is gone before it runs.
    m_fullDecodePool.start(
        [this, cancelled, uprightFullImage, url, orientation, id, token] {
            // Checked before decoding, so work queued for a photo already left costs almost
            // nothing.
            if (*cancelled) {
                probe(QStringLiteral("fullskip"), id);
                return;
            }
            probe(QStringLiteral("fullstart"), id);
            // Upright from the decoder, which turns a JPEG as it decodes.
            const ImageLoad image = uprightFullImage ? uprightFullImage(url, orientation) : ImageLoad();
            if (*cancelled) {
                probe(QStringLiteral("fullend"), id, QStringLiteral("cancelled-mid"));
                return;
            }
            probe(QStringLiteral("fullend"), id,
                  *cancelled ? QStringLiteral("cancelled") : QStringLiteral("decoded"));
            if (*cancelled)
                return;
            // Returns to the coordinator's thread, where the document may be changed. The token
            // travels along because a new load can begin after the flag was last read and before
            // this call is delivered.
            QMetaObject::invokeMethod(
                this, [this, token, id, image] { fullDecodeFinished(token, id, image); },
                Qt::QueuedConnection);
        },
        poolPriority(priority));
}

void ZoomableImageCoordinator::fullDecodeFinished(std::uint64_t token, const QString& id,
                                                  const ImageLoad& load)
{
    if (token != m_loadToken) {
        probe(QStringLiteral("fulldrop"), id, QStringLiteral("stale"));
        return;
    }
    if (load.isLoaded()) {
        const QImage& image = load.image();
        // A main image of fewer pixels than this photo's preview on screen (a reduced strip beside
        // a full-size preview) would replace the photo with a sliver: the preview stays.
        const bool showsPreview = m_displayedLoad == m_loadToken && !displayedImage().isNull();
        // A strip of 6000 x 400 has 2,400,000 pixels against 6,000,000 in a 3000 x 2000 preview,
        // so the preview stays; equal counts go on to apply. The qint64 casts keep large products
        // from overflowing int.
        if (showsPreview && qint64(image.width()) * image.height() <
                                qint64(displayedImage().width()) * displayedImage().height()) {
            m_fullLoaded = true; // decoded; nothing better will come of decoding again
            return;
        }
        apply(image, LoupeLoad::Shown::full);
        return;
    }
    m_fullRequested = false; // a later request decodes again
    m_fullFailure =
        load.error().value_or(ImageLoadError(QStringLiteral("The full image could not be decoded")));
    // If the preview has not failed, it is either on screen or still on its way, so the failure is
    // only recorded and nothing is cleared.
    if (m_previewFailure)
        showNothing();
}

// Puts an image on screen and picks its geometry in a fixed order: the compare state, then the
// place of the preview that a full image replaces, then the zoom carried from the previous photo,
// and otherwise fit.
void ZoomableImageCoordinator::apply(const QImage& image, LoupeLoad::Shown shown)
{
    if (image.isNull())
        return;
    const bool isFull = shown == LoupeLoad::Shown::full;
    const std::optional<QString> frame =
        m_loadedRevision ? std::optional<QString>(m_loadedRevision->id) : std::nullopt;
    if (isFull) {
        m_fullLoaded = true;
        if (m_overlays)
            m_overlays->setFullFrameFallback(image, frame);
    } else if (m_overlays) {
        m_overlays->setCurrentImage(image, frame);
    }

    const bool showedBefore = !displayedImage().isNull();
    if (showedBefore && m_animation.state() == QAbstractAnimation::Running) {
        // A zoom still on its way (the keys that zoom ask for the full image, which often comes
        // within the animation): it lands where it was going before the images swap, else the
        // swap would keep a size halfway and drop the zoom's settle.
        m_animation.stop();
        applyGeometry(m_animToMagnification, m_animToOrigin);
    }
    // Read before the document takes the new size, because the centre is normalised by the old
    // one.
    const QSizeF earlierSize = showedBefore ? QSizeF(displayedImage().size()) : QSizeF();
    const QPointF earlierCentre =
        LoupeMath::normalizedCenter(m_document.clipBounds().center(), m_document.documentSize());
    m_load = LoupeLoad::showing(image, shown);
    // Marks the picture as belonging to this load, which showNothing and fullDecodeFinished test
    // before keeping it.
    m_displayedLoad = m_loadToken;
    probe(QStringLiteral("apply"), loadedId(), isFull ? QStringLiteral("full") : QStringLiteral("preview"));
    m_document.setDocumentSize(image.size());
    updatePeaking();
    updateClipping();

    if (m_compareZoom) {
        applyCompareZoom();
    } else if (isFull && showedBefore && m_fittedOnce && earlierSize.width() > 0) {
        // The full image replaces this photo's preview: same size and place on screen, also when a
        // zoom carried over from the previous photo had been applied to the preview.
        const double scale = earlierSize.width() / image.width();
        // A preview 2000 pixels wide at 1.5 covers 3000 points. For a full image 6000 wide the
        // scale is 1/3, the magnification becomes 0.5, and the photo still covers 3000.
        setMagnificationAbout(m_document.magnification() * scale,
                              LoupeMath::docPoint(earlierCentre, m_document.documentSize()), false, false);
    } else if (isStickyApplicable(m_stickyZoom)) {
        applyLoupeStickyZoom(*m_stickyZoom);
    } else {
        m_fittedOnce = false;
        if (const std::optional<double> fit = fitMagnification()) {
            m_fittedOnce = true;
            setMagnification(*fit, true, false, true);
        } else {
            // Without a viewport width there is no fit yet. One more attempt follows on the next
            // turn, unless something else has fitted the photo by then.
            QPointer<ZoomableImageCoordinator> self(this);
            m_queue.after(0, [self] {
                if (!self || self->m_fittedOnce)
                    return;
                if (const std::optional<double> fit = self->fitMagnification()) {
                    self->m_fittedOnce = true;
                    self->setMagnification(*fit, true, false, true);
                }
            });
        }
    }
    Q_EMIT changed();
    // The geometry calls above may have scheduled a delayed measurement, which the immediate one
    // below replaces.
    m_chromeInkWork.cancel();
    refreshChromeInk();
}

// Expresses the zoom relative to fit and the centre relative to the document, so that both can be
// applied to a photo of other pixel dimensions.
std::optional<CompareZoomState::PaneZoom> ZoomableImageCoordinator::captureLoupeRegion() const
{
    const std::optional<double> fit = fitMagnification();
    if (!fit || m_document.documentSize().isEmpty())
        return std::nullopt;
    return CompareZoomState::PaneZoom{
        LoupeMath::factor(m_document.magnification(), *fit),
        LoupeMath::normalizedCenter(m_document.clipBounds().center(), m_document.documentSize())};
}

// Warms the cache so that a later load of a neighbour may find its preview ready or under way. No
// result is awaited here, so a failure shows nothing.
void ZoomableImageCoordinator::prefetchNeighbors()
{
    for (const Asset& neighbour : std::as_const(m_neighbors)) {
        if (neighbour.status != AssetStatus::ready)
            continue;
        const LoupePreviewCache::DecodeEntry entry = m_cache.decode(
            neighbour.id, LoupePreviewCache::neighbourPriority, DecodeLadder::diskOnly,
            [prefetch = m_services.sources.prefetch, neighbour]() -> LoupePreviewCache::Result {
                return prefetch ? prefetch(neighbour)
                                : std::unexpected(ImageError{ImageError::Code::noPicture, {}});
            });
        switch (entry.kind) {
        case LoupePreviewCache::DecodeEntry::Kind::cached:
            probe(QStringLiteral("prefetch"), neighbour.id, QStringLiteral("warm"));
            break;
        case LoupePreviewCache::DecodeEntry::Kind::join:
            probe(QStringLiteral("prefetch"), neighbour.id, QStringLiteral("join"));
            break;
        case LoupePreviewCache::DecodeEntry::Kind::started:
            probe(QStringLiteral("prefetch"), neighbour.id, QStringLiteral("cold"));
            break;
        }
    }
}

// --- overlay layers and chrome ink -----------------------------------------------------------

void ZoomableImageCoordinator::updatePeaking()
{
    if (!hasOverlayLayers())
        return;
    const bool show = m_overlays && m_overlays->peakingOn() && m_overlays->peakingOverlay() &&
                      !m_document.documentSize().isEmpty();
    const QImage image = show ? *m_overlays->peakingOverlay() : QImage();
    // Copies of a QImage share their cache key, so an unchanged overlay is recognised without
    // comparing pixels and causes no repaint.
    if (show == m_peakingVisible && image.cacheKey() == m_peakingImage.cacheKey())
        return;
    m_peakingVisible = show;
    m_peakingImage = image;
    Q_EMIT changed();
}

void ZoomableImageCoordinator::updateClipping()
{
    if (!hasOverlayLayers())
        return;
    // The clipping warning is shown only while the histogram is shown.
    const bool show = m_overlays && m_overlays->histogramOn() && m_overlays->clippingOn() &&
                      m_overlays->clippingOverlay() && !m_document.documentSize().isEmpty();
    const QImage image = show ? *m_overlays->clippingOverlay() : QImage();
    if (show == m_clippingVisible && image.cacheKey() == m_clippingImage.cacheKey())
        return;
    m_clippingVisible = show;
    m_clippingImage = image;
    Q_EMIT changed();
}

// Each call restarts the delay, so a burst of zooms and pans ends in one measurement of the
// geometry it arrives at.
void ZoomableImageCoordinator::scheduleChromeInkRefresh()
{
    if (!m_chromeInk)
        return;
    m_chromeInkWork.cancel();
    QPointer<ZoomableImageCoordinator> self(this);
    m_chromeInkWork = m_queue.after(chromeInkDebounceMs, [self] {
        if (self)
            self->refreshChromeInk();
    });
}

// Measures without delay, for a new picture directly and for changed geometry at the end of the
// debounce. With no picture the ink model is told so and nothing is sampled.
void ZoomableImageCoordinator::refreshChromeInk()
{
    if (!m_chromeInk)
        return;
    ++m_chromeInkMeasurements;
    if (displayedImage().isNull()) {
        m_chromeInk->showNoImage();
        return;
    }
    const ChromeOverlapSampling::Viewport viewport{
        viewportSize(), m_document.clipBounds(), m_document.documentFrame(), QSizeF(displayedImage().size())};
    m_chromeInk->remeasure(displayedImage(), viewport, m_chromeInsets);
}

} // namespace tarvo
