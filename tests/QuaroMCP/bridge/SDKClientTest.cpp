/*
 * Runs the MCP path end to end through three programs: a test server, the bridge, and the official
 * SDK's client under Node. The server must be up before the client starts, because the client is
 * handed the path of the handshake file in the server's state folder. The client prints one JSON
 * object, and the checks on names, tools, resources and calls read from it. The server is then
 * stopped, and only after that are the leftover files and the audit log examined.
 */
#include "QuaroMCP/AuditLogEntry.h"

#include "../QuaroMCPTestSupport.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

using namespace quaro;
using quaro::test::ChildProcess;
using quaro::test::TempFolder;

namespace {

namespace fs = std::filesystem;

// Installs the pinned SDK into the build tree when it is not there yet; the error text, if any.
std::string installSDKClient(const fs::path& directory)
{
    const fs::path source = TARVO_SDK_CLIENT_SOURCE;
    fs::create_directories(directory);
    // Copied on every run, so a changed client.mjs takes effect even when node_modules is kept.
    for (const char* name : {"package.json", "package-lock.json", "client.mjs"})
        fs::copy_file(source / name, directory / name, fs::copy_options::overwrite_existing);
    if (fs::exists(directory / "node_modules/@modelcontextprotocol/sdk/package.json"))
        return {};
    // `npm ci` installs exactly what the lock file names and fails when package.json disagrees
    // with it; `--ignore-scripts` keeps the packages' own install scripts from running.
    ChildProcess npm("npm", {"ci", "--no-audit", "--no-fund", "--ignore-scripts"}, directory.string());
    npm.closeInput();
    const std::string output = npm.readOutput(std::chrono::minutes(5));
    const std::string error = npm.readError(std::chrono::minutes(1));
    return npm.wait() == 0 ? std::string() : "npm ci failed: " + output + error;
}

// Expects one JSON value per line. Parsing throws on a malformed or blank line, so a damaged log
// ends the test; an empty text gives an empty list.
std::vector<nlohmann::json> auditLines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream text(quaro::test::readText(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

} // namespace

TEST(SDKClient, TheOfficialClientInitialisesListsCallsAndReadsThroughTheBridge)
{
    const fs::path sdk = TARVO_SDK_CLIENT_DIR;
    const std::string installError = installSDKClient(sdk);
    ASSERT_EQ(installError, "");

    TempFolder root;
    const std::string folder = root / "state";
    ChildProcess server(TARVO_MCP_TEST_SERVER, {folder});
    // Awaited before the client starts, so that the client does not race the server's startup.
    ASSERT_EQ(server.readLine(), std::optional<std::string>("ready"));

    ChildProcess client(
        "node", {(sdk / "client.mjs").string(), TARVO_BRIDGE_EXECUTABLE, folder + "/mcp-handshake.json"});
    client.closeInput();
    const std::string output = client.readOutput(std::chrono::minutes(2));
    const std::string errors = client.readError(std::chrono::seconds(5));
    ASSERT_EQ(client.wait(), 0) << errors;
    // With `false` as the last argument a parse error yields a discarded value instead of an
    // exception; is_object() then fails and prints what the client wrote.
    const auto result = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(result.is_object()) << output << errors;

    EXPECT_EQ(result["server"]["name"], "com.quaro.tarvo");
    EXPECT_EQ(result["server"]["title"], "Quaro Select");
    EXPECT_EQ(result["server"]["version"], "1.2.3");
    EXPECT_EQ(result["capabilities"],
              nlohmann::json::parse(R"({"tools":{"listChanged":false},"resources":{"listChanged":false}})"));

    ASSERT_EQ(result["tools"]["tools"].size(), 1u);
    const auto& tool = result["tools"]["tools"][0];
    EXPECT_EQ(tool["name"], "echo");
    EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(tool["annotations"],
              nlohmann::json::parse(
                  R"({"title":"Echo","readOnlyHint":true,"destructiveHint":false,"openWorldHint":false})"));
    EXPECT_EQ(result["resources"]["resources"][0]["uri"], "test://status");

    EXPECT_EQ(result["call"]["content"],
              nlohmann::json::parse(R"([{"type":"text","text":"echo: hello / world"}])"));
    EXPECT_EQ(result["call"]["isError"], false);
    EXPECT_EQ(result["read"]["contents"][0]["text"], "{\"ok\":true}");
    EXPECT_EQ(result["unknownTool"]["isError"], true);

    // The end of its input is the server's signal to stop.
    server.closeInput();
    EXPECT_EQ(server.readLine(), std::optional<std::string>("stopped"));
    EXPECT_EQ(server.wait(), 0);
    EXPECT_FALSE(quaro::test::exists(folder + "/mcp.sock"));
    EXPECT_FALSE(quaro::test::exists(folder + "/mcp-handshake.json"));

    // The persistent audit log holds the connection and every step of the call and the read.
    std::vector<std::string> steps;
    for (const auto& line : auditLines(folder + "/mcp-audit.jsonl"))
        steps.push_back(line["tool"].get<std::string>() + " " + line["phase"].get<std::string>());
    // Each step is "tool phase", such as "echo requested". Comparing whole lists fixes order and
    // number; the unknown tool called above leaves no step here.
    const std::vector<std::string> expected = {
        "connection allowed",
        "echo requested",
        "echo allowed",
        "echo completed",
        "resource:test://status requested",
        "resource:test://status allowed",
        "resource:test://status completed",
        "connection completed",
    };
    EXPECT_EQ(steps, expected);
}
