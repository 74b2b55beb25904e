#pragma once
// SIGTERM and SIGINT end the application the same way as closing its window: the handler only
// writes a byte to a pipe, and the GUI thread, woken by it, asks the application to quit, so the
// pending decisions are written before the process ends.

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

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarvo
