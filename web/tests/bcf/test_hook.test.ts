// The BCF panel check's hook: installed only when the program says its check runs, a round trip
// that keeps the user's views, and every failure reported to the hub rather than thrown.
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { SavedViewHost } from '../../src/panels/bcf/host';
import {
  BCF_TEST_KEY,
  BCF_TEST_TITLE,
  bcfRoundTrip,
  installBcfTestHook,
} from '../../src/panels/bcf/test_hook';
import { ViewsStore } from '../../src/panels/bcf/views_store';
import { installBridge, settle, type FakeBridge } from '../fake_bridge';

const camera = {
  cameraViewPoint: { x: 1, y: 2, z: 3 },
  cameraDirection: { x: 0, y: 1, z: 0 },
  cameraUpVector: { x: 0, y: 0, z: 1 },
  fieldOfView: 60,
};

function host(overrides: Partial<SavedViewHost> = {}) {
  const restored: string[] = [];
  const h: SavedViewHost = {
    capture: async () => ({ viewpoint: { guid: crypto.randomUUID(), perspectiveCamera: camera } }),
    restore: async (view) => void restored.push(view.title),
    ...overrides,
  };
  return { host: h, restored };
}

let bridge: FakeBridge | null = null;
afterEach(() => {
  delete window.__quovixBcfTest;
  bridge = null;
});

describe('the round trip', () => {
  test('captures, exports, reads back and applies the topic, keeping the other views', async () => {
    const store = new ViewsStore({ storage: null });
    store.add('Kept view', {
      guid: 'a1b2c3d4-0000-4000-8000-000000000001',
      perspectiveCamera: camera,
    });
    const { host: h, restored } = host();
    const result = await bcfRoundTrip(store, h);
    expect(result).toMatchObject({ success: true, exported: 2, imported: 2, applied: true });
    expect(result.title).toBe(BCF_TEST_TITLE);
    expect(result.archiveBytes).toBeGreaterThan(100);
    expect(store.views.value.map((v) => v.title).sort()).toEqual(['Kept view', BCF_TEST_TITLE]);
    expect(restored).toEqual([BCF_TEST_TITLE]);
    expect(store.busy.value).toBe(false);
  });

  test.each([
    ['no viewer', null, 'BCF test: no viewer to capture from'],
    [
      'a capture that fails',
      host({
        capture: async () => {
          throw new Error('native renderer renderer is not running');
        },
      }).host,
      'BCF test: native renderer renderer is not running',
    ],
    [
      'a restore that fails',
      host({
        restore: async () => {
          throw new Error('camera refused');
        },
      }).host,
      'BCF test: camera refused',
    ],
  ])('%s gives a failure, not a throw', async (_name, h, error) => {
    const store = new ViewsStore({ storage: null });
    const result = await bcfRoundTrip(store, h);
    expect(result).toEqual({ success: false, error });
    expect(store.busy.value).toBe(false);
  });

  test('a busy panel is not interrupted', async () => {
    const store = new ViewsStore({ storage: null });
    store.busy.value = true;
    const capture = vi.fn();
    const result = await bcfRoundTrip(store, host({ capture }).host);
    expect(result).toEqual({ success: false, error: 'BCF test: the panel is busy' });
    expect(capture).not.toHaveBeenCalled();
    expect(store.busy.value).toBe(true);
  });
});

describe('the hook', () => {
  test.each([
    [true, 'function'],
    [false, 'undefined'],
    ['1', 'undefined'],
  ])('the switch answering %s leaves the hook %s', async (answer, kind) => {
    bridge = installBridge((cmd) => (cmd === 'native_bcf_test_enabled' ? answer : null));
    const remove = installBcfTestHook(new ViewsStore({ storage: null }), () => host().host);
    await settle();
    expect(typeof window.__quovixBcfTest).toBe(kind);
    remove();
    expect(window.__quovixBcfTest).toBeUndefined();
  });

  test('the hook writes its result to the hub', async () => {
    bridge = installBridge((cmd) => (cmd === 'native_bcf_test_enabled' ? true : null));
    installBcfTestHook(new ViewsStore({ storage: null }), () => null);
    await settle();
    await window.__quovixBcfTest!();
    const writes = bridge.calls.filter((c) => c.cmd === 'shared_state_set').map((c) => c.args);
    expect(writes).toEqual([
      {
        key: BCF_TEST_KEY,
        value: { success: false, error: 'BCF test: no viewer to capture from' },
      },
    ]);
  });

  test('a panel gone before the answer installs nothing', async () => {
    bridge = installBridge((cmd) => (cmd === 'native_bcf_test_enabled' ? true : null));
    const remove = installBcfTestHook(new ViewsStore({ storage: null }), () => null);
    remove();
    await settle();
    expect(window.__quovixBcfTest).toBeUndefined();
  });
});
