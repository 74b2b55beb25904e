#pragma once
// Whether a sheet is shown: the one type behind each sheet's controller. The commands that open a
// sheet set it, the window presents the sheet while it is open, and the sheet's own buttons close it.
// Each sheet has one instance for the whole process, reached through its controller's shared().

#include <QObject>

namespace tarvo {

class SheetPresence : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return isOpen_; }
    // Notifies on every assignment, also of an equal value.
    void setIsOpen(bool value);
    void toggle() { setIsOpen(!isOpen_); }

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

protected:
    SheetPresence() = default;

    // The process-wide instance of a sheet's controller, made on first use and never destroyed.
    template <class Sheet> static Sheet& instance()
    {
        static Sheet* sheet = new Sheet;
        return *sheet;
    }

private:
    bool isOpen_ = false;
};

} // namespace tarvo
