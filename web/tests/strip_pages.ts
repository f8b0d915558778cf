// Mounting one of the native layout's strips against a fake bridge: each command answers from a
// table of replies, the hub starts from a snapshot, and the test reads back what the strip sent.

import { render, type VNode } from 'preact';
import { act } from 'preact/test-utils';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import {
  installBridge,
  settle,
  snapshotHandler,
  type FakeBridge,
  type Handler,
} from './fake_bridge';

/** A command's reply: an Error is thrown as its text, a function is called for each call. */
export type Replies = Record<string, unknown>;

export function replyingHandler(replies: Replies, snapshot: Record<string, unknown>): Handler {
  return snapshotHandler(snapshot, (cmd) => {
    const reply = replies[cmd];
    if (reply instanceof Error) throw reply.message;
    if (typeof reply === 'function') return (reply as () => unknown)();
    return reply ?? null;
  });
}

/** Installs the bridge under the strip's window label, renders the strip and lets it settle. */
export async function mountStrip(
  label: string,
  view: VNode,
  root: HTMLElement,
  replies: Replies = {},
  snapshot: Record<string, unknown> = {},
): Promise<FakeBridge> {
  const bridge = installBridge(replyingHandler(replies, snapshot), label);
  await act(async () => {
    render(view, root);
  });
  await act(() => settle());
  return bridge;
}

/** The arguments of every call of `cmd`, in order. */
export function callsOf(bridge: FakeBridge | null, cmd: string): unknown[] {
  return (bridge?.calls ?? []).filter((c) => c.cmd === cmd).map((c) => c.args);
}

/** The values the strip wrote to a hub key. */
export function setsOf(bridge: FakeBridge | null, key: string): unknown[] {
  return callsOf(bridge, 'shared_state_set')
    .filter((a) => (a as { key: string }).key === key)
    .map((a) => (a as { value: unknown }).value);
}

/** The native side changes a hub key. */
export async function nativeChange(
  bridge: FakeBridge,
  key: string,
  value: unknown,
  rev: number,
): Promise<void> {
  await act(async () => {
    bridge.emit(SHARED_STATE_EVENT, { key, rev, origin: 'native', value });
  });
  await act(() => settle());
}
