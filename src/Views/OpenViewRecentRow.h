#pragma once
// One row of the open screen's recent folders: a button that opens the folder (its name, the
// folder it lies in, the number of photos last seen) and a button that removes it from the list.
// A folder that is missing or unmounted shows as unavailable: a question-mark folder, "Unavailable"
// in orange, no count, and it cannot be opened; it can still be removed.

#include "Store/RecentFolder.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace tarvo {

class SymbolView;

// A one-line label that elides at its beginning, so the end of a long path stays readable.
class HeadElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit HeadElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(const QColor& color);
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

// A label that wraps onto as many lines as its text needs: between words where it can, inside a
// word that is wider than the line where it must. However long the text, it asks for no more width
// than a few characters, so it never pushes what stands beside it out of the row.
class WrappingLabel final : public QWidget {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The lines the text takes at the label's width.
    int lineCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
};

class RecentRow final : public QWidget {
    Q_OBJECT
public:
    RecentRow(RecentFolder folder, bool isAvailable, std::function<void()> onOpen,
              std::function<void()> onRemove, QWidget* parent = nullptr);

    const RecentFolder& folder() const { return m_folder; }
    bool isAvailable() const { return m_available; }
    void setAvailable(bool available);
    bool isHovering() const { return m_hovering; }

    QAbstractButton* openButton() const { return m_open; }
    QAbstractButton* removeButton() const { return m_remove; }
    WrappingLabel* nameLabel() const { return m_name; }
    QLabel* countLabel() const { return m_count; }
    // What the row shows: the name, and below it the parent path or "Unavailable".
    QString nameText() const;
    QString detailText() const;
    // The photo count as shown; empty when none is shown.
    QString countText() const;
    // The folder symbol's name.
    QString symbolName() const;

    static QString folderName(const RecentFolder& folder);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    void setHovering(bool hovering);

    RecentFolder m_folder;
    bool m_available;
    bool m_hovering = false;
    QAbstractButton* m_open;
    QAbstractButton* m_remove;
    SymbolView* m_symbol;
    WrappingLabel* m_name;
    HeadElidedLabel* m_detail;
    QLabel* m_count;
};

} // namespace tarvo
