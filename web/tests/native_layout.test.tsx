import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { treatAsBuilt } from '../src/platform/stand_in_commands';
import { act } from 'preact/test-utils';
import { boot, type Booted } from '../src/shell/boot';
import { PANEL_TITLE_KEY, SIDE_PANEL_IDS } from '../src/platform/dock/dock_state';
import { clampStandard, effectiveClash, referenceWidth } from '../src/platform/dock/panel_width';
import { t } from '../src/translations';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { encodeStore } from './native_reader_encode';

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement;
let rev = 100;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  window.localStorage.clear();
});

afterEach(() => {
  page?.dispose();
  page = null;
  bridge?.uninstall();
  bridge = null;
  root.remove();
  window.localStorage.clear();
});

const MODEL = {
  id: 'm0',
  scene: 1,
  name: 'a.ifc',
  path: '/m/a.ifc',
  offset: 0,
  maxExpressId: 99,
  reservedMaxExpressId: 99,
  fileSizeMb: 1,
  revision: 0,
  tag: '',
  hiddenOnLoad: false,
  layers: [],
  modelIndex: 0,
};

function snapshotOf(values: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, { rev: 1, value: v }]));
}

async function bootPage(
  panel: string,
  hub: Record<string, unknown> = {},
  extra: Handler = () => null,
): Promise<void> {
  bridge = installBridge((cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot') return snapshotOf(hub);
    if (cmd === 'get_native_store') return encodeStore({}).buffer;
    return extra(cmd, args, headers);
  }, `native-renderer-${panel}`);
  await act(async () => {
    page = boot({ root, search: `?panel=${panel}` });
    await page.ready;
  });
  await act(() => settle());
}

async function hubChange(key: string, value: unknown): Promise<void> {
  await act(async () => {
    bridge!.emit(SHARED_STATE_EVENT, { key, rev: ++rev, origin: '', value });
    await settle();
  });
}

function args(cmd: string): unknown[] {
  return (bridge?.calls ?? []).filter((c) => c.cmd === cmd).map((c) => c.args);
}

function last(cmd: string): unknown {
  return args(cmd).at(-1);
}

function resizer(): HTMLElement {
  const el = root.querySelector<HTMLElement>('.native-resizer');
  if (!el) throw new Error('no resizer');
  return el;
}

function pointer(el: Element, type: string, screenX: number): void {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, screenX, button: 0 });
  Object.defineProperty(e, 'pointerId', { value: 1 });
  el.dispatchEvent(e);
}

describe('the root view', () => {
  test.each([
    ['left', 'app-shell native-panel native-panel-left'],
    ['right', 'app-shell native-panel native-panel-right'],
    ['top', 'app-shell native-panel native-panel-top'],
    ['bottom', 'app-shell native-panel native-panel-bottom'],
    ['tools', 'app-shell native-panel native-panel-tools'],
    ['settings', 'app-shell native-panel native-panel-settings'],
  ])('%s has its role classes', async (panel, classes) => {
    await bootPage(panel);
    expect(root.firstElementChild?.className).toBe(classes);
  });

  test('the status strip gets the notice row only while a memory advice is present', async () => {
    await bootPage('bottom', { 'renderer.memoryAdvice': { text: 'low' } });
    expect(root.firstElementChild?.classList.contains('native-panel-advice')).toBe(true);
    await hubChange('renderer.memoryAdvice', null);
    expect(root.firstElementChild?.classList.contains('native-panel-advice')).toBe(false);
  });

  test.each([
    ['tools', false],
    ['settings', false],
    ['top', true],
    ['bottom', true],
    ['left', true],
  ])('%s follows the model list: %s', async (panel, follows) => {
    await bootPage(panel, { models: [MODEL] });
    expect(args('get_native_store').length > 0).toBe(follows);
  });

  test('only the side pages ask for the element geometry', async () => {
    const renderer = [{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 0 }];
    await bootPage('top', { 'renderer.models': renderer });
    expect(args('native_element_geometry')).toEqual([]);
    page!.dispose();
    page = null;
    bridge!.uninstall();
    await bootPage('right', { 'renderer.models': renderer });
    expect(args('native_element_geometry')).toEqual([{ model: 1 }]);
  });
});

describe('the side panels', () => {
  test.each(['left', 'right'] as const)(
    'every %s rail button shows its own icon and names its panel in its tooltip',
    async (side) => {
      // Every panel the page offers, put on this side in the stored order.
      const offered = SIDE_PANEL_IDS[side];
      window.localStorage.setItem('ifcviewer.dock.order', JSON.stringify({ [side]: offered }));
      await bootPage(side, { window: { width: 1400 }, models: [MODEL] });
      const buttons = [...root.querySelectorAll<HTMLButtonElement>('.native-rail-button')];
      expect(buttons.map((b) => b.dataset['panelId'])).toEqual([...offered]);
      const drawings = new Set<string>();
      for (const b of buttons) {
        const id = b.dataset['panelId']!;
        const icon = b.querySelector('svg.rail-icon');
        expect(icon?.getAttribute('data-icon'), id).toBe(id);
        drawings.add(icon!.innerHTML);
        // No letter stands in for the icon; the title says what the button opens.
        expect(b.textContent, id).toBe('');
        expect(b.title, id).toBe(t(PANEL_TITLE_KEY[id]!));
        expect(b.getAttribute('aria-label'), id).toBe(b.title);
      }
      expect(drawings.size).toBe(buttons.length);
    },
  );

  test.each(['left', 'right'] as const)(
    '"Add tool or plugin" on the %s rail bumps marketplace.request and opens its surface',
    async (side) => {
      await bootPage(side, { 'marketplace.request': { side: 'left', seq: 4 }, models: [MODEL] });
      const add = root.querySelector<HTMLButtonElement>('[data-rail-add-plugin]');
      expect(add?.title).toBe('Add tool or plugin');
      await act(async () => {
        add!.click();
        await settle();
      });
      const writes = args('shared_state_set').filter(
        (a) => (a as { key: string }).key === 'marketplace.request',
      );
      expect(writes.map((a) => (a as { value: unknown }).value)).toEqual([{ side, seq: 5 }]);
      expect(args('marketplace_window_open')).toEqual([{ side }]);
      // The write goes out before the command, so the page follows the new side.
      const names = bridge!.names();
      expect(names.lastIndexOf('shared_state_set')).toBeLessThan(
        names.indexOf('marketplace_window_open'),
      );
      expect(args('notice_post')).toEqual([]);
    },
  );

  test('a refused marketplace open is posted as a notice', async () => {
    await bootPage('right', { models: [MODEL] }, (cmd) => {
      if (cmd === 'marketplace_window_open')
        throw new Error('the Marketplace window needs the native layout');
      return null;
    });
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-rail-add-plugin]')!.click();
      await settle();
    });
    expect(args('notice_post')).toEqual([
      { text: 'Marketplace not opened: the Marketplace window needs the native layout' },
    ]);
  });

  test('a stored left width of 900 is ignored for the default 360', async () => {
    window.localStorage.setItem('ifcviewer.leftWidth', '900');
    window.localStorage.setItem('norvel:dock-left', 'tree');
    await bootPage('left', { window: { width: 1400 }, models: [MODEL] });
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 360 });
  });

  test.each([
    ['300', 300],
    ['239', 400],
    ['abc', 400],
    ['', 400],
  ])('a stored right width of %j gives %i', async (stored, width) => {
    window.localStorage.setItem('ifcviewer.rightWidth', stored);
    window.localStorage.setItem('norvel:dock-right', 'properties');
    await bootPage('right', { window: { width: 1400 } });
    expect(last('native_panel_width')).toEqual({ side: 'right', width });
  });

  test('a drag stops at 45 % of a 1400 window and is stored on release', async () => {
    window.localStorage.setItem('norvel:dock-left', 'tree');
    await bootPage('left', { window: { width: 1400 }, models: [MODEL] });
    const el = resizer();
    await act(async () => {
      pointer(el, 'pointerdown', 500);
      pointer(el, 'pointermove', 600);
    });
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 460 });
    await act(async () => {
      pointer(el, 'pointermove', 2000);
      pointer(el, 'pointerup', 2000);
    });
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 630 });
    expect(window.localStorage.getItem('ifcviewer.leftWidth')).toBe('630');
  });

  test('the right resizer widens leftwards, and the keyboard steps 16 px each way', async () => {
    window.localStorage.setItem('norvel:dock-right', 'properties');
    await bootPage('right', { window: { width: 1400 } });
    const el = resizer();
    await act(async () => {
      pointer(el, 'pointerdown', 800);
      pointer(el, 'pointerup', 750);
    });
    expect(last('native_panel_width')).toEqual({ side: 'right', width: 450 });
    await act(async () => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    });
    expect(last('native_panel_width')).toEqual({ side: 'right', width: 466 });
    await act(async () => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    });
    expect(last('native_panel_width')).toEqual({ side: 'right', width: 434 });
    expect(window.localStorage.getItem('ifcviewer.rightWidth')).toBe('434');
  });

  test('no model keeps the side hidden; loading one shows it', async () => {
    await bootPage('left', { window: { width: 1400 } });
    await act(async () => {
      root.querySelector<HTMLElement>('[data-panel-id="tree"]')!.click();
      await settle();
    });
    expect(last('native_spike_set_panel')).toEqual({ side: 'left', open: false });
    expect(window.localStorage.getItem('norvel:dock-left')).toBe('tree');
    expect(last('shared_state_set')).toEqual({ key: 'dock.left', value: 'tree' });
    await hubChange('models', [MODEL]);
    expect(last('native_spike_set_panel')).toEqual({ side: 'left', open: true });
    // The same button closes it again.
    await act(async () => {
      root.querySelector<HTMLElement>('[data-panel-id="tree"]')!.click();
      await settle();
    });
    expect(last('native_spike_set_panel')).toEqual({ side: 'left', open: false });
    expect(root.querySelector('.native-resizer')).toBeNull();
  });

  test('an id the side does not offer closes it', async () => {
    window.localStorage.setItem('norvel:dock-right', 'tree');
    await bootPage('right', { models: [MODEL] });
    expect(
      args('native_spike_set_panel').every((a) => (a as { open: boolean }).open === false),
    ).toBe(true);
    expect(window.localStorage.getItem('norvel:dock-right')).toBeNull();
    expect(root.querySelector('[data-stand-in]')).toBeNull();
  });

  test('a plugin id of an earlier run closes the side; a registered plugin shows its frame', async () => {
    window.localStorage.setItem('norvel:dock-right', 'plugin:x');
    await bootPage('right', { models: [MODEL] });
    expect(last('native_spike_set_panel')).toEqual({ side: 'right', open: false });
    expect(window.localStorage.getItem('norvel:dock-right')).toBeNull();
    await hubChange('dock.plugins', [
      { id: 'plugin:x', title: 'X', iframeUrl: 'https://plugins.example/x.html' },
    ]);
    await hubChange('dock.right', 'plugin:x');
    expect(last('native_spike_set_panel')).toEqual({ side: 'right', open: true });
    const frame = root.querySelector<HTMLIFrameElement>('iframe.plugin-panel-iframe');
    expect(frame?.getAttribute('src')).toBe('https://plugins.example/x.html');
    expect(frame?.getAttribute('sandbox')).toBe('allow-scripts allow-forms');
    expect(root.querySelector('[data-plugin-url]')?.textContent).toBe(
      'https://plugins.example/x.html',
    );
    expect(root.querySelector('[data-stand-in]')).toBeNull();
  });

  test('the clash panel keeps its own width and never stores it', async () => {
    window.localStorage.setItem('ifcviewer.leftWidth', '300');
    window.localStorage.setItem('norvel:dock-left', 'clash');
    await bootPage('left', { window: { width: 1400 }, models: [MODEL] });
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 780 });
    const el = resizer();
    await act(async () => {
      pointer(el, 'pointerdown', 0);
      pointer(el, 'pointerup', 900);
    });
    // Capped at the window width less 100.
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 1100 });
    expect(window.localStorage.getItem('ifcviewer.leftWidth')).toBe('300');
    await hubChange('window', { width: 1000 });
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 900 });
    await hubChange('dock.left', 'tree');
    expect(last('native_panel_width')).toEqual({ side: 'left', width: 300 });
  });

  test('failures of the layout commands are logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem('norvel:dock-left', 'tree');
    await bootPage('left', { models: [MODEL] }, (cmd) => {
      if (cmd === 'native_spike_set_panel' || cmd === 'native_panel_width') throw 'no window';
      return null;
    });
    const lines = warn.mock.calls.map((c) => c[0]);
    expect(lines).toContain('[native-layout] panel resize failed');
    expect(lines).toContain('[native-layout] panel width not applied');
  });

  test('the page hook opens and closes the side', async () => {
    await bootPage('right');
    await act(() => window.__quovixNativeSetPanel!(true).then(() => settle()));
    expect(last('native_spike_set_panel')).toEqual({ side: 'right', open: true });
    page!.dispose();
    page = null;
    expect(window.__quovixNativeSetPanel).toBeUndefined();
  });

  test('the assistant panel is the real panel, not a stand-in', async () => {
    window.localStorage.setItem('norvel:dock-left', 'ai');
    await bootPage('left', { models: [MODEL] });
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    expect(root.querySelector('[data-ai-panel] .panel-title')?.textContent).toBe(t('ai.title'));
  });

  test('the structure editor is the real panel, not a stand-in', async () => {
    window.localStorage.setItem('norvel:dock-left', 'structure');
    await bootPage('left', { models: [MODEL] });
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    expect(root.querySelector('.structure-panel .panel-title')?.textContent).toBe(
      'Structure editor',
    );
  });

  test('the filter panel is the real panel, not a stand-in', async () => {
    window.localStorage.setItem('norvel:dock-left', 'filter');
    await bootPage('left', { models: [MODEL] });
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    expect(root.querySelector('.filter-panel .filter-title')?.textContent).toBe('Filters');
  });
});

describe('width rules', () => {
  test.each([
    [100, 1400, 240],
    [359.6, 1400, 360],
    [900, 1400, 630],
    [900, 2000, 720],
    [500, 1000, 450],
    [500, 400, 240],
  ])('a standard width of %d in a %d window is %d', (w, ref, out) => {
    expect(clampStandard(w, ref)).toBe(out);
  });

  test.each([
    [100, 1400, 320],
    [780, 1400, 780],
    [2000, 1400, 1100],
    [2000, 1000, 900],
    [780, 300, 200],
  ])('a clash width of %d in a %d window shows %d', (w, ref, out) => {
    expect(effectiveClash(w, ref)).toBe(out);
  });

  test.each([
    [{ width: 1400 }, 1400],
    [{ width: 0 }, 44],
    [{ width: 'wide' }, 44],
    [null, 44],
  ])('the reference width of %j is %d', (value, out) => {
    expect(referenceWidth(value, 44)).toBe(out);
  });
});

describe('the dock in the native layout', () => {
  test('"Add tool or plugin" on the right rail raises the marketplace request and window', async () => {
    onTestFinished(treatAsBuilt(['marketplace_window_open']));
    await bootPage('right', { 'marketplace.request': { side: 'left', seq: 4 } });
    await act(async () => {
      root.querySelector<HTMLElement>('[data-rail-add="right"]')!.click();
      await settle();
    });
    expect(args('shared_state_set')).toContainEqual({
      key: 'marketplace.request',
      value: { side: 'right', seq: 5 },
    });
    expect(args('marketplace_window_open')).toEqual([{ side: 'right' }]);
    expect(args('notice_post')).toEqual([]);
  });

  test('a marketplace window that does not open says so', async () => {
    onTestFinished(treatAsBuilt(['marketplace_window_open']));
    await bootPage('left', {}, (cmd) => {
      if (cmd === 'marketplace_window_open') throw new Error('no native layout');
      return null;
    });
    await act(async () => {
      root.querySelector<HTMLElement>('[data-rail-add="left"]')!.click();
      await settle();
    });
    expect(args('notice_post')).toEqual([{ text: 'Marketplace not opened: no native layout' }]);
  });

  test('a second click that lands before the first is drawn keeps the panel open', async () => {
    window.localStorage.setItem(
      'ifcviewer.dock.order',
      JSON.stringify({ left: ['tree', 'filter'] }),
    );
    await bootPage('left', { models: [MODEL] });
    const filter = root.querySelector<HTMLElement>('[data-panel-id="filter"]')!;
    await act(async () => {
      filter.click();
      filter.click();
      await settle();
    });
    expect(root.querySelector('.native-side-body')?.getAttribute('data-panel')).toBe('filter');
    // Once drawn, its button closes it.
    await act(async () => {
      root.querySelector<HTMLElement>('[data-panel-id="filter"]')!.click();
      await settle();
    });
    expect(root.querySelector('.native-side-body')).toBeNull();
  });

  test('an order set in another web view re-lists the rail, only with ids this side offers', async () => {
    await bootPage('left', { models: [MODEL] });
    await hubChange('dock.order', { left: ['clash', 'gdrive', 'views'], right: [] });
    const ids = [...root.querySelectorAll('.native-rail-button')].map((b) =>
      b.getAttribute('data-panel-id'),
    );
    // gdrive has no panel on this page yet; "views" is the BCF panel.
    expect(ids).toEqual(['tree', 'clash', 'bcf']);
  });

  test.each([
    ['right', ['properties', 'ids']],
    ['left', ['tree']],
  ])('IDS enabled on the right by another view: the %s rail lists %j', async (side, listed) => {
    // It sat on the left before: enabling it on the right moves it off that rail.
    window.localStorage.setItem(
      'ifcviewer.dock.order',
      JSON.stringify({ left: ['tree', 'ids'], right: ['properties'] }),
    );
    await bootPage(side, { models: [MODEL] });
    await hubChange('dock.order', { left: ['tree'], right: ['properties', 'ids'] });
    const ids = [...root.querySelectorAll('.native-rail-button')].map((b) =>
      b.getAttribute('data-panel-id'),
    );
    expect(ids).toEqual(listed);
  });

  test('the marketplace surface follows each new request and closes its surface', async () => {
    await bootPage('marketplace&side=left&embedded=1', {
      'marketplace.request': { side: 'right', seq: 1 },
    });
    const view = () => root.querySelector('[data-marketplace]');
    expect(view()?.getAttribute('data-side')).toBe('right');
    expect(view()?.querySelector('.market-title')?.textContent).toBe('Tools & Plugins Marketplace');
    await hubChange('marketplace.request', { side: 'left', seq: 2 });
    expect(view()?.getAttribute('data-side')).toBe('left');
    await act(async () => {
      root
        .querySelector<HTMLElement>('[data-market-card="ids"] [data-market-side="right"]')!
        .click();
      await settle();
    });
    expect(args('shared_state_set')).toContainEqual({
      key: 'dock.order',
      value: { left: ['tree'], right: ['properties', 'ids'] },
    });
    await act(async () => {
      root.querySelector<HTMLElement>('[data-market-close]')!.click();
      await settle();
    });
    expect(args('native_surface_close')).toHaveLength(1);
  });
});
