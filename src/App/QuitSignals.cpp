#include "App/QuitSignals.h"

#include <QCoreApplication>
#include <QEvent>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo {
namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onQuitSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

// What handled the signals before us (the live probes' drain, or the default), given back when
// the application's quit handling ends.
struct sigaction previousTerm {};
struct sigaction previousInt {};

void install(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
}

void restore()
{
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
    install(onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (!notifier_)
        return;
    restore();
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::quitApplication()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // The request the Quit command makes, answered here at once: it closes the windows and ends
    // the loop, unless a window refuses to close, which ignores the request.
    QEvent request(QEvent::Quit);
    QCoreApplication::sendEvent(application, &request);
    if (!request.isAccepted())
        QCoreApplication::exit(0); // ends every event loop, a sheet's own included
}

void QuitSignals::drain()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        Q_EMIT quitRequested(last);
}

} // namespace tarvo
