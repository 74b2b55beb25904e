// An AI agent driven line by line: runs the official MCP TypeScript SDK client against
// quaro-mcp-bridge over stdio, prints {"ready": ...} once connected, then reads one JSON request
// per line from standard input and prints one JSON answer per line, so a test can look at the
// application between calls. Requests: {"op": "listTools"}, {"op": "listResources"},
// {"op": "call", "name": ..., "arguments": {...}}, {"op": "read", "uri": ...}. A request the
// server refuses answers {"thrown": text}. {"op": "start", ...} makes a call like "call" but
// does not wait for it: it answers nothing now and {"late": answer} whenever the answer comes,
// after whatever was asked meanwhile. A started call with a "tag" can be cancelled with
// {"op": "abort", "tag": ...}, as the SDK does on a timeout: it sends notifications/cancelled and
// the call's late answer is {"late": {"thrown": ...}}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { createInterface } from "node:readline";

const [bridge, handshake] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: bridge, args: [handshake], stderr: "inherit" });
const client = new Client({ name: "tarvo-agent-test", version: "1.0.0" });
await client.connect(transport);
const say = (value) => process.stdout.write(JSON.stringify(value) + "\n");
say({ ready: true, server: client.getServerVersion() });

// A destructive call waits for the user; the SDK's own 60-second default must not end it first.
const options = { timeout: 600000 };
const aborts = new Map();
for await (const line of createInterface({ input: process.stdin })) {
    if (line.trim() === "") continue;
    const request = JSON.parse(line);
    try {
        if (request.op === "listTools") say(await client.listTools(undefined, options));
        else if (request.op === "listResources") say(await client.listResources(undefined, options));
        else if (request.op === "read") say(await client.readResource({ uri: request.uri }, options));
        else if (request.op === "call")
            say(await client.callTool({ name: request.name, arguments: request.arguments ?? {} }, undefined, options));
        else if (request.op === "start") {
            const abort = new AbortController();
            if (request.tag !== undefined) aborts.set(request.tag, abort);
            const call = { name: request.name, arguments: request.arguments ?? {} };
            client.callTool(call, undefined, { ...options, signal: abort.signal }).then(
                (answer) => say({ late: answer }),
                (error) => say({ late: { thrown: String(error) } }),
            );
        } else if (request.op === "abort") aborts.get(request.tag)?.abort("the agent gave up");
        else say({ thrown: "unknown op " + request.op });
    } catch (error) {
        say({ thrown: String(error) });
    }
}
await client.close();
