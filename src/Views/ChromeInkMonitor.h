#pragma once
// The inks measured under the top and the bottom chrome of one image pane. The pane's zoom engine
// re-measures and writes here; the views floating chrome over the pane read it.

#include "Views/ChromeOverlapSampling.h"
#include "Views/DesignSystem.h"

#include <QImage>
#include <QObject>

namespace tarvo {

class ChromeInkMonitor final : public QObject {
    Q_OBJECT
public:
    explicit ChromeInkMonitor(QObject* parent = nullptr);

    ChromeInk top() const { return m_top; }
    ChromeInk bottom() const { return m_bottom; }

    // Every assignment notifies, also an unchanged value; writers compare first.
    void setTop(ChromeInk ink);
    void setBottom(ChromeInk ink);

    // The pane shows no image (or its views are gone): both inks fall back to onDark.
    void showNoImage();

    // Re-measures the displayed image under the pane's chrome. A viewport of one point or less
    // either way changes nothing; only inks that differ are assigned.
    void remeasure(const QImage& displayed, const ChromeOverlapSampling::Viewport& viewport,
                   const ChromeOverlapSampling::Insets& insets);

Q_SIGNALS:
    void topChanged(tarvo::ChromeInk ink);
    void bottomChanged(tarvo::ChromeInk ink);

private:
    ChromeInk m_top = ChromeInk::onDark;
    ChromeInk m_bottom = ChromeInk::onDark;
};

} // namespace tarvo
