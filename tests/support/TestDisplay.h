#pragma once
// An X display of a test's own (Xvfb), for tests that run the built application in a real window
// and type into it with xdotool as a user would.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::test {

class TestDisplay final {
public:
    // Why there can be no display here (Xvfb or xdotool missing); nothing when there can.
    static std::optional<QString> unavailable();

    TestDisplay() = default;
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // Starts the display on the first free number, checked to take connections; false when none
    // could be started.
    bool start();
    // ":N", for the DISPLAY of the programs run on it.
    const QString& name() const { return name_; }

    // xdotool on this display; its output.
    QByteArray xdotool(const QStringList& arguments) const;
    // The window titled "Quaro Select" of `process`, once it is on screen; empty when none came
    // within a minute or the process ended.
    QByteArray windowOf(const QProcess& process) const;
    // Gives `window` the focus and types `keys` (xdotool key names) into it.
    void type(const QByteArray& window, const QStringList& keys) const;

private:
    QProcess server_;
    QString name_;
};

} // namespace tarvo::test
