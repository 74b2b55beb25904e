#pragma once
// The user's consent to an AI assistant, per tier of risk and per client connection. Write and
// destructive opt-ins belong to one connection: they are dropped as soon as that client goes
// away, so a later connection starts with read access only.
//
// A ConsentState lives on the main thread: every operation and every read belongs there. The host
// reaches it from its own threads only through `connectionObserver()`, whose callbacks post to
// the main thread with the function given at construction (the application passes
// tarvo::MainThread::post).

#include "QuaroMCP/MCPConnectionObserver.h"
#include "QuaroMCP/ToolTier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quaro {

// The consent the host checks on every tool call.
struct ConsentSnapshot {
    bool enabled = false;
    bool allowWrites = false;
    bool allowDestructive = false;

    // read: enabled; write: enabled and allowWrites; destructive: enabled and allowDestructive.
    bool permits(ToolTier tier) const;
    bool operator==(const ConsentSnapshot&) const = default;
};

class ConsentState final : public std::enable_shared_from_this<ConsentState> {
public:
    // What the connection is doing, for display.
    struct Connection {
        enum class Kind { acting, idle, listening, connected };
        Kind kind = Kind::idle;
        std::string toolName; // only for acting

        static Connection acting(std::string toolName) { return {Kind::acting, std::move(toolName)}; }
        static Connection idle() { return {Kind::idle, {}}; }
        static Connection listening() { return {Kind::listening, {}}; }
        static Connection connected() { return {Kind::connected, {}}; }
        bool operator==(const Connection&) const = default;
    };

    // The published fields; observers are told which one changed.
    enum class Field { enabled, allowWrites, allowDestructive, connection };
    using ChangeObserver = std::function<void(Field)>;
    using PostToMain = std::function<void(std::function<void()>)>;

    // Made only as a shared object, so that the connection observer can hold it weakly.
    static std::shared_ptr<ConsentState> create(PostToMain postToMain);

    bool enabled() const { return enabled_; }
    bool allowWrites() const { return allowWrites_; }
    bool allowDestructive() const { return allowDestructive_; }
    const Connection& connection() const { return connection_; }
    std::int64_t actingCallCount() const { return actingCallCount_; }
    std::optional<std::uint64_t> currentConnectionID() const { return currentConnectionID_; }

    void enable();
    void disable();
    void setAllowWrites(bool value);
    void setAllowDestructive(bool value);
    void clientConnected(std::uint64_t connectionID);
    void clientDisconnected(std::uint64_t connectionID);
    void beginActing(const std::string& toolName, std::uint64_t connectionID);
    void endActing(std::uint64_t connectionID);

    ConsentSnapshot snapshot() const;
    // Callbacks that post each event to the main thread and apply it there while this state
    // still exists; they hold the state weakly. The observer enforces connection-scoped consent.
    MCPConnectionObserver connectionObserver();

    // Called on the main thread after a published field has changed value. Answers a token
    // for removeObserver.
    std::uint64_t addObserver(ChangeObserver observer);
    void removeObserver(std::uint64_t token);

private:
    explicit ConsentState(PostToMain postToMain);

    void publishEnabled(bool value);
    void publishAllowWrites(bool value);
    void publishAllowDestructive(bool value);
    void publishConnection(Connection value);
    void notify(Field field);

    PostToMain postToMain_;
    bool enabled_ = false;
    bool allowWrites_ = false;
    bool allowDestructive_ = false;
    Connection connection_ = Connection::idle();
    std::int64_t actingCallCount_ = 0;
    std::optional<std::uint64_t> currentConnectionID_;
    std::vector<std::pair<std::uint64_t, ChangeObserver>> observers_;
    std::uint64_t nextObserverToken_ = 1;
};

} // namespace quaro
