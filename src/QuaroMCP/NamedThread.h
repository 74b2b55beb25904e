#pragma once
// A joinable thread with a name (at most 15 characters, Linux's limit) and a set stack size.

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace quaro {

class NamedThread {
public:
    static constexpr std::size_t defaultStackBytes = 1024 * 1024;

    NamedThread() = default;
    // Throws std::system_error when the thread cannot be created. Exceptions the body lets out
    // are dropped.
    NamedThread(const char* name, std::function<void()> body, std::size_t stackBytes = defaultStackBytes);
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    // Joins, unless called on the thread itself, which is then detached.
    ~NamedThread();

    bool joinable() const { return running_; }
    bool isCurrent() const;
    void join();
    void detach();

private:
    pthread_t thread_{};
    bool running_ = false;
};

} // namespace quaro
