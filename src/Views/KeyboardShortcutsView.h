#pragma once
// The keyboard-shortcut help: every row of the shortcut catalogue as a grid of titled cards, under
// a header with a Done button. The content of a window-modal dialog, which Escape closes; the
// catalogue is read again each time the sheet is built, so a change of language shows on the next
// presentation.

#include <QFrame>
#include <QList>
#include <QWidget>

class QPushButton;

namespace tarvo {

class ShortcutHelpController;
struct ShortcutGroup;

class KeyboardShortcutsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 680;
    static constexpr int sheetHeight = 540;
    static constexpr int minimumCardWidth = 250;
    static constexpr int cardSpacing = 18;

    explicit KeyboardShortcutsView(ShortcutHelpController& shortcuts, QWidget* parent = nullptr);

    QPushButton* doneButton() const { return m_doneButton; }
    // Columns of cards for a content width: as many of at least the minimum width as fit.
    static int columnCount(int contentWidth);
    // The key column's width: that of the longest key text of `groups` in the keys' font, so that
    // no key text wraps, whatever the platform calls its keys.
    static int keysColumnWidth(const QList<ShortcutGroup>& groups);

private:
    QWidget* header();
    QWidget* card(const ShortcutGroup& group, int keysWidth, QWidget* parent);

    ShortcutHelpController& m_shortcuts;
    QPushButton* m_doneButton = nullptr;
};

// One group's card: a rounded box filled white at 6 % and bordered at 12 % (12 %, 45 % and a
// 1.5-point border with increased contrast).
class ShortcutCard final : public QFrame {
    Q_OBJECT
public:
    explicit ShortcutCard(QWidget* parent = nullptr);

    struct Look {
        double fillOpacity;
        double borderOpacity;
        double borderWidth;
        bool operator==(const Look&) const = default;
    };
    static Look look(bool increasedContrast);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvo
