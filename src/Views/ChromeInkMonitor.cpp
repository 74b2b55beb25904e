/*
 * Holds the two inks and signals them: remeasure maps each chrome rectangle to image pixels, gets
 * the ink for that area and hands a differing result to the setter, which stores it before it
 * signals.
 */
#include "Views/ChromeInkMonitor.h"

#include "Views/PhotoBackdropInk.h"

namespace tarvo {

ChromeInkMonitor::ChromeInkMonitor(QObject* parent) : QObject(parent) {}

void ChromeInkMonitor::setTop(ChromeInk ink)
{
    m_top = ink;
    Q_EMIT topChanged(ink);
}

void ChromeInkMonitor::setBottom(ChromeInk ink)
{
    m_bottom = ink;
    Q_EMIT bottomChanged(ink);
}

void ChromeInkMonitor::showNoImage()
{
    if (m_top != ChromeInk::onDark)
        setTop(ChromeInk::onDark);
    if (m_bottom != ChromeInk::onDark)
        setBottom(ChromeInk::onDark);
}

void ChromeInkMonitor::remeasure(const QImage& displayed, const ChromeOverlapSampling::Viewport& viewport,
                                 const ChromeOverlapSampling::Insets& insets)
{
    if (displayed.isNull()) {
        showNoImage();
        return;
    }
    // The negated test also catches a NaN size; the inks last assigned stay in place.
    if (!(viewport.size.width() > 1 && viewport.size.height() > 1))
        return;

    namespace S = ChromeOverlapSampling;
    const ChromeInk top = PhotoBackdropInk::ink(
        displayed, S::imagePixelRect(S::topChromeRect(viewport.size, insets), viewport));
    if (top != m_top)
        setTop(top);
    // With sampling off, as in the compare insets, the bottom ink keeps the value it had.
    if (insets.samplesBottom) {
        const ChromeInk bottom = PhotoBackdropInk::ink(
            displayed, S::imagePixelRect(S::bottomChromeRect(viewport.size, insets), viewport));
        if (bottom != m_bottom)
            setBottom(bottom);
    }
}

} // namespace tarvo
