#pragma once
// The workspace's floating top bar: a rounded chrome surface 52 points high across the full width,
// tinted with the ink, kept 72 points clear of the window buttons on both sides and 44 points
// below the top edge.

#include <QWidget>

namespace tarvo {

class ChromeSurface;

class FloatingTopBar final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`, which fills the bar.
    explicit FloatingTopBar(QWidget* content, QWidget* parent = nullptr);

    ChromeSurface* surface() const { return m_surface; }

private:
    ChromeSurface* m_surface;
};

} // namespace tarvo
