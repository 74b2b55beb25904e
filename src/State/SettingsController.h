#pragma once
// Whether the settings sheet is shown. One instance for the whole process: the keyboard's "," key toggles it,
// the window presents the sheet while it is open, and the sheet's own buttons close it.

#include <QObject>

namespace tarvo {

class SettingsController final : public QObject {
    Q_OBJECT
public:
    static SettingsController& shared();

    bool isOpen() const { return isOpen_; }
    // Notifies on every assignment, also of an equal value.
    void setIsOpen(bool value);
    void toggle() { setIsOpen(!isOpen_); }

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

private:
    SettingsController() = default;
    bool isOpen_ = false;
};

} // namespace tarvo
