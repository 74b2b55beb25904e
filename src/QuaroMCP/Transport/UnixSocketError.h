#pragma once
// The transport's failures: a failed system call, a path too long for a socket address, and a
// send or receive without a client (UnixSocketError); refusals while an endpoint is secured and
// misuse of the transport (UnixSocketSetupError). Each text is fixed; `what()` gives it.

#include <cstddef>
#include <exception>
#include <string>
#include <sys/types.h>

namespace quaro {

class UnixSocketError final : public std::exception {
public:
    enum class Kind { systemCall, pathTooLong, notConnected };

    // "<operation> failed: errno <code> (<strerror>)".
    static UnixSocketError systemCall(std::string operation, int code);
    // "socket path too long (<bytes> > <max>): <path>".
    static UnixSocketError pathTooLong(std::string path, std::size_t max);
    // "no client connected".
    static UnixSocketError notConnected();

    Kind kind() const { return kind_; }
    const std::string& operation() const { return operation_; }
    int code() const { return code_; }
    const std::string& path() const { return path_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    UnixSocketError(Kind kind, std::string operation, int code, std::string path, std::string text);

    Kind kind_;
    std::string operation_;
    int code_ = 0;
    std::string path_;
    std::string text_;
};

class UnixSocketSetupError final : public std::exception {
public:
    enum class Kind {
        invalidPath,
        unexpectedEndpointType,
        unexpectedEndpointOwner,
        unexpectedPermissions,
        unexpectedLinkCount,
        endpointChanged,
        endpointBusy,
        alreadyConnected,
        acceptAlreadyPending,
        connectionStillActive,
        receiveAlreadyStarted,
    };

    static UnixSocketSetupError invalidPath(std::string path);
    static UnixSocketSetupError unexpectedEndpointType(std::string path);
    static UnixSocketSetupError unexpectedEndpointOwner(std::string path);
    static UnixSocketSetupError unexpectedPermissions(std::string path, mode_t expected);
    static UnixSocketSetupError unexpectedLinkCount(std::string path);
    static UnixSocketSetupError endpointChanged(std::string path);
    static UnixSocketSetupError endpointBusy(std::string path);
    static UnixSocketSetupError alreadyConnected();
    static UnixSocketSetupError acceptAlreadyPending();
    static UnixSocketSetupError connectionStillActive();
    static UnixSocketSetupError receiveAlreadyStarted();

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    mode_t expected() const { return expected_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    UnixSocketSetupError(Kind kind, std::string path, mode_t expected, std::string text);
    static UnixSocketSetupError withPath(Kind kind, const char* prefix, std::string path);

    Kind kind_;
    std::string path_;
    mode_t expected_ = 0;
    std::string text_;
};

// The awaited accept or stream was cancelled.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace quaro
