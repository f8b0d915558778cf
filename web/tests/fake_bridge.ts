// A stand-in for the window shell's bridge: records every call a page makes and answers it from
// a handler the test gives.

import type { IpcBridge } from '../src/platform/ipc';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';

export interface Call {
  cmd: string;
  args: unknown;
  headers: Record<string, string> | undefined;
  /** Byte length of a raw body, when the call carried one. */
  bodyBytes: number | undefined;
  /** Whether a raw body lived in shared memory when it reached the bridge. */
  bodyShared: boolean | undefined;
}

export type Handler = (
  cmd: string,
  args: unknown,
  headers: Record<string, string> | undefined,
) => unknown;

export interface FakeBridge {
  calls: Call[];
  names(): string[];
  emit(event: string, payload: unknown): void;
  /** How many callbacks listen for `event` now. */
  listeners(event: string): number;
  uninstall(): void;
}

/**
 * `label` is the web view's label the shell gives the page; none when absent. A labelled page's
 * `shared_state_set` is echoed back to it as the hub does, unless `echoWrites` is false (a test
 * that orders the echoes itself).
 */
export function installBridge(
  handler: Handler = () => null,
  label?: string,
  echoWrites = true,
): FakeBridge {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const bridge: IpcBridge = {
    invoke(cmd, args, headers) {
      // By shape, not by class: typed arrays made by jsdom's encoders come from another realm.
      const view = ArrayBuffer.isView(args) ? args : null;
      const raw = view !== null || args instanceof ArrayBuffer;
      const buffer = view ? view.buffer : args;
      calls.push({
        cmd,
        args: raw ? undefined : args,
        headers,
        bodyBytes: raw ? (args as Uint8Array | ArrayBuffer).byteLength : undefined,
        bodyShared: raw ? buffer instanceof SharedArrayBuffer : undefined,
      });
      let reply: unknown;
      try {
        reply = handler(cmd, args, headers);
      } catch (err) {
        return Promise.reject(err);
      }
      // The hub broadcasts every write it takes, the writer's own included, before it replies; the
      // page drops its own echo whatever its rev.
      if (echoWrites && cmd === 'shared_state_set' && label !== undefined) {
        const echo = (): void =>
          emit(SHARED_STATE_EVENT, { ...(args as object), rev: 0, origin: label });
        if (reply instanceof Promise) return reply.then((r: unknown) => (echo(), r));
        echo();
      }
      return Promise.resolve(reply);
    },
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      set.add(cb);
      listeners.set(event, set);
      return () => set.delete(cb);
    },
  };
  const emit = (event: string, payload: unknown): void => {
    for (const cb of listeners.get(event) ?? []) cb(payload);
  };
  window.__QUOVIX_IPC__ = label === undefined ? bridge : Object.assign(bridge, { label });
  return {
    calls,
    names: () => calls.map((c) => c.cmd),
    emit,
    listeners: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      delete window.__QUOVIX_IPC__;
    },
  };
}

/** Lets pending promise callbacks and dynamic imports run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** Answers the hub's snapshot with `snapshot` as given (key → {rev, value}), anything else by `extra`. */
export function hubHandler(snapshot: Record<string, unknown> = {}, extra?: Handler): Handler {
  return (cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot') return snapshot;
    return extra ? extra(cmd, args, headers) : null;
  };
}

/** Answers the hub's snapshot with each of `values` at revision 1, anything else by `extra`. */
export function snapshotHandler(
  values: Record<string, unknown>,
  extra: Handler = () => null,
): Handler {
  return (cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot')
      return Object.fromEntries(
        Object.entries(values).map(([key, value]) => [key, { rev: 1, value }]),
      );
    return extra(cmd, args, headers);
  };
}
