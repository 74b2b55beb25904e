// The server host's tool-call and resource-read pipelines: consent, preparation, confirmation,
// the audit and execution, and what a call answers when one of them fails.

#include "MCPServerHostFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace quaro;
using namespace std::chrono_literals;
using quaro::test::auditSteps;
using quaro::test::countSchema;
using quaro::test::FailingAudit;
using quaro::test::FakeAdapter;
using quaro::test::HostFixture;
using quaro::test::initialisedThenWipe;
using quaro::test::InMemoryTransport;
using quaro::test::lifecycleText;
using quaro::test::listenBeside;
using quaro::test::TestClient;

// Drives tool calls and resource reads through a server host and compares the reply, the audit
// steps in order and how often the fake adapter was reached. Two tests are tables that build a
// fresh HostFixture for each row; the others script one situation step by step. Consent and the
// adapter's behaviour are changed after start(), so the handshake runs with the fixture's defaults
// and the change applies to the calls that follow. The last test builds its own host instead,
// because it has to hold back the answers to many confirmations at once.
TEST(MCPServerHost, ToolCallsEndAsThePipelineDecides)
{
    using Entries = std::vector<std::string>;
    // One row: consent and arrange set the scene, tool and arguments make the call, and the last
    // four fields are what must come of it. An empty arrange leaves the adapter and the
    // confirmation as the fixture made them.
    struct Case {
        const char* name;
        std::string tool;
        MCPValue arguments;
        ConsentSnapshot consent;
        std::function<void(HostFixture&)> arrange;
        std::string text;
        bool isError;
        // The audit steps expected, oldest first, each as the tool's name, the stage reached and,
        // where there is one, the reason.
        Entries entries;
        // Counts attempts, not successes: an execution that throws still makes this 1.
        int executions;
    };
    // The last of the three flags is the destructive one, so {true, true, false} lets rate run and
    // refuses wipe.
    const ConsentSnapshot everything{true, true, true};
    // The rows go from lookup through consent, argument check, preparation and confirmation to
    // execution. An unknown tool leaves no audit entry at all, while a known tool that is refused
    // leaves requested followed by denied or failed. Of the refusals, only those after allowed
    // have executions at 1.
    const Case cases[] = {
        {"unknown tool, even with consent off",
         "nope",
         MCPValue::object(),
         {},
         {},
         "Unknown tool.",
         true,
         {},
         0},
        {"consent off",
         "look",
         {{"n", 1}},
         {},
         {},
         "Not permitted: read-tier tools are not enabled for this session.",
         true,
         {"look requested", "look denied consent:read"},
         0},
        {"writes allowed",
         "rate",
         MCPValue::object(),
         {true, true, false},
         {},
         "ran rate",
         false,
         {"rate requested", "rate allowed", "rate completed"},
         1},
        {"destructive not allowed",
         "wipe",
         MCPValue::object(),
         {true, true, false},
         {},
         "Not permitted: destructive-tier tools are not enabled for this session.",
         true,
         {"wipe requested", "wipe denied consent:destructive"},
         0},
        {"arguments that do not match",
         "look",
         {{"n", "one"}},
         everything,
         {},
         "arguments.n: expected integer, got string",
         true,
         {"look requested", "look failed input-schema"},
         0},
        {"unknown argument",
         "look",
         {{"m", 1}},
         everything,
         {},
         "arguments: unknown property is not allowed",
         true,
         {"look requested", "look failed input-schema"},
         0},
        {"business rejection with a space",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // A reason containing a space is not passed on in any form: the reply and the audit
             // both say unspecified.
             f.adapter->prepare = [](const std::string&, const MCPObject&) -> MCPPreparedToolCall {
                 throw MCPPreflightRejection("Folder Busy");
             };
         },
         "Tool preparation failed. Reason: unspecified.",
         true,
         {"rate requested", "rate failed preflight:unspecified"},
         0},
        {"business rejection upper-case",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // Upper case alone does not disqualify a reason. It is lower-cased, so FOLDER-BUSY
             // becomes folder-busy in the reply and in the audit.
             f.adapter->prepare = [](const std::string&, const MCPObject&) -> MCPPreparedToolCall {
                 throw MCPPreflightRejection("FOLDER-BUSY");
             };
         },
         "Tool preparation failed. Reason: folder-busy.",
         true,
         {"rate requested", "rate failed preflight:folder-busy"},
         0},
        {"preparation fails otherwise",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // Any exception other than a rejection gets the general sentence. Its own text must
             // reach neither the client nor the audit steps, which is why it is a string that
             // would stand out.
             f.adapter->prepare = [](const std::string&, const MCPObject&) -> MCPPreparedToolCall {
                 throw std::runtime_error("secret detail");
             };
         },
         "Tool preparation failed.",
         true,
         {"rate requested", "rate failed preflight"},
         0},
        {"destructive call not confirmed",
         "wipe",
         MCPValue::object(),
         everything,
         [](HostFixture& f) { f.confirm = [] { return false; }; },
         "The destructive action was not confirmed.",
         true,
         {"wipe requested", "wipe denied unconfirmed"},
         0},
        {"destructive consent withdrawn while confirming",
         "wipe",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // The user says yes, but destructive consent goes first. The host has to read consent
             // again after the answer; judged by the snapshot taken before the question, the wipe
             // would run. The fixture calls confirm with its mutex released, so setConsent can
             // lock it here.
             f.confirm = [&f] {
                 f.setConsent({true, true, false});
                 return true;
             };
         },
         "Not permitted: destructive-tier tools are not enabled for this session.",
         true,
         {"wipe requested", "wipe denied consent:destructive"},
         0},
        {"execution throws",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // By now allowed is on record, so the call ends with a failed entry after it.
             f.adapter->execute = [](const std::string&, const MCPPreparedToolCall&) -> MCPToolCallOutcome {
                 throw std::runtime_error("secret detail");
             };
         },
         "Tool execution failed.",
         true,
         {"rate requested", "rate allowed", "rate failed execution"},
         1},
        {"outcome failed",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // An outcome's reason is normalised character by character: Not Found! becomes
             // not-found-, with the space and the exclamation mark each turned into a hyphen. A
             // preflight reason with a space is replaced as a whole instead. The outcome's content
             // still reaches the client.
             f.adapter->execute = [](const std::string&, const MCPPreparedToolCall&) {
                 return MCPToolCallOutcomes::failed("Not Found!", {mcp::textContent("missing")});
             };
         },
         "missing",
         true,
         {"rate requested", "rate allowed", "rate failed business:not-found-"},
         1},
        {"outcome skipped",
         "rate",
         MCPValue::object(),
         everything,
         [](HostFixture& f) {
             // Skipping is not an error to the client, so isError stays false; the reason
             // unchanged appears in the audit and not in the reply's text.
             f.adapter->execute = [](const std::string&, const MCPPreparedToolCall&) {
                 return MCPToolCallOutcomes::skipped("unchanged", {mcp::textContent("nothing to do")});
             };
         },
         "nothing to do",
         false,
         {"rate requested", "rate allowed", "rate skipped unchanged"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFixture fixture;
        fixture.start();
        // Replaces the full consent the fixture begins with. The host gets its snapshot through
        // the authorization callback, so the next call already sees the new value.
        fixture.setConsent(c.consent);
        // An empty std::function tests as false; calling one would throw std::bad_function_call.
        if (c.arrange)
            c.arrange(fixture);
        const MCPValue result = fixture.client.callTool(c.tool, c.arguments);
        EXPECT_EQ(result["content"][0]["text"], c.text);
        EXPECT_EQ(result["isError"], c.isError);
        EXPECT_EQ(auditSteps(*fixture.audit), c.entries);
        EXPECT_EQ(fixture.adapter->executions, c.executions);
        // Without destructive consent the user must not even be asked. The row that withdraws
        // consent during the question starts with it granted, so it is rightly left out of this
        // check.
        if (c.tool == "wipe" && !c.consent.allowDestructive) {
            EXPECT_EQ(fixture.confirmations, 0);
        }
    }
}

// Looks at the detail of each entry rather than its step, over three calls: a look refused for
// lack of consent, a rate that runs, and a rate whose preparation is rejected.
TEST(MCPServerHost, AuditDetailsCarryTheArgumentCountThenTheSummaryAndRejectionsTheirReasonInMeta)
{
    HostFixture fixture;
    fixture.start();
    fixture.setConsent({});
    fixture.client.callTool("look", {{"n", 1}});
    fixture.setConsent({true, true, true});
    // The stray spaces and the line break show that the summary is folded into single spaces and
    // trimmed before it is recorded.
    fixture.adapter->prepare = [](const std::string&, const MCPObject& arguments) {
        return MCPPreparedToolCall(arguments, "  rate   three \n photos ");
    };
    fixture.client.callTool("rate");
    fixture.adapter->prepare = [](const std::string&, const MCPObject&) -> MCPPreparedToolCall {
        throw MCPPreflightRejection("folder-busy");
    };
    const MCPValue rejected = fixture.client.callTool("rate");
    // The reason is also given as a field of its own, so a client need not pick it out of the
    // sentence in the reply's text.
    EXPECT_EQ(rejected["_meta"], MCPValue({{"com.quaro.mcp/preflightReason", "folder-busy"}}));

    std::vector<std::string> details;
    for (const auto& entry : fixture.audit->recent(100))
        details.push_back(entry.detail());
    // Oldest first: two entries for the refused look with its one argument, three for the rate
    // that ran, two for the rejected one. Even the requested entry of the second call carries the
    // summary, so it is written only once preparation has finished; where there is no summary, the
    // argument count takes its place.
    EXPECT_EQ(details, (std::vector<std::string>{"args:1", "args:1", "rate three photos", "rate three photos",
                                                 "rate three photos", "args:0", "args:0"}));
}

// One failed write is enough to turn the host unhealthy, and it stays so for every later request
// in the test although consent is complete.
TEST(MCPServerHost, AFailedRequiredAuditWriteAnswersAuditUnavailableFromThenOn)
{
    FailingAudit failing;
    HostFixture fixture(failing.log);
    fixture.start();
    // requested and allowed are written, completed is not: the tool has acted all the same.
    failing.writesLeft = 2;
    const MCPValue first = fixture.client.callTool("rate");
    EXPECT_EQ(first["content"][0]["text"], "Audit unavailable.");
    EXPECT_EQ(first["isError"], true);
    EXPECT_EQ(fixture.adapter->executions, 1);
    EXPECT_FALSE(fixture.host->isAuditHealthy());

    // Refused before it reaches the adapter, so executions stays at 1 below.
    EXPECT_EQ(fixture.client.callTool("look")["content"][0]["text"], "Audit unavailable.");
    EXPECT_EQ(fixture.adapter->executions, 1);
    // A read has no error result to carry the message, so it arrives as a protocol error; the
    // listing after it simply comes back empty.
    const MCPValue read = fixture.client.request("resources/read", {{"uri", "test://a"}});
    EXPECT_EQ(read["error"]["message"], "Internal error: Audit unavailable");
    EXPECT_TRUE(fixture.client.request("tools/list")["result"]["tools"].empty());
}

TEST(MCPServerHost, AFailedDenialRecordStillReturnsTheRefusal)
{
    FailingAudit failing;
    HostFixture fixture(failing.log);
    fixture.start();
    fixture.setConsent({});
    // From here no entry can be written, neither requested nor denied. The refusal keeps its own
    // wording all the same, since nothing is going to run that would need a record.
    failing.writesLeft = 0;
    EXPECT_EQ(fixture.client.callTool("look")["content"][0]["text"],
              "Not permitted: read-tier tools are not enabled for this session.");
}

// Calls the host's handlers directly, because only then can the test choose the generation a
// request belongs to.
TEST(MCPServerHost, ACallWhoseConnectionIsReplacedWhilePreparingAnswersServerUnavailable)
{
    HostFixture fixture;
    fixture.start();
    // Taken while the connection is live; after stop() the same number marks a request whose
    // connection has gone.
    const std::uint64_t generation = fixture.host->generation();
    // Stopping from inside prepare puts the loss of the connection in the middle of the call on
    // one thread, so the test depends on no timing. It also requires stop() to return while a call
    // is under way.
    fixture.adapter->prepare = [&](const std::string&, const MCPObject& arguments) {
        fixture.host->stop();
        return MCPPreparedToolCall(arguments, "summary");
    };
    const auto result = fixture.host->handleCallTool("rate", {}, generation);
    EXPECT_EQ(fixture.text(result), "Server unavailable");
    EXPECT_TRUE(result.isError);
    // Not even requested is written, because that entry follows preparation and the call is
    // already stale by then.
    EXPECT_TRUE(auditSteps(*fixture.audit).empty());
    EXPECT_EQ(fixture.adapter->executions, 0);
    // A stale listing is answered with an empty list, whereas a stale read throws.
    EXPECT_TRUE(fixture.host->handleListTools(generation).empty());
    try {
        fixture.host->handleReadResource("test://a", generation);
        // Without this a read that returned normally would skip the catch block and pass.
        ADD_FAILURE() << "a stale read was served";
    } catch (const mcp::Error& error) {
        EXPECT_EQ(error.message(), "Internal error: Server unavailable");
    }
}

TEST(MCPServerHost, ResourceReadsAreGatedAuditedAndMappedToTheirErrors)
{
    // An empty error marks the row that succeeds; reads counts the calls that got as far as the
    // adapter.
    struct Case {
        const char* name;
        std::string uri;
        bool enabled;
        std::function<void(HostFixture&)> arrange;
        std::optional<std::string> error;
        std::vector<std::string> entries;
        int reads;
    };
    const Case cases[] = {
        {"consent off, registered",
         "test://a",
         false,
         {},
         "Server error: Resource not found",
         {"resource:test://a denied gate"},
         0},
        {"consent off, unknown",
         "test://b",
         false,
         {},
         "Server error: Resource not found",
         {"resource:unknown denied gate"},
         0},
        {"unknown URI",
         "test://A",
         true,
         {},
         "Server error: Resource not found",
         {"resource:unknown requested", "resource:unknown failed unknown-resource"},
         0},
        {"adapter does not serve it",
         "test://a",
         true,
         [](HostFixture& f) {
             // The client sees the same reply as for an unregistered URI. The audit differs, with
             // requested and allowed before the failure, because the adapter was asked.
             f.adapter->read = [](const std::string&) -> std::vector<MCPResourceContents> {
                 throw MCPResourceReadError::unknownResource();
             };
         },
         "Server error: Resource not found",
         {"resource:test://a requested", "resource:test://a allowed",
          "resource:test://a failed unknown-resource"},
         1},
        {"adapter fails",
         "test://a",
         true,
         [](HostFixture& f) {
             // Any other exception becomes the general internal error, and its text is kept out of
             // the reply and the audit steps.
             f.adapter->read = [](const std::string&) -> std::vector<MCPResourceContents> {
                 throw std::runtime_error("secret");
             };
         },
         "Internal error: Resource read failed",
         {"resource:test://a requested", "resource:test://a allowed",
          "resource:test://a failed adapter-error"},
         1},
        {"read",
         "test://a",
         true,
         {},
         std::nullopt,
         {"resource:test://a requested", "resource:test://a allowed", "resource:test://a completed"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFixture fixture;
        fixture.start();
        // Resource reads need the first flag only; the other two stay off in every row, including
        // the one that succeeds.
        fixture.setConsent({c.enabled, false, false});
        if (c.arrange)
            c.arrange(fixture);
        const MCPValue reply = fixture.client.request("resources/read", {{"uri", c.uri}});
        if (c.error) {
            EXPECT_EQ(reply["error"]["message"], *c.error);
            if (c.error->starts_with("Server error")) {
                EXPECT_EQ(reply["error"]["code"], -32002);
            }
        } else {
            EXPECT_EQ(reply["result"]["contents"][0]["text"], "contents of test://a");
        }
        EXPECT_EQ(auditSteps(*fixture.audit), c.entries);
        EXPECT_EQ(fixture.adapter->reads, c.reads);
    }
}

// Confirmations are collected instead of answered, so a waiting call holds no thread and the test
// ends each one when it chooses.
TEST(MCPServerHost, OnlySoManyCallsWaitForTheUserTheRestAreRefusedAtOnceAndOnRecordOncePerRun)
{
    // The user answers nothing until the test says so.
    std::mutex mutex;
    std::vector<std::function<void(bool)>> questions;
    auto audit = std::make_shared<AuditLog>(1000);
    auto adapter = std::make_shared<FakeAdapter>();
    adapter->toolList = {MCPToolDescriptor("wipe", "Destroys.", countSchema, ToolTier::destructive)};
    std::atomic<int> preparations = 0;
    adapter->prepare = [&](const std::string&, const MCPObject& arguments) {
        ++preparations;
        return MCPPreparedToolCall(arguments, "wipe it");
    };
    MCPServerHost::Dependencies deps;
    deps.authorization = [] { return MCPServerHost::AuthorizationSnapshot{{true, true, true}}; };
    deps.confirmDestructive = [&](const std::string&, const std::string&, std::stop_token,
                                  std::function<void(bool)> answer) {
        std::lock_guard lock(mutex);
        questions.push_back(std::move(answer));
    };
    auto host = MCPServerHost::create(*MCPServerIdentity::make(QuaroProduct::tarvo, "1.0.0"), adapter, audit,
                                      deps, MCPConnectionObserver::uncheckedInert());
    host->start(std::make_shared<InMemoryTransport>());

    std::vector<std::string> ended;
    const auto call = [&] {
        MCPServerHost::CallContinuation continuation;
        // Runs the rest of the call at once on the thread that answered. When an answer returns,
        // the call is therefore finished and the counts can be checked without waiting.
        continuation.resume = [](std::function<void()> rest) { rest(); };
        continuation.done = [&](const std::optional<mcp::CallToolResult>& result) {
            std::lock_guard lock(mutex);
            // A missing or empty result is stored as an empty text, so ended grows by one for each
            // call that ends.
            ended.push_back(result && !result->content.empty() ? mcp::textOf(result->content[0]) : "");
        };
        host->callTool("wipe", MCPObject(), std::nullopt, std::move(continuation));
    };
    const auto asked = [&] {
        std::lock_guard lock(mutex);
        return questions.size();
    };
    const auto count = [](const std::vector<std::string>& steps, const std::string& step) {
        return std::count(steps.begin(), steps.end(), step);
    };
    constexpr std::size_t bound = MCPServerHost::maximumWaitingCallsPerConnection;

    // Ten calls more than may wait: the first ones up to the bound each put a question, the last
    // ten end immediately.
    for (std::size_t i = 0; i < bound + 10; ++i)
        call();
    EXPECT_EQ(asked(), bound);
    ASSERT_EQ(ended.size(), 10u);
    for (const std::string& text : ended)
        EXPECT_TRUE(text.starts_with("Too many calls are waiting for the user's confirmation")) << text;
    // The run of refusals is one denial on record; nothing of them was prepared.
    std::vector<std::string> steps = auditSteps(*audit);
    EXPECT_EQ(count(steps, "wipe denied waiting-limit"), 1);
    // One requested entry for each waiting call, plus one for the whole run of refusals.
    EXPECT_EQ(count(steps, "wipe requested"), static_cast<long>(bound) + 1);
    EXPECT_EQ(preparations, static_cast<int>(bound));

    // An answer gives its place to the next call; the one after is refused and on record again.
    questions.front()(false);
    // The first of these takes the freed place. The second is refused, and since a call was
    // admitted in between it begins a new run with a denial of its own.
    call();
    call();
    // The answered question is still in the list, so this counts the questions put so far and not
    // those open.
    EXPECT_EQ(asked(), bound + 1);
    steps = auditSteps(*audit);
    EXPECT_EQ(count(steps, "wipe denied waiting-limit"), 2);
    EXPECT_EQ(count(steps, "wipe denied unconfirmed"), 1);

    // Every place comes back once the user has answered.
    for (std::size_t i = 1; i < questions.size(); ++i)
        questions[i](false);
    // Emptied so that asked() counts from zero again; reaching the bound once more shows that no
    // place was lost.
    questions.clear();
    for (std::size_t i = 0; i < bound; ++i)
        call();
    EXPECT_EQ(asked(), bound);
    // Answered without holding mutex, because done locks it on this same thread and a std::mutex
    // must not be locked twice by its owner.
    for (const auto& answer : questions)
        answer(false);
    // There is no fixture here whose destructor would stop the host.
    host->stop();
}
