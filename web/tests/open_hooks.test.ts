import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test } from 'vitest';
import { openRequests } from '../src/platform/features/open/state';
import { boot, type Booted } from '../src/shell/boot';

import { installBridge, settle, type FakeBridge } from './fake_bridge';

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement | null = null;

afterEach(() => {
  page?.dispose();
  bridge?.uninstall();
  root?.remove();
  page = bridge = root = null;
  delete window.__devOpen;
  delete window.__quovixOpenPaths;
  delete window.__quovixPendingOpen;
  openRequests.value = [];
});

async function bootPage(search: string): Promise<HTMLElement> {
  bridge = installBridge((cmd) => (cmd === 'desktop_main_viewer_enabled' ? true : null));
  const el = document.createElement('div');
  root = el;
  document.body.appendChild(el);
  await act(async () => {
    page = boot({ root: el, search });
    await page.ready;
  });
  await settle();
  return el;
}

describe('open hooks of the main window', () => {
  test('a path with quotes, backslashes, a line feed and U+2028 arrives unchanged', async () => {
    window.__quovixPendingOpen = true;
    const el = await bootPage('');
    const path = '/home/u/a "b"\\c\nd\u2028e.ifc';
    await act(() => window.__devOpen?.(path));
    await settle();
    expect(openRequests.value.map((r) => r.path)).toEqual([path]);
    // The viewer asks the desktop about exactly that path.
    const sized = bridge!.calls.filter((c) => c.cmd === 'ifc_file_size').map((c) => c.args);
    expect(sized).toEqual([{ path }]);
    expect(el.querySelector('.app-frame')).not.toBeNull();
    // Answered at once, so the splash no longer waits for a load.
    expect(window.__quovixPendingOpen).toBeUndefined();
  });

  test('several paths open in order, one at a time', async () => {
    const el = await bootPage('');
    await act(() => window.__quovixOpenPaths?.(['/m/one.ifc', 'C:/m/two.e57']));
    await settle(30);
    expect(openRequests.value.map((r) => r.name)).toEqual(['one.ifc', 'two.e57']);
    // This page draws without WebGPU: the scan fails as a scan, with its message as text.
    const notice = el.querySelector('[data-open-error="scan-failed"]')?.textContent ?? '';
    expect(notice).toContain('Couldn’t open this point cloud');
    expect(notice).not.toContain('not available in this version');
  });

  test('other roles define no open hook, so the native retry keeps waiting', async () => {
    await bootPage('?panel=settings');
    expect(window.__devOpen).toBeUndefined();
    expect(window.__quovixOpenPaths).toBeUndefined();
  });
});
