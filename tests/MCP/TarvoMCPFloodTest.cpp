// An agent that pipelines a hundred thousand exports on one raw connection to the real service
// while the user is asked about the first: the calls past the bound on those waiting for the user
// are refused at once with a clear error, the application's resident memory stays bounded (the
// figures are printed), a get_cull_stats sent after the flood is answered, and switching access
// off refuses the calls that waited.

#include "MCPTestSupport.h"

#include "App/WindowConsentPrompt.h"
#include "QuaroMCP/MCPBridgeHandshakeFormat.h"
#include "QuaroMCP/MCPServerHost.h"
#include "QuaroMCP/MCPSocketTestSupport.h"

#include <QFile>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tarvo {
namespace {

using test::JSON;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

// The process's resident memory in MiB, from /proc.
double residentMiB()
{
    // An unreadable status file gives 0, so on a system without it the printed figures are wrong
    // but no expectation fails, as none rests on memory.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The file is read whole because files in /proc report a size of zero. The wanted line holds a
    // number in kB after its six-character label: 204800 kB gives 200.0 MiB.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

std::string request(std::int64_t id, const std::string& method, const JSON& params)
{
    // A message is one line. dump() without an indent escapes newlines inside strings, so the one
    // added here is the only raw newline and marks the end of the request.
    return JSON{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string textOf(const JSON& reply)
{
    const JSON& content = reply["result"]["content"];
    // An empty content array gives an empty text, which matches neither refusal in the reader and
    // so lands among the other texts.
    return content.is_array() && !content.empty() ? content[0].value("text", "") : "";
}

TEST(AgentFlood, PipelinedExportsPastTheWaitingBoundAreRefusedAtOnceAndTheStatsStillAnswer)
{
    constexpr std::int64_t calls = 100'000;
    // The ids tell the replies apart: 0 is the initialize request, 1 to 100,000 are the exports,
    // and 100,001 is the statistics call.
    constexpr std::int64_t statsID = calls + 1;
    // Taken from the host, so the expected counts follow it. With a bound of 50, for example,
    // 99,950 exports would be refused at once and 50 would wait.
    constexpr auto bound = static_cast<std::int64_t>(quaro::MCPServerHost::maximumWaitingCallsPerConnection);

    test::Shoot shoot{6};
    ASSERT_TRUE(shoot.open());
    // Declared before the service, so it is destroyed after it: the prompt given to the service
    // holds this window's address.
    QWidget window;
    window.resize(400, 300);
    auto service = test::makeService(*shoot.state, shoot.path(QStringLiteral("state")));
    // Nothing in this test answers the prompt, so the exports within the bound stay waiting until
    // access is switched off.
    service->setConsentPrompt(std::make_shared<WindowConsentPrompt>(&window));
    service->setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return service->consent().enabled(); }, test::slowMs));

    const auto bytes = quaro::MCPBridgeHandshakeFormat::readFile(service->endpointPaths().handshakePath());
    ASSERT_TRUE(bytes);
    const auto handshake = quaro::MCPBridgeHandshakeFormat::decode(*bytes);
    ASSERT_TRUE(handshake);
    quaro::test::SocketClient client(handshake->socketPath);
    ASSERT_TRUE(client.connected());
    // The token from the handshake file goes first, on a line of its own, ahead of any JSON-RPC
    // message.
    ASSERT_TRUE(client.write(handshake->token + "\n"));
    ASSERT_TRUE(client.write(request(0, "initialize",
                                     {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", JSON::object()},
                                      {"clientInfo", {{"name", "flood"}, {"version", "1"}}}})));
    // The initialize reply is taken here, before the reader thread starts, or it would be counted
    // among the answered exports.
    ASSERT_TRUE(client.readLine(std::chrono::seconds(60)));
    ASSERT_TRUE(
        client.write(JSON{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n"));
    // Write consent belongs to the connection: given once the service has seen it open.
    ASSERT_TRUE(
        waitUntil([&] { return service->consent().currentConnectionID().has_value(); }, test::slowMs));
    service->consent().setAllowWrites(true);

    // The answers, read as they come on a thread of their own.
    std::mutex mutex;
    // The mutex guards these counters, the texts, the statistics reply and its arrival time: the
    // reader fills them while the main thread polls them.
    std::int64_t answered = 0;
    std::int64_t refusedAtOnce = 0;
    std::int64_t refusedByConsent = 0;
    std::vector<std::string> otherTexts;
    std::optional<JSON> stats;
    // Clock ticks rather than a time point, so the writer can publish them atomically without
    // taking the mutex.
    std::atomic<Clock::rep> statsSent{0};
    Clock::time_point statsAnswered;
    std::atomic<bool> reading = true;
    std::thread reader([&] {
        while (reading) {
            // The short timeout lets the loop notice that reading has turned false. No line within
            // 200 ms just means trying again.
            const std::optional<std::string> line = client.readLine(std::chrono::milliseconds(200));
            if (!line)
                continue;
            const JSON reply = JSON::parse(*line, nullptr, false);
            std::lock_guard lock(mutex);
            // The statistics reply is kept apart and not counted, so the answered count covers
            // exports alone. A reply without an id falls back to -1, which matches no request.
            if (reply.value("id", std::int64_t(-1)) == statsID) {
                statsAnswered = Clock::now();
                stats = reply;
                continue;
            }
            ++answered;
            const std::string text = textOf(reply);
            if (text.starts_with("Too many calls are waiting for the user's confirmation"))
                ++refusedAtOnce;
            else if (text == "Not permitted: destructive-tier tools are not enabled for this session.")
                ++refusedByConsent;
            else if (otherTexts.size() < 5)
                otherTexts.push_back(reply.dump());
        }
    });
    std::atomic<bool> written = false;
    std::atomic<bool> failed = false;
    std::thread writer([&] {
        const JSON params = {{"name", "export_xmp"}, {"arguments", JSON::object()}};
        std::string batch;
        for (std::int64_t id = 1; id <= calls; ++id) {
            batch += request(id, "tools/call", params);
            // A hundred writes of a thousand requests each. The second condition sends the
            // remainder should the number of calls stop being a multiple of 1000.
            if (id % 1000 == 0 || id == calls) {
                if (!client.write(batch)) {
                    failed = true;
                    return;
                }
                batch.clear();
            }
        }
        // Stored before the write, so the reader cannot see the answer before the start time is
        // set. The measured time therefore includes the write itself.
        statsSent = Clock::now().time_since_epoch().count();
        client.write(
            request(statsID, "tools/call", {{"name", "get_cull_stats"}, {"arguments", JSON::object()}}));
        written = true;
    });

    const double before = residentMiB();
    double peak = before;
    const auto started = Clock::now();
    const bool floodAnswered = waitUntil(
        [&] {
            peak = std::max(peak, residentMiB());
            // A failed write ends the wait at once instead of after ten minutes. The wait then
            // counts as successful, and the check on the written flag reports the failure.
            if (failed)
                return true;
            std::lock_guard lock(mutex);
            // The calls within the bound are still unanswered here, so the count must stop exactly
            // at the difference. One answer too many would keep this false until the timeout.
            return stats.has_value() && answered == calls - bound;
        },
        600'000);
    const auto floodSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The statistics answer can arrive before the writer has set its written flag, so the flag is
    // checked only after the join.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(floodAnswered);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(test::Agent::text((*stats)["result"])["decided"], 0) << stats->dump();
        EXPECT_EQ(refusedAtOnce, calls - bound);
        EXPECT_TRUE(otherTexts.empty()) << otherTexts.front();
        const auto statsMs = std::chrono::duration<double, std::milli>(
                                 statsAnswered - Clock::time_point(Clock::duration(statsSent.load())))
                                 .count();
        std::printf("[ flood ] %lld exports pipelined, %lld waiting for the user, answered in %.1f s; "
                    "get_cull_stats sent after them answered in %.1f ms; resident memory %.1f MiB before, "
                    "%.1f MiB at most during the flood (+%.1f MiB)\n",
                    static_cast<long long>(calls), static_cast<long long>(bound), floodSeconds, statsMs,
                    before, peak, peak - before);
    }

    // Switching access off refuses the calls that waited, each with its verdict on record.
    service->setEnabled(false);
    // The remaining replies arrive now, which brings the count from calls - bound up to all
    // 100,000.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return answered == calls;
        },
        test::slowMs));
    reading = false;
    // Once the reader has ended, its counters can be read without the mutex, as the next check
    // does.
    reader.join();
    EXPECT_EQ(refusedByConsent, bound);
    std::printf("[ flood ] resident memory %.1f MiB once the waiting calls were refused\n", residentMiB());
    std::size_t denied = 0;
    // A match adds 1. The total must equal the bound exactly, so the calls refused at once may not
    // appear here with the same reason.
    for (const quaro::AuditLogEntry& entry : service->audit()->recent(1000))
        denied += entry.tool() == "export_xmp" &&
                  entry.reason() == std::optional<std::string>("consent:destructive");
    EXPECT_EQ(denied, static_cast<std::size_t>(bound));
    // The stop begun by switching access off is waited out before the service and the window are
    // destroyed.
    auto stopped = service->waitForLifecycleTransition();
    EXPECT_TRUE(waitUntil([&] { return stopped.isFinished(); }, test::slowMs));
}

} // namespace
} // namespace tarvo
