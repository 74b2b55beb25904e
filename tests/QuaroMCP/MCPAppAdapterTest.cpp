/*
 * Pins down the default behaviour of the adapter interface, using a minimal adapter that records
 * the calls reaching it. Arguments pass through prepareToolCall, whose result goes to
 * executePreparedToolCall, which in turn reaches callTool. A prepared call that carries a context
 * is refused on that path. The last test covers the values themselves: how a summary is tidied and
 * a rejection reason kept.
 */
#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPToolDescriptor.h"

#include <gtest/gtest.h>

using namespace quaro;

namespace {

// An adapter that provides only what it must; everything else is the interface's default.
class SimpleAdapter : public MCPAppAdapter {
public:
    std::vector<MCPToolDescriptor> tools() const override { return {}; }
    std::vector<MCPResourceDescriptor> resources() const override { return {}; }
    std::vector<MCPToolContent> callTool(const std::string& name, const MCPObject& arguments) override
    {
        calls.emplace_back(name, arguments);
        return {MCPToolContent{{"type", "text"}, {"text", "done " + name}}};
    }
    std::vector<MCPResourceContents> readResource(const std::string&) override { return {}; }

    // Name and arguments of the calls in the order they arrived; an empty list shows that callTool
    // was not reached.
    std::vector<std::pair<std::string, MCPObject>> calls;
};

} // namespace

TEST(MCPAppAdapter, DefaultPrepareCountsTheArguments)
{
    SimpleAdapter adapter;
    MCPPreparedToolCall none = adapter.prepareToolCall("undo", {});
    // The default summary gives the number of arguments and none of their names or values, so an
    // id and a rating read "args:2".
    EXPECT_EQ(none.summary, "args:0");
    EXPECT_FALSE(none.context);

    MCPObject arguments{{"id", "a"}, {"rating", 3}};
    MCPPreparedToolCall two = adapter.prepareToolCall("rate", arguments);
    EXPECT_EQ(two.summary, "args:2");
    EXPECT_EQ(two.arguments, arguments);
}

TEST(MCPAppAdapter, DefaultExecutionReachesCallToolWithTheClientsArguments)
{
    SimpleAdapter adapter;
    MCPObject arguments{{"id", "a"}, {"rating", 3}};
    MCPToolCallOutcome outcome =
        adapter.executePreparedToolCall("rate", adapter.prepareToolCall("rate", arguments));
    EXPECT_EQ(outcome.status, MCPToolCallOutcome::Status::success);
    EXPECT_FALSE(outcome.reason);
    ASSERT_EQ(outcome.content.size(), 1u);
    EXPECT_EQ(outcome.content[0]["text"], "done rate");
    ASSERT_EQ(adapter.calls.size(), 1u);
    EXPECT_EQ(adapter.calls[0].second, arguments);
}

TEST(MCPAppAdapter, APreparedContextIsNeverRunByTheDefaults)
{
    SimpleAdapter adapter;
    // Built by hand because the default prepareToolCall attaches no context, and it is the context
    // that makes the default execution refuse.
    MCPPreparedToolCall prepared({}, "rate one photo", MCPValue{{"revision", 4}});
    try {
        adapter.executePreparedToolCall("rate", prepared);
        FAIL() << "the default execution ran a call whose context nobody checked";
    } catch (const MCPPreparedToolCallError& error) {
        EXPECT_STREQ(error.what(), "The adapter did not revalidate the prepared app state.");
        EXPECT_EQ(error.code(), MCPPreparedToolCallError::Code::unhandledContext);
    }
    EXPECT_TRUE(adapter.calls.empty());
}

TEST(MCPPreparedToolCall, SummariesAreNormalised)
{
    // A run of blanks, line breaks included, becomes one space and the ends are trimmed. A summary
    // with nothing left gets a fixed text instead of staying empty.
    EXPECT_EQ(MCPPreparedToolCall({}, "  rate\n  IMG_1.CR3 ").summary, "rate IMG_1.CR3");
    EXPECT_EQ(MCPPreparedToolCall({}, " \t ").summary, "Summary unavailable.");
    EXPECT_EQ(MCPPreflightRejection("asset:missing").reason(), "asset:missing");
}
