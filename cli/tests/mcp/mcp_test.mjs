// quovix-cli's MCP server as an assistant's SDK client sees it: the handshake, the tool list
// with Quovix down and up, tool results with images, launch_quovix's list-changed notice, and
// protocol errors. Usage: node mcp_test.mjs PATH/TO/quovix-cli (exits 77 without the SDK).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
let Client, StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch {
  console.log('skipped: run npm ci in cli/tests/mcp');
  process.exit(77);
}
const { startFake, TOOLS } = await import('./fake_desktop.mjs');
const cliPath = process.argv[2];
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quovix-mcp-'));

async function connect(dataHome, command = cliPath) {
  const client = new Client({ name: 'test', version: '1' });
  const transport = new StdioClientTransport({
    command,
    args: ['mcp'],
    env: { ...process.env, XDG_DATA_HOME: dataHome },
  });
  await client.connect(transport);
  return client;
}

// Raw lines in and out, for what the SDK hides: parse errors, unknown methods, the order of a
// notification and a reply, the exit code.
function raw(dataHome, command = cliPath) {
  const child = spawn(command, ['mcp'], { env: { ...process.env, XDG_DATA_HOME: dataHome } });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    lines.push(JSON.parse(l));
    waiters.splice(0).forEach((w) => w());
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    send: (text) => child.stdin.write(text + '\n'),
    async next(count) {
      while (lines.length < count) await new Promise((r) => waiters.push(r));
      return lines.splice(0, count);
    },
    end: () => child.stdin.end(),
    exited,
    child,
  };
}

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push(`ok - ${name}`);
  } catch (e) {
    results.push(`not ok - ${name}\n${e.stack}`);
  }
}

await check('Quovix down: only launch_quovix, and calls say how to start it', async () => {
  const client = await connect(path.join(tmp, 'down'));
  assert.equal(client.getServerVersion().name, 'quovix');
  assert.equal(client.getServerVersion().version, '3.0.0');
  assert.equal(client.getInstructions().length, 828);
  const list = await client.listTools();
  assert.deepEqual(list.tools.map((t) => t.name), ['launch_quovix']);
  const call = await client.callTool({ name: 'get_model_summary', arguments: {} });
  assert.equal(call.isError, true);
  assert.ok(call.content[0].text.endsWith(' Call launch_quovix to start it.'), call.content[0].text);
  await client.close();
});

await check('against the fake: its tools after ours, and a screenshot gives text then an image', async () => {
  const home = path.join(tmp, 'up');
  const server = await startFake(home);
  const client = await connect(home);
  const list = await client.listTools();
  assert.deepEqual(list.tools.map((t) => t.name), ['launch_quovix', ...TOOLS.map((t) => t.name)]);
  const shot = await client.callTool({ name: 'screenshot', arguments: {} });
  assert.equal(shot.isError, false);
  assert.deepEqual(shot.content.map((c) => c.type), ['text', 'image']);
  assert.equal(shot.content[1].mimeType, 'image/png');
  assert.equal(JSON.parse(shot.content[0].text).ok, true);
  const sel = await client.callTool({ name: 'get_selection', arguments: {} });
  assert.deepEqual(JSON.parse(sel.content[0].text), { selected: [] });
  await client.close();
  server.close();
});

await check('parse errors, unknown methods and notifications; closing stdin exits 0', async () => {
  const s = raw(path.join(tmp, 'down'));
  s.send('{');
  s.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  s.send('{"jsonrpc":"2.0","id":"x","method":"foo"}');
  s.send('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}');
  s.send('{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01"}}');
  const [parse, unknown, init, other] = await s.next(4);
  assert.deepEqual(parse, { error: { code: -32700, message: 'parse error' }, id: null, jsonrpc: '2.0' });
  assert.deepEqual(unknown.error, { code: -32601, message: 'method not found: foo' });
  assert.equal(init.result.protocolVersion, '2025-03-26');
  assert.equal(other.result.protocolVersion, '2025-06-18');
  s.end();
  assert.equal(await s.exited, 0);
});

await check('launch_quovix announces the changed list before its reply', async () => {
  const folder = path.join(tmp, 'bin');
  fs.mkdirSync(folder);
  fs.copyFileSync(cliPath, path.join(folder, 'quovix-cli'));
  fs.chmodSync(path.join(folder, 'quovix-cli'), 0o755);
  fs.writeFileSync(
    path.join(folder, 'quovix-desktop'),
    `#!/bin/sh\nexec "${process.execPath}" "${path.join(here, 'fake_desktop.mjs')}" --serve\n`,
    { mode: 0o755 },
  );
  const home = path.join(tmp, 'launch');
  const s = raw(home, path.join(folder, 'quovix-cli'));
  s.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"launch_quovix"}}');
  const [notice, reply] = await s.next(2);
  assert.deepEqual(notice, { jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
  assert.equal(reply.id, 1);
  assert.equal(reply.result.isError, false);
  assert.equal(JSON.parse(reply.result.content[0].text).app.ready, true);
  s.send('{"jsonrpc":"2.0","id":2,"method":"tools/list"}');
  const [list] = await s.next(1);
  assert.equal(list.result.tools.length, 1 + TOOLS.length);
  s.end();
  assert.equal(await s.exited, 0);
});

fs.rmSync(tmp, { recursive: true, force: true });
console.log(results.join('\n'));
process.exit(results.some((r) => r.startsWith('not ok')) ? 1 : 0);
