#pragma once
// A labelled logger handed to the protocol layer. Without a sink it writes nothing.

#include <functional>
#include <string>
#include <string_view>

namespace quaro {

struct MCPLogger {
    std::string label;
    std::function<void(std::string_view label, std::string_view message)> sink;

    void log(std::string_view message) const
    {
        if (sink)
            sink(label, message);
    }
};

} // namespace quaro
