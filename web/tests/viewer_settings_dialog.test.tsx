import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { renderQuality, setRenderQuality } from '../src/viewer/sun/render_quality';
import { SunStore } from '../src/viewer/sun/store';
import {
  ViewerSettingsDialog,
  type NavigationSwitches,
} from '../src/viewer/sun/ViewerSettingsDialog';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';

let bridge: FakeBridge | null;
let root: HTMLElement;
let closed: number;

const SETTINGS = {
  mode: 'webview2',
  runningMode: 'webview2',
  geometryCacheGib: 32,
  geometryCacheUsage: { usedBytes: 3 * 1024 ** 3 },
};

function navigation(): NavigationSwitches {
  const surfaceZoom = signal(false);
  const hoverOutline = signal(false);
  return {
    surfaceZoom,
    setSurfaceZoom: (on) => (surfaceZoom.value = on),
    hoverOutline,
    setHoverOutline: (on) => (hoverOutline.value = on),
  };
}

async function mount(handler: Handler | null): Promise<void> {
  bridge = handler ? installBridge(handler) : null;
  await act(async () => {
    render(
      <ViewerSettingsDialog
        sun={new SunStore()}
        navigation={navigation()}
        onClose={() => closed++}
      />,
      root,
    );
    await settle();
  });
}

/** Answers the settings with `SETTINGS` merged with what the commands changed. */
function desktop(overrides: Record<string, Handler> = {}): Handler {
  const state = { ...SETTINGS };
  return (cmd, args, headers) => {
    if (overrides[cmd]) return overrides[cmd]!(cmd, args, headers);
    if (cmd === 'renderer_settings_get') return { ...state };
    if (cmd === 'renderer_mode_set') state.mode = (args as { mode: string }).mode;
    return null;
  };
}

const sent = () => bridge!.calls.filter((c) => c.cmd !== 'renderer_settings_get');
const q = <T extends Element = HTMLElement>(sel: string) => root.querySelector<T>(sel);

async function fire(el: Element, type: string): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new Event(type, { bubbles: true }));
    await settle();
  });
}

beforeEach(() => {
  closed = 0;
  root = newRoot();
  window.localStorage.clear();
});

afterEach(() => {
  tearDownView(root, bridge);
  setRenderQuality({ edges: 'low', ao: 'off' });
});

describe('viewer settings dialog', () => {
  test.each(['0', '12.5'])('a cache limit of %s shows the message and sends nothing', async (v) => {
    await mount(desktop());
    const input = q<HTMLInputElement>('input[name="viewerCacheLimit"]')!;
    expect(input.value).toBe('32');
    input.value = v;
    await fire(input, 'input');
    await fire(input, 'change');
    expect(q('[data-cache-message]')?.textContent).toBe('Enter a whole number from 1 to 512 GiB.');
    expect(sent()).toEqual([]);
  });

  test('choosing the other engine sends it and offers the restart', async () => {
    await mount(desktop());
    expect(q('[data-restart-hint]')).toBeNull();
    await fire(q('input[name="viewerEngine"][value="native"]')!, 'change');
    expect(sent().map((c) => [c.cmd, c.args])).toEqual([['renderer_mode_set', { mode: 'native' }]]);
    expect(q('[data-restart-hint]')?.textContent).toContain('Restart Quovix to apply the change.');
    await fire(q('input[name="viewerEngine"][value="webview2"]')!, 'change');
    expect(q('[data-restart-hint]')).toBeNull();
    await fire(q('input[name="viewerEngine"][value="native"]')!, 'change');
    const restart = [...root.querySelectorAll('[data-restart-hint] button')][0]!;
    expect(restart.textContent).toBe('Restart now');
    await fire(restart, 'click');
    expect(sent().at(-1)?.cmd).toBe('app_restart');
  });

  test('a failing settings load shows its text', async () => {
    await mount(
      desktop({
        renderer_settings_get: () => {
          throw new Error('settings file is unreadable');
        },
      }),
    );
    expect(q('[data-viewer-settings-error]')?.textContent).toContain('settings file is unreadable');
  });

  test.each([
    ['all', {}, 'Cache cleared. Open models were kept.'],
    ['ifc', { scope: 'ifc' }, 'IFC cache cleared. Open models were kept.'],
    ['scans', { scope: 'scans' }, 'Point-cloud cache cleared. Open scans were kept.'],
  ])('clearing %s sends its scope, reports it and reloads', async (scope, args, text) => {
    await mount(desktop());
    expect(q('[data-cache-usage]')?.textContent).toBe('Used: 3 GiB');
    await fire(q(`[data-cache-clear="${scope}"]`)!, 'click');
    expect(sent().map((c) => [c.cmd, c.args])).toEqual([['renderer_geometry_cache_clear', args]]);
    expect(q('[data-viewer-settings-note]')?.textContent).toBe(text);
    expect(bridge!.names().filter((n) => n === 'renderer_settings_get')).toHaveLength(2);
  });

  test('controls wait while a cache command runs', async () => {
    let finish: () => void = () => {};
    await mount(
      desktop({
        renderer_geometry_cache_clear: () => new Promise<null>((r) => (finish = () => r(null))),
      }),
    );
    await fire(q('[data-cache-clear="ifc"]')!, 'click');
    expect(q<HTMLButtonElement>('[data-cache-clear="all"]')!.disabled).toBe(true);
    expect(q<HTMLInputElement>('input[name="viewerCacheLimit"]')!.disabled).toBe(true);
    await act(async () => {
      finish();
      await settle();
    });
    expect(q<HTMLButtonElement>('[data-cache-clear="all"]')!.disabled).toBe(false);
  });

  test('in a browser nothing is sent and the desktop sections are absent', async () => {
    await mount(null);
    expect(q('[data-viewer-settings]')).not.toBeNull();
    expect(q('[data-section="engine"]')).toBeNull();
    expect(q('[data-section="cache"]')).toBeNull();
    expect(q('[data-section="lighting"]')).not.toBeNull();
  });

  test('Escape closes the dialog', async () => {
    await mount(null);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await settle(1);
    });
    expect(closed).toBe(1);
  });

  test('a click beside the dialog closes it, a click inside does not', async () => {
    await mount(null);
    await fire(q('[data-section="lighting"]')!, 'click');
    expect(closed).toBe(0);
    await fire(q('.confirm-backdrop')!, 'click');
    expect(closed).toBe(1);
    expect(document.activeElement).toBe(q('[data-viewer-settings-close]'));
  });

  test('edges and lighting change the page settings', async () => {
    await mount(null);
    await fire(q('input[name="edges"][value="high"]')!, 'change');
    expect(renderQuality.value.edges).toBe('high');
    expect(JSON.parse(window.localStorage.getItem('quovix.renderQuality')!)).toEqual({
      edges: 'high',
      ao: 'off',
    });
    const exposure = q<HTMLInputElement>('input[name="exposure"]')!;
    expect([exposure.min, exposure.max, exposure.step]).toEqual(['0.2', '2', '0.01']);
    const shadow = q('input[name="shadowResolution"][value="2048"]')!;
    expect(shadow.parentElement!.getAttribute('title')).toBe('2048 × 2048');
    await fire(shadow, 'change');
    expect(JSON.parse(window.localStorage.getItem('norvel:sunsky')!).shadowResolution).toBe(2048);
  });
});
