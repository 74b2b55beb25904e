#pragma once
// The floating search panel of the workspace: in one row a file-name field, a "From" and a "To"
// capture-date bound, the number of photos in the visible order and a close button. Everything it
// edits lives in the central state: every keystroke and every change of a bound stores a new
// search query at once, and closing only lowers the state's flag, so the search stays in force
// after the panel is gone and reopening shows it again.
//
// The panel lies 104 points below the workspace's top and 72 in from either side; the widget
// spans the workspace's width and takes clicks only on the panel itself.

#include <QDate>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QDateEdit;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tarvo {

class AppState;

// One capture-date bound: a date field with a clear button while a day is chosen, else a button
// titled with the bound's name and an ellipsis that chooses today.
class SearchDateBound final : public QWidget {
    Q_OBJECT
public:
    SearchDateBound(const QString& label, QWidget* parent = nullptr);

    // The day shown; none shows the unset button.
    void setDay(std::optional<QDate> day);
    std::optional<QDate> day() const { return m_day; }

    QDateEdit* dateField() const { return m_field; }
    QToolButton* clearButton() const { return m_clear; }
    QToolButton* unsetButton() const { return m_unset; }

Q_SIGNALS:
    // The user chose a day, or none.
    void dayChosen(std::optional<QDate> day);

private:
    std::optional<QDate> m_day;
    QWidget* m_dateRow;
    QDateEdit* m_field;
    QToolButton* m_clear;
    QToolButton* m_unset;
};

class SearchOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr int topPadding = 104;
    static constexpr int sidePadding = 72;

    explicit SearchOverlay(AppState& appState, QWidget* parent = nullptr);

    // The instants a chosen day stands for, in the current time zone: its first moment, and the
    // last instant before the next day begins, so that every capture of the day is inside, the
    // fractions of its last second included. A day the calendar cannot compute keeps `fallback`.
    static double dayStart(const QDate& day, double fallback);
    static double dayEndBound(const QDate& day, double fallback);
    // The local day an instant falls on.
    static QDate dayOf(double secondsSince1970);

    QWidget* panel() const { return m_panel; }
    QLineEdit* filenameField() const { return m_field; }
    SearchDateBound* fromBound() const { return m_from; }
    SearchDateBound* toBound() const { return m_to; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* closeButton() const { return m_close; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift-Tab go round the bar's text fields: the bar keeps the keyboard while shown.
    bool focusNextPrevChild(bool next) override;

private:
    void refreshFromState();
    void refreshCount();
    void storeFilename(const QString& text);
    void storeFrom(std::optional<QDate> day);
    void storeTo(std::optional<QDate> day);
    void close();
    void layoutPanel();
    void focusField();

    AppState& m_appState;
    QWidget* m_panel;
    QLineEdit* m_field;
    SearchDateBound* m_from;
    SearchDateBound* m_to;
    QLabel* m_count;
    QToolButton* m_close;
};

} // namespace tarvo
