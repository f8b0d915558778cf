// The assistant panel's relay client against a loopback relay (the ws package), its retry
// delays, device ids and codes in local storage, the endpoints a setting may name, and the
// desktop snippets' quoting.

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { createRequire } from 'node:module';
import {
  AUTO_KEY,
  CODE_KEY,
  DEVICE_KEY,
  RelayClient,
  relayEndpoints,
  type RelayEndpoints,
} from '../src/panels/assistant/relay';
import { assistantSnippets, shellQuote } from '../src/panels/assistant/snippets';

// The ws package through require, with the little of its interface used here: its own type
// declarations pull in every Node global and retype the page's byte arrays.
interface WsSocket {
  send(data: string): void;
  on(event: 'message', fn: (data: unknown) => void): void;
}
interface WsServer {
  once(event: 'listening', fn: () => void): void;
  on(event: 'connection', fn: (s: WsSocket) => void): void;
  address(): unknown;
  close(): void;
}
const ws = createRequire(import.meta.url)('ws') as {
  WebSocketServer: new (o: { host: string; port: number }) => WsServer;
  WebSocket: new (url: string) => unknown;
};
const WebSocketServer = ws.WebSocketServer;
const NodeSocket = ws.WebSocket;
type NodeSocket = WsSocket;

interface Relay {
  server: WsServer;
  endpoints: RelayEndpoints;
  received: Record<string, unknown>[];
  sockets: NodeSocket[];
  next(): Promise<Record<string, unknown>>;
}

async function startRelay(): Promise<Relay> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((r) => server.once('listening', () => r()));
  const port = (server.address() as { port: number }).port;
  const received: Record<string, unknown>[] = [];
  const waiters: (() => void)[] = [];
  const sockets: NodeSocket[] = [];
  server.on('connection', (s) => {
    sockets.push(s);
    s.on('message', (data) => {
      received.push(JSON.parse(String(data)) as Record<string, unknown>);
      waiters.splice(0).forEach((w) => w());
    });
  });
  let read = 0;
  return {
    server,
    endpoints: relayEndpoints(`ws://127.0.0.1:${port}`)!,
    received,
    sockets,
    async next() {
      while (received.length <= read) await new Promise<void>((r) => waiters.push(r));
      return received[read++]!;
    },
  };
}

function client(
  endpoints: RelayEndpoints,
  execute = vi.fn<
    (name: string, args: Record<string, unknown>, viewer: string) => Promise<unknown>
  >(async () => ({ ok: true })),
) {
  const relay = new RelayClient<string>(execute, {
    endpoints,
    openSocket: (url) => new NodeSocket(url) as never,
  });
  return { relay, execute };
}

const until = async (cond: () => boolean) => {
  for (let i = 0; i < 200 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(cond()).toBe(true);
};

beforeEach(() => localStorage.clear());

describe('relay client on a loopback relay', () => {
  let relay: Relay;
  beforeEach(async () => {
    relay = await startRelay();
  });
  afterEach(() => relay.server.close());

  test('hello has no code until a pairing stores one; calls are answered by id', async () => {
    const { relay: c, execute } = client(relay.endpoints);
    execute.mockImplementation(async (name: string) => {
      if (name === 'boom') throw new Error('no model');
      return { name };
    });
    c.connect('viewer');
    const hello = await relay.next();
    expect(hello.type).toBe('hello');
    expect('code' in hello).toBe(false);
    expect(hello.device).toMatch(/^[0-9a-f]{64}$/);
    expect(localStorage.getItem(DEVICE_KEY)).toBe(hello.device);

    relay.sockets[0]!.send(JSON.stringify({ type: 'paired', code: 'K7Q2' }));
    await until(() => c.status.value === 'connected');
    expect(localStorage.getItem(CODE_KEY)).toBe('K7Q2');
    expect(localStorage.getItem(AUTO_KEY)).toBe('1');
    expect(c.codeLink()).toBe(`${relay.endpoints.connector}?code=K7Q2`);

    relay.sockets[0]!.send('not json');
    relay.sockets[0]!.send(
      JSON.stringify({ type: 'call', id: [1], name: 'get_selection', args: { a: 1 } }),
    );
    expect(await relay.next()).toEqual({
      id: [1],
      type: 'result',
      result: { name: 'get_selection' },
    });
    expect(execute).toHaveBeenCalledWith('get_selection', { a: 1 }, 'viewer');
    relay.sockets[0]!.send(JSON.stringify({ type: 'call', id: 'b', name: 'boom' }));
    expect(await relay.next()).toEqual({ id: 'b', type: 'result', result: { error: 'no model' } });

    c.disconnect();
    expect(localStorage.getItem(AUTO_KEY)).toBeNull();
    c.connect('viewer');
    expect((await relay.next()).code).toBe('K7Q2');
    c.disconnect();
  });

  test('forgetting the assistants sends a new device without a code', async () => {
    localStorage.setItem(CODE_KEY, 'OLD1');
    const { relay: c } = client(relay.endpoints);
    c.connect('viewer');
    const first = await relay.next();
    expect(first.code).toBe('OLD1');
    c.forgetAssistants();
    const second = await relay.next();
    expect(second.device).not.toBe(first.device);
    expect('code' in second).toBe(false);
    expect(c.code.value).toBeNull();
    c.disconnect();
  });

  test('an upper-case stored device id is replaced', async () => {
    localStorage.setItem(DEVICE_KEY, 'A'.repeat(64));
    const { relay: c } = client(relay.endpoints);
    c.connect('viewer');
    const hello = await relay.next();
    expect(hello.device).not.toBe('A'.repeat(64));
    expect(localStorage.getItem(DEVICE_KEY)).toBe(hello.device);
    c.disconnect();
  });
});

test('every close while wanted retries after 2, 5, 10, then 30 seconds', () => {
  const delays: number[] = [];
  const timers: (() => void)[] = [];
  const sockets: { onclose: ((e: unknown) => void) | null }[] = [];
  const c = new RelayClient<string>(async () => null, {
    endpoints: relayEndpoints('wss://relay.example')!,
    openSocket: () => {
      const s = {
        readyState: 0,
        send() {},
        close() {},
        onopen: null,
        onmessage: null,
        onerror: null,
        onclose: null,
      };
      sockets.push(s);
      return s;
    },
    setTimer: (fn, ms) => {
      delays.push(ms);
      timers.push(fn);
      return timers.length;
    },
    clearTimer: () => {},
  });
  c.connect('viewer');
  for (let i = 0; i < 5; i++) {
    sockets.at(-1)!.onclose!({});
    expect(c.status.value).toBe('disconnected');
    timers.at(-1)!();
  }
  expect(delays).toEqual([2000, 5000, 10000, 30000, 30000]);
  expect(sockets).toHaveLength(6);
  // A disconnect forgets the socket first: its close schedules nothing.
  const before = delays.length;
  c.disconnect();
  sockets.at(-1)!.onclose!({});
  expect(delays).toHaveLength(before);
});

test('an opening failure is shown and not retried', () => {
  const c = new RelayClient<string>(async () => null, {
    endpoints: relayEndpoints('wss://relay.example')!,
    openSocket: () => {
      throw new Error('');
    },
  });
  c.connect('v');
  expect(c.status.value).toBe('disconnected');
  expect(c.error.value).toBe('Could not open socket');
});

test.each([
  ['', null],
  [
    'wss://relay.example',
    { socket: 'wss://relay.example/ws', connector: 'https://relay.example/mcp' },
  ],
  [
    'ws://127.0.0.1:8123',
    { socket: 'ws://127.0.0.1:8123/ws', connector: 'http://127.0.0.1:8123/mcp' },
  ],
  ['ws://localhost:9', { socket: 'ws://localhost:9/ws', connector: 'http://localhost:9/mcp' }],
  ['ws://relay.example', null],
  ['https://relay.example', null],
  ['wss://user:pw@relay.example', null],
  ['not a url', null],
])('the relay setting %j gives %j', (setting, want) => {
  const got = relayEndpoints(setting);
  expect(got && { socket: got.socket, connector: got.connector }).toEqual(want);
});

describe('desktop snippets', () => {
  test('a path with a space or shell syntax is single-quoted; the JSON keeps it as it is', () => {
    const path = "/opt/My Apps/it's $(rm -rf ~)/quovix-cli";
    const [claude, json, codex, bare] = assistantSnippets([path]);
    const quoted = `'/opt/My Apps/it'\\''s $(rm -rf ~)/quovix-cli'`;
    expect(claude!.text).toBe(`claude mcp add quovix -- ${quoted} mcp`);
    expect(codex!.text).toBe(`codex mcp add quovix -- ${quoted} mcp`);
    expect(bare!.text).toBe(`${quoted} mcp`);
    expect(JSON.parse(json!.text)).toEqual({
      mcpServers: { quovix: { command: path, args: ['mcp'] } },
    });
    expect(shellQuote('/usr/bin/quovix-cli')).toBe('/usr/bin/quovix-cli');
    expect(assistantSnippets(null)).toEqual([]);
  });

  test('the panel without a command shows only the missing-program line', async () => {
    vi.resetModules();
    vi.doMock('../src/platform/ipc', async (orig) => ({
      ...(await orig<typeof import('../src/platform/ipc')>()),
      hasBridge: () => true,
      invoke: async () => ({ running: true, controlFile: '/x/control.json', cliCommand: null }),
    }));
    const { AiPanel } = await import('../src/panels/assistant/AiPanel');
    const host = document.createElement('div');
    render(<AiPanel />, host);
    await until(() =>
      host.textContent!.includes('quovix-cli was not found next to the application'),
    );
    expect(host.querySelectorAll('[data-snippet]')).toHaveLength(0);
    expect(host.textContent).toContain('Quovix is ready for assistants');
    render(null, host);
    vi.doUnmock('../src/platform/ipc');
  });

  test('the browser panel without a relay names it and cannot connect', async () => {
    vi.resetModules();
    const { AiPanel } = await import('../src/panels/assistant/AiPanel');
    const host = document.createElement('div');
    render(<AiPanel />, host);
    expect(host.textContent).toContain('No assistant relay is set up in this build.');
    expect(host.querySelector<HTMLButtonElement>('.ai-connect')!.disabled).toBe(true);
    render(null, host);
  });
});

test('in a browser the web viewer hands its tools to the relay', async () => {
  vi.resetModules();
  const { startWebToolHost } = await import('../src/shell/automation/web_host');
  const { pageTools } = await import('../src/panels/assistant/relay_session');
  const stop = startWebToolHost(() => []);
  const tools = pageTools.value;
  expect(tools).not.toBeNull();
  expect(await tools!.execute('find_elements', { type: 'IfcWall' }, tools!.viewer)).toEqual({
    error: 'No model is loaded.',
  });
  stop();
  expect(pageTools.value).toBeNull();
});
