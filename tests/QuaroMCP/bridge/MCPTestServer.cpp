// A stand-in application for the process tests: it serves one echo tool and one resource on the
// local endpoint of the folder it is given, with a persistent audit log, consent enabled and the
// consent state's own observer, until its standard input ends.

#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/ConsentState.h"
#include "QuaroMCP/MCPLocalEndpointPaths.h"
#include "QuaroMCP/MCPLocalServerSession.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"
#include "QuaroMCP/MCPToolDescriptor.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <thread>

using namespace quaro;

namespace {

// The application's main thread: one thread that runs what is posted to it, in order.
class MainThread {
public:
    MainThread() : thread_([this] { run(); }) {}
    ~MainThread()
    {
        // An empty function is the mark to quit. The queue runs in order, so work posted earlier
        // is finished before the join returns.
        post({});
        thread_.join();
    }
    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_one();
    }
    // Runs work on the thread and waits for its result; an exception from it is rethrown here.
    // Never call it from work already running on that thread, which would then wait for itself.
    template <typename Work> auto sync(Work work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        // Capturing by reference works because get() below holds this frame until the result is
        // stored. The task itself is move-only and could not be copied into a std::function.
        post([&task] { task(); });
        return result.get();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The condition covers spurious wake-ups and work that was posted before the wait
                // began.
                changed_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work)
                return;
            // Runs with the mutex released, so the work may post more.
            work();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    // Declared last, so the mutex, condition and queue exist before the thread starts using them.
    std::thread thread_;
};

class EchoAdapter final : public MCPAppAdapter {
public:
    std::vector<MCPToolDescriptor> tools() const override
    {
        return {MCPToolDescriptor(
            "echo", "Answers with the text it was given.",
            {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}},
            ToolTier::read, "Echo")};
    }
    std::vector<MCPResourceDescriptor> resources() const override
    {
        return {MCPResourceDescriptor("test://status", "status", "Whether the stand-in is up.",
                                      "application/json")};
    }
    std::vector<MCPToolContent> callTool(const std::string&, const MCPObject& arguments) override
    {
        // The tool name is ignored since only one tool is listed. A text of "hi" is answered with
        // "echo: hi".
        return {mcp::textContent("echo: " + arguments.at("text").get<std::string>())};
    }
    std::vector<MCPResourceContents> readResource(const std::string& uri) override
    {
        if (uri != "test://status")
            throw MCPResourceReadError::unknownResource();
        return {mcp::textResourceContents(uri, "{\"ok\":true}", "application/json")};
    }
};

} // namespace

// Returns 2 for a missing argument or an audit log that does not open, 1 when the session cannot
// start, and 0 after an orderly stop.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: mcp-test-server <endpoint-folder>\n";
        return 2;
    }
    const MCPLocalEndpointPaths paths(argv[1]);
    auto opened = AuditLog::open(paths.auditLogPath(), AuditLog::RetentionPolicy(500, 1'048'576, 1));
    if (!opened) {
        std::cerr << "audit: " << describe(opened.error()) << "\n";
        return 2;
    }
    std::shared_ptr<AuditLog> audit = std::move(*opened);
    // Declared before everything that holds a callback into it, so it is destroyed after those
    // locals.
    MainThread main;
    auto consent = ConsentState::create([&main](std::function<void()> work) { main.post(std::move(work)); });
    // Consent is enabled on the main thread, and sync makes sure that is done before the host is
    // created.
    main.sync([&] {
        consent->enable();
        return 0;
    });
    MCPServerHost::Dependencies deps;
    // Goes through sync, so the host must call it from a thread other than main's.
    deps.authorization = [&main, consent] {
        return main.sync([&] { return MCPServerHost::AuthorizationSnapshot{consent->snapshot()}; });
    };
    // There is nobody to ask here, so each request is declined at once.
    deps.confirmDestructive = [](const std::string&, const std::string&, std::stop_token,
                                 std::function<void(bool)> answer) { answer(false); };
    auto observer = main.sync([&] { return consent->connectionObserver(); });
    auto host = MCPServerHost::create(*MCPServerIdentity::make(QuaroProduct::tarvo, "1.2.3"),
                                      std::make_shared<EchoAdapter>(), audit, deps, observer);
    std::unique_ptr<MCPLocalServerSession> session;
    try {
        session = MCPLocalServerSession::start(host, paths);
    } catch (const std::exception& error) {
        std::cout << "failed: " << error.what() << std::endl;
        return 1;
    }
    // Printed only once the session has started, since the parent takes it as leave to use the
    // endpoint. The flush matters: output to a pipe is buffered, and the parent would wait for the
    // line.
    std::cout << "ready" << std::endl;
    char byte;
    // The bytes are thrown away; only the end of input, or a read error, ends the loop.
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    // Stopping comes before the message, so a parent that has read "stopped" can check what is
    // left in the folder.
    session->stop();
    std::cout << "stopped" << std::endl;
    return 0;
}
