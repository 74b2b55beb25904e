#pragma once
// Whether the keyboard-shortcut help sheet is shown. One instance for the whole process: the Help menu
// command and the keyboard open it, the window presents the sheet while it is open, and the sheet closes it.

#include <QObject>

namespace tarvo {

class ShortcutHelpController final : public QObject {
    Q_OBJECT
public:
    static ShortcutHelpController& shared();

    bool isOpen() const { return isOpen_; }
    // Notifies on every assignment, also of an equal value.
    void setIsOpen(bool value);
    void toggle() { setIsOpen(!isOpen_); }

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

private:
    ShortcutHelpController() = default;
    bool isOpen_ = false;
};

} // namespace tarvo
