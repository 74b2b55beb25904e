/*
 * Holds the consent switches, the current connection and the number of running calls, and tells
 * observers when a published field changes. The operations set fields through the publish
 * functions, which ignore an equal value and otherwise store it before calling notify. Connection
 * events arrive through connectionObserver, which posts them to the main thread, and each carries
 * its connection id so that a late event from a replaced client is dropped. No lock guards the
 * state; it relies on that one thread.
 */
#include "QuaroMCP/ConsentState.h"

#include <algorithm>

namespace quaro {

bool ConsentSnapshot::permits(ToolTier tier) const
{
    switch (tier) {
    case ToolTier::read:
        return enabled;
    case ToolTier::write:
        return enabled && allowWrites;
    case ToolTier::destructive:
        return enabled && allowDestructive;
    }
    // A tier value outside the three above is refused.
    return false;
}

std::shared_ptr<ConsentState> ConsentState::create(PostToMain postToMain)
{
    // The constructor is private, which std::make_shared could not reach, so the object is created
    // with new.
    return std::shared_ptr<ConsentState>(new ConsentState(std::move(postToMain)));
}

ConsentState::ConsentState(PostToMain postToMain) : postToMain_(std::move(postToMain)) {}

void ConsentState::enable()
{
    publishEnabled(true);
    actingCallCount_ = 0;
    // A client may have connected while the service was still off (the handshake is published
    // before the service is enabled); it is connected, not awaited.
    publishConnection(currentConnectionID_ ? Connection::connected() : Connection::listening());
}

void ConsentState::disable()
{
    // Switched off first: an observer that takes a snapshot during the notifications that follow
    // already finds every tier refused.
    publishEnabled(false);
    publishAllowWrites(false);
    publishAllowDestructive(false);
    actingCallCount_ = 0;
    // Once the id is forgotten, later begin, end and disconnect events from that client no longer
    // match and are ignored.
    currentConnectionID_.reset();
    publishConnection(Connection::idle());
}

void ConsentState::setAllowWrites(bool value)
{
    // A grant made while the service is off is stored as false, not kept for later, so it has to
    // be given again after enable().
    publishAllowWrites(value && enabled_);
}

void ConsentState::setAllowDestructive(bool value)
{
    publishAllowDestructive(value && enabled_);
}

void ConsentState::clientConnected(std::uint64_t connectionID)
{
    // Ids are taken to grow with each connection. With 7 current, a late 5 or a repeated 7 is
    // ignored and 8 replaces it.
    if (currentConnectionID_ && *currentConnectionID_ >= connectionID)
        return;
    // Opt-ins belong to the connection they were given for: a newer client that replaces one
    // still current must ask again. A grant made while no client was connected carries over.
    bool replacesCurrent = currentConnectionID_.has_value();
    currentConnectionID_ = connectionID;
    actingCallCount_ = 0;
    if (replacesCurrent) {
        publishAllowWrites(false);
        publishAllowDestructive(false);
    }
    if (enabled_)
        publishConnection(Connection::connected());
}

void ConsentState::clientDisconnected(std::uint64_t connectionID)
{
    // An empty optional equals no id, so this also covers having no client. If 8 has replaced 7,
    // the late disconnect of 7 leaves the opt-ins of 8 alone.
    if (currentConnectionID_ != connectionID)
        return;
    actingCallCount_ = 0;
    currentConnectionID_.reset();
    // While the service is off both opt-ins are already false, so there is nothing to withdraw.
    if (enabled_) {
        publishAllowWrites(false);
        publishAllowDestructive(false);
        publishConnection(Connection::listening());
    }
}

void ConsentState::beginActing(const std::string& toolName, std::uint64_t connectionID)
{
    if (!enabled_ || currentConnectionID_ != connectionID)
        return;
    // Calls may overlap, so they are counted. The connection shows the tool that began last.
    actingCallCount_ += 1;
    publishConnection(Connection::acting(toolName));
}

void ConsentState::endActing(std::uint64_t connectionID)
{
    // The count may have been reset since the call began, and an end without a counted begin must
    // not take it below zero.
    if (currentConnectionID_ != connectionID || actingCallCount_ < 1)
        return;
    actingCallCount_ -= 1;
    // With two calls running, the first end leaves 1 and the display stays on acting; the second
    // reaches 0 and returns it to connected.
    if (enabled_ && actingCallCount_ == 0 && connection_.kind == Connection::Kind::acting)
        publishConnection(Connection::connected());
}

ConsentSnapshot ConsentState::snapshot() const
{
    return {enabled_, allowWrites_, allowDestructive_};
}

MCPConnectionObserver ConsentState::connectionObserver()
{
    std::weak_ptr<ConsentState> weak = weak_from_this();
    PostToMain post = postToMain_;
    // Each event hops to the main thread and applies there only while the state still exists.
    auto onMain = [weak, post](auto apply) {
        post([weak, apply]() {
            if (auto state = weak.lock())
                apply(*state);
        });
    };
    return MCPConnectionObserver(
        [onMain](std::uint64_t id) { onMain([id](ConsentState& state) { state.clientConnected(id); }); },
        [onMain](std::uint64_t id) { onMain([id](ConsentState& state) { state.clientDisconnected(id); }); },
        [onMain](std::uint64_t id, const std::string& tool) {
            // The tool name is captured by value because the reference may no longer be valid when
            // the posted function runs.
            onMain([id, tool](ConsentState& state) { state.beginActing(tool, id); });
        },
        [onMain](std::uint64_t id) { onMain([id](ConsentState& state) { state.endActing(id); }); });
}

std::uint64_t ConsentState::addObserver(ChangeObserver observer)
{
    std::uint64_t token = nextObserverToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void ConsentState::removeObserver(std::uint64_t token)
{
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void ConsentState::publishEnabled(bool value)
{
    if (enabled_ == value)
        return;
    enabled_ = value;
    notify(Field::enabled);
}

void ConsentState::publishAllowWrites(bool value)
{
    if (allowWrites_ == value)
        return;
    allowWrites_ = value;
    notify(Field::allowWrites);
}

void ConsentState::publishAllowDestructive(bool value)
{
    if (allowDestructive_ == value)
        return;
    allowDestructive_ = value;
    notify(Field::allowDestructive);
}

void ConsentState::publishConnection(Connection value)
{
    // The tool name is part of the comparison, so going from one acting tool to another notifies,
    // while a second call of the same tool does not.
    if (connection_ == value)
        return;
    connection_ = std::move(value);
    notify(Field::connection);
}

void ConsentState::notify(Field field)
{
    // A copy, so that an observer may add or remove observers while it is told.
    auto observers = observers_;
    // An observer removed during this round is still called from the copy, and one added waits for
    // the next change.
    for (const auto& [token, observer] : observers)
        observer(field);
}

} // namespace quaro
