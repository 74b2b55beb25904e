#pragma once
// Cancellation: work that can be cancelled takes a std::stop_token and checks it between steps;
// whoever may cancel it keeps the std::stop_source.

#include <QString>

#include <stop_token>

namespace tarvo {

// The error value of work that stopped because it was cancelled.
struct Cancelled {
    QString what() const { return QStringLiteral("Cancelled"); }
    bool operator==(const Cancelled&) const = default;
};

// A stop source for child work that is also stopped when its parent's token is: children are
// cancelled with their parent, or on their own without touching the parent.
class LinkedStopSource final {
public:
    explicit LinkedStopSource(const std::stop_token& parent) : link_(parent, Forward{source_}) {}
    LinkedStopSource(const LinkedStopSource&) = delete;
    LinkedStopSource& operator=(const LinkedStopSource&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    bool requestStop() { return source_.request_stop(); }
    bool stopRequested() const { return source_.stop_requested(); }

private:
    struct Forward {
        std::stop_source source;
        void operator()() { source.request_stop(); }
    };

    std::stop_source source_;
    std::stop_callback<Forward> link_;
};

} // namespace tarvo
