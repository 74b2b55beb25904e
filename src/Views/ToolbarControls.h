#pragma once
// The small controls the workspace toolbar is made of: a borderless button (a symbol, a title or
// both, optionally a badge, optionally a toggle or a pull-down menu), the thin dividers, the
// grid/loupe switch and the overflow trigger. They draw themselves on the dark chrome and take
// keyboard focus by Tab only, so a click never steals the culling keys from the grid. A toggle
// shows a state of the view, set by the bar; a click, from the mouse or from assistive technology,
// runs its action and never flips it itself.

#include <QColor>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;

namespace tarvo {

class ToolbarSpinner;

class ToolbarButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolbarButton(QWidget* parent = nullptr);

    // The symbol left of the title; either may be empty.
    void setSymbol(const QString& symbol, const QColor& color);
    void setTitle(const QString& title, const QColor& color);
    void setTitleFont(const QFont& font);
    // A short text after the symbol ("3+") in the symbol's colour.
    void setBadge(const std::optional<QString>& badge);
    // The fill behind a toggle that is on.
    void setOnFill(bool on);
    // A pull-down menu rebuilt from `fill` every time it opens.
    void setMenuContent(std::function<void(QMenu*)> fill);

    QString symbol() const { return m_symbol; }
    QColor symbolColor() const { return m_symbolColor; }
    QString title() const { return m_title; }
    QColor titleColor() const { return m_titleColor; }
    std::optional<QString> badge() const { return m_badge; }
    bool isOnFill() const { return m_onFill; }
    QMenu* pullDownMenu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    QFont badgeFont() const;

    QString m_symbol;
    QColor m_symbolColor;
    QString m_title;
    QColor m_titleColor;
    QFont m_titleFont;
    std::optional<QString> m_badge;
    bool m_onFill = false;
    QMenu* m_menu = nullptr;
    std::function<void(QMenu*)> m_fillMenu;
};

// A thin vertical line between groups of controls.
class ToolbarDivider final : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 18}; }
    // White at 0.45 under increased contrast, 0.12 otherwise.
    double lineOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The grid/loupe switch: two segments, 90 wide, named "View" for assistive technologies.
class ToolbarViewSwitch final : public QWidget {
    Q_OBJECT
public:
    enum class Segment { grid, loupe };
    explicit ToolbarViewSwitch(QWidget* parent = nullptr);

    void setSelected(Segment segment);
    Segment selected() const { return m_selected; }
    ToolbarButton* segmentButton(Segment segment) const
    {
        return segment == Segment::grid ? m_grid : m_loupe;
    }
    QSize sizeHint() const override { return {90, 24}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(Segment segment);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToolbarButton* m_grid;
    ToolbarButton* m_loupe;
    Segment m_selected = Segment::grid;
};

// The ellipsis button that opens the overflow menu, with a spinner and a percentage beside it
// while indexing goes on and the progress readout is itself in the menu.
class ToolbarOverflowTrigger final : public QToolButton {
    Q_OBJECT
public:
    explicit ToolbarOverflowTrigger(QWidget* parent = nullptr);

    void setIndexingBadge(bool showing, const QString& percentText);
    bool isShowingIndexingBadge() const { return m_showingBadge; }
    QString badgeText() const;
    ToolbarSpinner* spinner() const { return m_spinner; }
    void setMenuContent(std::function<void(QMenu*)> fill);
    QMenu* overflowMenu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_icon;
    ToolbarSpinner* m_spinner;
    QLabel* m_percent;
    bool m_showingBadge = false;
    QMenu* m_menu;
    std::function<void(QMenu*)> m_fillMenu;
};

} // namespace tarvo
