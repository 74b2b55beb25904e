#pragma once
// Whether the export sheet is shown. One instance for the whole process: the File menu command,
// the toolbar's export button and the keyboard open it, the window presents the sheet while it is
// open, and the sheet's own buttons close it.

#include <QObject>

namespace tarvo {

class ExportController final : public QObject {
    Q_OBJECT
public:
    static ExportController& shared();

    bool isOpen() const { return isOpen_; }
    // Notifies on every assignment, also of an equal value.
    void setIsOpen(bool value);
    void toggle() { setIsOpen(!isOpen_); }

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

private:
    ExportController() = default;
    bool isOpen_ = false;
};

} // namespace tarvo
