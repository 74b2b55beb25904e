#pragma once
// The toolbar's progress item: what the application is busy with (scanning, indexing) or, when
// nothing runs, how far the culling of the open folder has come. A full readout while the bar is
// wide, a compact one when space is short, and a line of text in the overflow menu.

#include "Indexer/IndexProgress.h"
#include "State/AppState.h"
#include "State/CullingProgressCopy.h"
#include "Views/ToolbarAccessibility.h"

#include <QString>
#include <QWidget>

#include <variant>

class QLabel;
class QTimer;

namespace tarvo {

class ToolbarPlanCache;

struct ProgressKind {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Scanning {
        bool operator==(const Scanning&) const = default;
    };
    struct Indexing {
        IndexProgress progress;
        bool operator==(const Indexing&) const = default;
    };
    struct IdleCull {
        TarvoProgress progress;
        bool operator==(const IdleCull&) const = default;
    };
    std::variant<None, Scanning, Indexing, IdleCull> value;

    bool isPresent() const { return !std::holds_alternative<None>(value); }
    const IndexProgress* indexing() const;
    const TarvoProgress* idleCull() const;
    bool operator==(const ProgressKind&) const = default;

    // Scanning wins over indexing; a finished indexing run falls through to the culling progress,
    // shown only in the grid and only for a folder with photos.
    static ProgressKind current(AppState& appState);
};

namespace ToolbarProgress {
// "37%": the whole percentage truncated toward zero, in plain digits; "0%" without a total.
QString percentText(int done, int total);
// The progress row of the overflow menu; empty for no progress.
QString progressInfoLine(const ProgressKind& kind);
// What assistive technologies read for the readout while it is not the culling progress.
QString spokenText(const ProgressKind& kind);
} // namespace ToolbarProgress

// A small indeterminate spinner; it turns only while shown.
class ToolbarSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {12, 12}; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    QColor m_color;
    int m_phase = 0;
};

// A thin linear progress bar of a fixed width.
class ToolbarProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarProgressBar(int width, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_width, 4}; }
    void setWidth(int width);
    void setValue(double fraction, const QColor& tint);
    double fraction() const { return m_fraction; }
    QColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_width;
    double m_fraction = 0;
    QColor m_tint;
};

// One readout, full or compact, of the current progress kind on a capsule.
class ToolbarProgressReadout final : public QWidget {
    Q_OBJECT
public:
    enum class Form { full, compact };
    ToolbarProgressReadout(Form form, QWidget* parent = nullptr);

    Form form() const { return m_form; }
    void setKind(const ProgressKind& kind);
    const ProgressKind& kind() const { return m_kind; }
    // The texts shown, left to right (for tests and the accessibility of non-culling kinds).
    QStringList visibleTexts() const;
    ToolbarProgressBar* bar() const { return m_bar; }
    ToolbarSpinner* spinner() const { return m_spinner; }
    QColor capsuleFill() const { return m_fill; }

    // Who assistive technologies are told about: the readout is exposed only while the plan shows
    // it in its own variant.
    void setAccessibility(ToolbarPlanCache* planCache, const ToolbarAccessibilityRole& role);
    bool isAccessibilityElement() const;
    // The culling progress's label, value and help; absent for the other kinds, which read their
    // visible text. A change of value is announced while the readout is exposed.
    void setCullSemantics(const std::optional<CullingProgressCopy::AccessibilitySemantics>& semantics);
    CullingProgressCopy::AccessibilitySemantics accessibilitySemantics() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // After a value-changed notification went to assistive technologies.
    void valueAnnounced(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* addLabel();

    Form m_form;
    ProgressKind m_kind;
    ToolbarPlanCache* m_planCache = nullptr;
    ToolbarAccessibilityRole m_role;
    std::optional<CullingProgressCopy::AccessibilitySemantics> m_semantics;
    QColor m_fill;
    ToolbarSpinner* m_spinner;
    ToolbarProgressBar* m_bar;
    QLabel* m_counts;
    QLabel* m_selects;
    QLabel* m_done; // "· done"
    QLabel* m_left; // "· 950 left"
};

} // namespace tarvo
