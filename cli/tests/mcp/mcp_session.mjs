// One MCP session over `quovix-cli mcp` for the real-window smoke: lists the tools, calls
// get_selection, then times 200 calls of it. Prints one JSON line.
// Usage: node mcp_session.mjs PATH/TO/quovix-cli (exits 77 without the SDK).
let Client, StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch {
  process.exit(77);
}
const client = new Client({ name: 'smoke', version: '1' });
await client.connect(new StdioClientTransport({ command: process.argv[2], args: ['mcp'], env: process.env }));
const tools = await client.listTools();
const selection = await client.callTool({ name: 'get_selection', arguments: {} });
const rounds = [];
for (let i = 0; i < 200; i++) {
  const t = performance.now();
  await client.callTool({ name: 'get_selection', arguments: {} });
  rounds.push(performance.now() - t);
}
rounds.sort((a, b) => a - b);
console.log(
  JSON.stringify({
    tools: tools.tools.map((t) => t.name),
    selection,
    medianMs: rounds[100],
    p95Ms: rounds[189],
  }),
);
await client.close();
