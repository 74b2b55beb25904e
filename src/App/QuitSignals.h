#pragma once
// SIGTERM and SIGINT end the application the way the Quit command does: the handler only writes
// a byte to a pipe, and the GUI thread, woken by it, asks the windows to close and ends the event
// loop, so the pending decisions are written before the process ends. Unlike the user's Quit, the
// system's request is not refused: a window that will not close (a sheet whose run is under way)
// does not keep the process alive.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tarvo {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; one instance per process.
    explicit QuitSignals(QObject* parent = nullptr);
    // Gives the signals back to whatever handled them before.
    ~QuitSignals() override;

    // What the GUI thread does when a signal arrives: the windows are asked to close as for the
    // Quit command, and the event loop ends whether or not they all did.
    static void quitApplication();

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarvo
