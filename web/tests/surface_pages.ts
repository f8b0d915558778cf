// Booting one secondary page against a fake hub: the snapshot it starts from, a way to change a
// key as another view would, and the calls the page made.

import { act } from 'preact/test-utils';
import { boot, type Booted } from '../src/shell/boot';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import { resetExportState } from '../src/panels/export/state';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { encodeStore } from './native_reader_encode';

export interface Page {
  bridge: FakeBridge;
  root: HTMLElement;
  /** The arguments of every call of `cmd`, in order. */
  sent(cmd: string): unknown[];
  /** The values the page wrote to a hub key. */
  written(key: string): unknown[];
  /** Another view (or the native side) sets a hub key. */
  change(key: string, value: unknown): Promise<void>;
  /** Unmounts the page; effects clean up after the render, so this waits for them. */
  dispose(): Promise<void>;
}

export const PAGE_LABEL = 'native-page-under-test';

export async function bootPage(
  search: string,
  /** Null: the hub never answers, so the replica never connects. */
  snapshot: Record<string, unknown> | null = {},
  handler: Handler = () => null,
): Promise<Page> {
  const bridge = installBridge((cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot') {
      if (snapshot === null) return new Promise(() => {});
      const snap: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(snapshot)) snap[k] = { rev: 1, value: v };
      return snap;
    }
    // The windows load each listed model's entity data; an empty store is enough here.
    if (cmd === 'get_native_store') return encodeStore({}).buffer;
    return handler(cmd, args, headers);
  }, PAGE_LABEL);
  const root = document.createElement('div');
  document.body.appendChild(root);
  let booted: Booted | null = null;
  await act(async () => {
    booted = boot({ root, search });
    await booted.ready;
  });
  await act(() => settle());
  let rev = 10;
  const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return {
    bridge,
    root,
    sent,
    written: (key) =>
      sent('shared_state_set')
        .map((a) => a as { key: string; value: unknown })
        .filter((a) => a.key === key)
        .map((a) => a.value),
    async change(key, value) {
      await act(async () => {
        bridge.emit(SHARED_STATE_EVENT, { key, rev: ++rev, origin: 'hub', value });
        await settle();
      });
    },
    async dispose() {
      await act(() => (booted as Booted | null)?.dispose());
      bridge.uninstall();
      root.remove();
      resetExportState();
    },
  };
}

export function keyDown(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  document.dispatchEvent(e);
  return e;
}

export async function click(el: Element | null | undefined): Promise<void> {
  if (!el) throw new Error('nothing to click');
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}
