import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { CacheLimitField } from '../src/viewer/sun/CacheLimitField';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';

let bridge: FakeBridge;
let root: HTMLElement;
let changed: number;

beforeEach(() => {
  changed = 0;
  bridge = installBridge(() => null);
  root = newRoot();
  act(() => render(<CacheLimitField gib={32} onChanged={() => changed++} />, root));
});

afterEach(() => tearDownView(root, bridge));

async function enter(text: string): Promise<void> {
  const input = root.querySelector<HTMLInputElement>('input[name="viewerCacheLimit"]')!;
  await act(async () => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
  });
}

const message = () => root.querySelector('[data-cache-message]')?.textContent ?? null;

describe('viewer cache limit field', () => {
  test.each(['0', '12.5'])('%s shows the whole-number message and sends nothing', async (text) => {
    expect(root.querySelector<HTMLInputElement>('input')!.value).toBe('32');
    await enter(text);
    expect(message()).toBe('Enter a whole number from 1 to 512 GiB.');
    expect(bridge.calls).toEqual([]);
    expect(changed).toBe(0);
  });

  test('a valid limit is sent, clears the message and reloads the settings', async () => {
    await enter('0');
    await enter('64');
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['renderer_geometry_cache_set', { gib: 64 }],
    ]);
    expect(message()).toBeNull();
    expect(changed).toBe(1);
  });

  test('a failing command shows its text', async () => {
    bridge.uninstall();
    bridge = installBridge(() => {
      throw new Error('cache directory is read-only');
    });
    await enter('8');
    expect(message()).toContain('cache directory is read-only');
  });
});
