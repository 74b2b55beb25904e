/*
 * Watches kernel memory stalls and passes them to a handler. Each source arms up to two triggers
 * and hands their descriptors to its own thread, where watch sleeps in poll until a trigger fires
 * or the destructor wakes it through an eventfd. A locked registry of live sources lets
 * raiseForTesting reach their handlers without the kernel.
 */
#include "Platform/MemoryPressure.h"

#include <QByteArray>

#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvo {
namespace {

// 150 ms of stall within a two-second window: coarse enough for an unprivileged process, which
// the kernel only allows windows in whole multiples of two seconds.
constexpr const char* someTrigger = "some 150000 2000000";
// 100 ms within two seconds in which no task made progress because of memory: a shorter time than
// for the warning, but a graver state.
constexpr const char* fullTrigger = "full 100000 2000000";

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::set<MemoryPressureSource*>& registry()
{
    static std::set<MemoryPressureSource*> sources;
    return sources;
}

// The kernel takes one trigger per open descriptor, so each needs its own. The trigger lasts until
// that descriptor is closed.
int armTrigger(const QByteArray& file, const char* trigger)
{
    const int fd = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const QByteArray text = QByteArray(trigger) + '\0'; // the kernel wants the terminator
    if (::write(fd, text.constData(), static_cast<size_t>(text.size())) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

MemoryPressureSource::MemoryPressureSource(Handler handler, const QString& pressureFile)
    : handler_(std::move(handler))
{
    {
        std::lock_guard guard(registryLock());
        // Registered before arming, so a source without kernel triggers still gets test events.
        registry().insert(this);
    }
    const QByteArray file = pressureFile.toLocal8Bit();
    const int someFd = armTrigger(file, someTrigger);
    const int fullFd = armTrigger(file, fullTrigger);
    if (someFd < 0 && fullFd < 0)
        return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the eventfd nothing could end the endless poll, so the source stays unarmed and
    // gives the triggers back.
    if (wakeFd_ < 0) {
        if (someFd >= 0)
            ::close(someFd);
        if (fullFd >= 0)
            ::close(fullFd);
        return;
    }
    armed_ = true;
    // Started last, because watch reads wakeFd_. From here on the thread owns both trigger
    // descriptors and closes them.
    thread_ = std::jthread([this, someFd, fullFd](std::stop_token stop) { watch(stop, someFd, fullFd); });
}

MemoryPressureSource::~MemoryPressureSource()
{
    {
        std::lock_guard guard(registryLock());
        // Leaving the registry first means raiseForTesting can no longer reach this source; the
        // lock also waits for a raise that is under way.
        registry().erase(this);
    }
    if (thread_.joinable()) {
        // The stop request comes before the wake-up, and the eventfd is closed only after the
        // join, while no poll can be using it.
        thread_.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void MemoryPressureSource::watch(std::stop_token stop, int someFd, int fullFd)
{
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {someFd, POLLPRI, 0}, {fullFd, POLLPRI, 0}};
    while (!stop.stop_requested()) {
        const int ready = ::poll(fds, 3, -1); // negative descriptors are ignored by poll
        if (ready < 0)
            continue; // interrupted
        if (fds[0].revents != 0 || stop.stop_requested())
            break;
        bool gone = false;
        // When both triggers fire in the same round, the handler gets the critical event alone.
        if (fds[2].revents & POLLPRI)
            handler_(MemoryPressureLevel::critical);
        else if (fds[1].revents & POLLPRI)
            handler_(MemoryPressureLevel::warning);
        for (int i = 1; i < 3; ++i)
            if (fds[i].revents & (POLLERR | POLLNVAL))
                gone = true; // the monitor went away with its control group
        // An error state stays set, so polling on would return at once again and again.
        if (gone)
            break;
    }
    if (someFd >= 0)
        ::close(someFd);
    if (fullFd >= 0)
        ::close(fullFd);
}

void MemoryPressureSource::raiseForTesting(MemoryPressureLevel level)
{
    // The handlers run with the registry locked, so they must not create or destroy a source.
    std::lock_guard guard(registryLock());
    for (MemoryPressureSource* source : registry())
        if (source->handler_)
            source->handler_(level);
}

} // namespace tarvo
