/*
 * Runs a function on a named pthread and ties the thread's lifetime to the owning object. The
 * constructor hands name and body to run through a heap block, and running_ then records whether
 * this object still has a thread to join or detach. Moves transfer that duty by clearing the flag
 * in the source.
 */
#include "QuaroMCP/NamedThread.h"

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace quaro {

namespace {

// Lives on the heap because the new thread may read it after the constructor has returned.
struct Start {
    std::string name;
    std::function<void()> body;
};

void* run(void* argument)
{
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    try {
        start->body();
    } catch (...) {
    }
    return nullptr;
}

} // namespace

NamedThread::NamedThread(const char* name, std::function<void()> body, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, stackBytes);
    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    const int error = ::pthread_create(&thread_, &attributes, run, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_create");
    // Ownership passes to run only once the thread exists; on the throw above, the unique_ptr
    // still frees the block.
    start.release();
    running_ = true;
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : thread_(other.thread_), running_(std::exchange(other.running_, false))
{
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept
{
    if (this != &other) {
        if (running_)
            join();
        thread_ = other.thread_;
        running_ = std::exchange(other.running_, false);
    }
    return *this;
}

NamedThread::~NamedThread()
{
    if (!running_)
        return;
    if (isCurrent())
        detach();
    else
        join();
}

bool NamedThread::isCurrent() const
{
    return running_ && ::pthread_equal(thread_, ::pthread_self());
}

void NamedThread::join()
{
    // A thread cannot wait for itself, so a call from the thread itself does nothing and leaves it
    // joinable.
    if (running_ && !isCurrent()) {
        ::pthread_join(thread_, nullptr);
        running_ = false;
    }
}

void NamedThread::detach()
{
    if (running_) {
        ::pthread_detach(thread_);
        running_ = false;
    }
}

} // namespace quaro
