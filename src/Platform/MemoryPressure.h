#pragma once
// Memory-pressure events from the kernel's pressure-stall information: a trigger on "some"
// stalls is the warning, one on "full" stalls the critical level. Caches listen and shrink.
// Where the pressure file is missing, or the kernel refuses a trigger, no event ever comes.

#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace tarvo {

enum class MemoryPressureLevel { warning, critical };

class MemoryPressureSource final {
public:
    using Handler = std::function<void(MemoryPressureLevel)>;

    static constexpr const char* defaultPressureFile = "/proc/pressure/memory";

    // Arms the triggers and watches them on a thread of its own; the handler runs there.
    explicit MemoryPressureSource(Handler handler,
                                  const QString& pressureFile = QString::fromLatin1(defaultPressureFile));
    // Stops watching and waits for a handler that is running.
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

    // True when at least one kernel trigger is armed.
    bool isArmed() const { return armed_; }

    // Delivers an event to every live source, on the calling thread.
    static void raiseForTesting(MemoryPressureLevel level);

private:
    void watch(std::stop_token stop, int someFd, int fullFd);

    Handler handler_;
    bool armed_ = false;
    int wakeFd_ = -1;
    std::jthread thread_;
};

} // namespace tarvo
