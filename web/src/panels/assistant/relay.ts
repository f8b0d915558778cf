// In a browser nothing local can serve an assistant, so the page dials out instead: it keeps a
// WebSocket to a relay, which speaks MCP to the assistant and passes each tool call down; the
// page runs the tool and answers on the same socket. The browser build's quovix-cli, in short.

import { signal } from '@preact/signals';
import { readStored, writeStored } from '../../platform/local_store';

export const DEVICE_KEY = 'ifc.mcp.device';
export const CODE_KEY = 'ifc.mcp.code';
export const AUTO_KEY = 'ifc.mcp.auto';
/** Where this build's relay lives; empty when the build has none. */
export const RELAY_SETTING_KEY = 'quovix.settings.mcpRelay';

const RETRY_SECONDS = [2, 5, 10, 30] as const;

export type RelayStatus = 'disconnected' | 'connecting' | 'connected';

export interface RelayEndpoints {
  /** The WebSocket the page connects to. */
  socket: string;
  /** The MCP connector URL the user adds to the assistant. */
  connector: string;
  host: string;
}

function buildRelaySetting(): string {
  const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env;
  return env?.VITE_QUOVIX_MCP_RELAY ?? '';
}

/**
 * The relay's endpoints from its setting (a local override, else the build's). Only wss:, or
 * ws: to this computer: model data must not cross the network unencrypted.
 */
export function relayEndpoints(
  setting: string = readStored(RELAY_SETTING_KEY) ?? buildRelaySetting(),
): RelayEndpoints | null {
  const text = setting.trim();
  if (!text) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const loopback = url.hostname === '127.0.0.1' || url.hostname === 'localhost';
  if (url.protocol !== 'wss:' && !(url.protocol === 'ws:' && loopback)) return null;
  if (url.username || url.password) return null;
  const base = url.host;
  return {
    socket: `${url.protocol}//${base}/ws`,
    connector: `${url.protocol === 'wss:' ? 'https:' : 'http:'}//${base}/mcp`,
    host: url.hostname,
  };
}

function randomDeviceId(): string {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // A page without storage keeps the value only in memory.
  }
}

/** The stored device id when it is one, else a new one (stored). */
export function deviceId(): string {
  const stored = readStored(DEVICE_KEY);
  if (stored !== null && /^[0-9a-f]{64}$/.test(stored)) return stored;
  const id = randomDeviceId();
  writeStored(DEVICE_KEY, id);
  return id;
}

/** Runs one tool for the relay; what it returns (or throws) goes back to the assistant. */
export type RelayExecutor<V> = (
  name: string,
  args: Record<string, unknown>,
  viewer: V,
) => Promise<unknown>;

interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
}

export interface RelayDeps {
  endpoints: RelayEndpoints;
  openSocket?: (url: string) => SocketLike;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class RelayClient<V> {
  readonly status = signal<RelayStatus>('disconnected');
  readonly error = signal<string | null>(null);
  readonly code = signal<string | null>(readStored(CODE_KEY));

  private socket: SocketLike | null = null;
  private viewer: V | null = null;
  private wanted = false;
  private retry = 0;
  private timer: unknown = null;
  private readonly open: (url: string) => SocketLike;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(
    private readonly execute: RelayExecutor<V>,
    private readonly deps: RelayDeps,
  ) {
    this.open = deps.openSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  connect(viewer: V): void {
    this.viewer = viewer;
    const state = this.status.value;
    if (this.socket && (state === 'connected' || state === 'connecting')) return;
    this.cancelRetry();
    this.wanted = true;
    this.error.value = null;
    this.status.value = 'connecting';
    let socket: SocketLike;
    try {
      socket = this.open(this.deps.endpoints.socket);
    } catch (err) {
      this.status.value = 'disconnected';
      this.error.value = (err instanceof Error && err.message) || 'Could not open socket';
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      const hello: Record<string, string> = { type: 'hello', device: deviceId() };
      const code = readStored(CODE_KEY);
      if (code !== null) hello.code = code;
      socket.send(JSON.stringify(hello));
    };
    socket.onmessage = (ev) => this.handle(socket, ev.data);
    socket.onerror = () => {
      if (this.wanted)
        this.error.value = `Could not reach the MCP server (${this.deps.endpoints.host}).`;
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.status.value = 'disconnected';
      if (this.wanted) this.scheduleRetry();
    };
  }

  disconnect(): void {
    this.wanted = false;
    this.error.value = null;
    this.cancelRetry();
    removeStored(AUTO_KEY);
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.status.value = 'disconnected';
  }

  /** A new device without a code: every assistant signed in from this browser must sign in again. */
  forgetAssistants(): void {
    const wasWanted = this.wanted;
    writeStored(DEVICE_KEY, randomDeviceId());
    removeStored(CODE_KEY);
    this.code.value = null;
    this.disconnect();
    if (wasWanted && this.viewer !== null) this.connect(this.viewer);
  }

  /** The MCP connector URL the user adds to the assistant. */
  connectorUrl(): string {
    return this.deps.endpoints.connector;
  }

  /** The connector URL with the pairing code, for assistants without a sign-in page. */
  codeLink(): string | null {
    return this.code.value === null
      ? null
      : `${this.deps.endpoints.connector}?code=${encodeURIComponent(this.code.value)}`;
  }

  private handle(socket: SocketLike, data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.type === 'paired' && typeof m.code === 'string') {
      this.code.value = m.code;
      writeStored(CODE_KEY, m.code);
      writeStored(AUTO_KEY, '1');
      this.retry = 0;
      this.status.value = 'connected';
      this.error.value = null;
      return;
    }
    if (m.type === 'call' && typeof m.name === 'string' && this.viewer !== null) {
      const args =
        typeof m.args === 'object' && m.args !== null && !Array.isArray(m.args)
          ? (m.args as Record<string, unknown>)
          : {};
      const id = m.id;
      void this.execute(m.name, args, this.viewer)
        .catch((err: unknown) => ({
          error: (err instanceof Error && err.message) || 'Tool failed',
        }))
        .then((result) => {
          // The answer goes on the socket that is current now; a closed one drops it.
          const current = this.socket ?? socket;
          if (current.readyState === 1)
            current.send(JSON.stringify({ id, type: 'result', result }));
        });
    }
  }

  private scheduleRetry(): void {
    const delay = RETRY_SECONDS[Math.min(this.retry, RETRY_SECONDS.length - 1)]! * 1000;
    this.retry += 1;
    this.timer = this.setTimer(() => {
      this.timer = null;
      if (this.wanted && this.viewer !== null && this.socket === null) this.connect(this.viewer);
    }, delay);
  }

  private cancelRetry(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }
}

/** Whether the page should connect by itself at start (the user left the relay connected). */
export function autoConnectWanted(): boolean {
  return readStored(AUTO_KEY) === '1';
}
