// Runs the official MCP TypeScript SDK client against quaro-mcp-bridge over stdio: initialise,
// list tools and resources, call the first tool and read the first resource, then print what
// came back as one JSON object.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridge, handshake] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: bridge, args: [handshake], stderr: "inherit" });
const client = new Client({ name: "quaro-sdk-test", version: "1.0.0" });
await client.connect(transport);
const tools = await client.listTools();
const resources = await client.listResources();
const call = await client.callTool({ name: tools.tools[0].name, arguments: { text: "hello / world" } });
const read = await client.readResource({ uri: resources.resources[0].uri });
let unknownTool;
try {
    unknownTool = await client.callTool({ name: "no-such-tool", arguments: {} });
} catch (error) {
    unknownTool = { thrown: String(error) };
}
const result = {
    server: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    tools,
    resources,
    call,
    read,
    unknownTool,
};
await client.close();
process.stdout.write(JSON.stringify(result) + "\n");
