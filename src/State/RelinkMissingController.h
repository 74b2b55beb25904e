#pragma once
// Whether the sheet that relinks one missing photo is shown. One instance for the whole process: the File
// menu command opens it, the window presents the sheet while it is open, and the sheet closes it.

#include <QObject>

namespace tarvo {

class RelinkMissingController final : public QObject {
    Q_OBJECT
public:
    static RelinkMissingController& shared();

    bool isOpen() const { return isOpen_; }
    // Notifies on every assignment, also of an equal value.
    void setIsOpen(bool value);
    void toggle() { setIsOpen(!isOpen_); }

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

private:
    RelinkMissingController() = default;
    bool isOpen_ = false;
};

} // namespace tarvo
