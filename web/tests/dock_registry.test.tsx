// The dock registry: stored orders (and their older forms) normalised, aliases, moving tabs on
// the rails, the address's tool choice, plugin panels for the run; the marketplace's cards,
// search, side buttons, footer and custom plugin form; a plugin frame's messages.

import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { selectionStore } from '../src/data/stores/selection';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { hubValue } from '../src/platform/hub_keys';
import {
  activePanel,
  applyUrlToolPreset,
  closeMarketplace,
  definitionFor,
  disable,
  draggingTab,
  enable,
  installPluginApi,
  moveTab,
  normaliseOrder,
  open,
  ORDER_STORAGE_KEY,
  pluginPanels,
  sideOrder,
  urlPresetActive,
} from '../src/shell/dock/registry';
import { DockRail, dropIndex } from '../src/shell/dock/DockRail';
import { MarketplaceView } from '../src/shell/dock/MarketplaceView';
import { customPlugin, pluginSlug, previewUrl } from '../src/shell/dock/marketplace';
import {
  answerPluginMessage,
  GET_MODELS,
  HOST_RESPONSE,
  PAGE_PLUGIN_CONTEXT,
  servePluginFrame,
  type PluginHostContext,
} from '../src/shell/dock/plugin_host';
import { makePluginFrame } from '../src/shell/dock/PluginPanel';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
beforeEach(() => {
  window.localStorage.clear();
  root = newRoot();
});
afterEach(() => {
  tearDownView(root, null);
  urlPresetActive.value = false;
  draggingTab.value = null;
  closeMarketplace();
  window.localStorage.clear();
  vi.useRealTimers();
});

const stored = () => JSON.parse(window.localStorage.getItem(ORDER_STORAGE_KEY) ?? 'null');

describe('side order', () => {
  test.each([
    [
      'tree stored on the right stays only on the left',
      { left: ['filter'], right: ['tree', 'ids'] },
      { left: ['tree', 'filter'], right: ['properties', 'ids'] },
    ],
    [
      'aliases map, trimmed and in any case, and a repeat is dropped',
      { left: ['views', 'EXCEL ', 'bcf'], right: ['Validator'] },
      { left: ['tree', 'bcf', 'tables'], right: ['properties', 'ids'] },
    ],
    [
      'nothing usable gives the two pinned panels',
      { left: 'tree', right: [3, null, ''] },
      { left: ['tree'], right: ['properties'] },
    ],
  ])('%s', (_name, raw, want) => {
    expect(normaliseOrder(raw)).toEqual(want);
  });

  test.each([
    [
      'the order key',
      { [ORDER_STORAGE_KEY]: { left: ['clash'], right: ['tree', 'color'] } },
      { left: ['tree', 'clash'], right: ['properties', 'color'] },
    ],
    [
      'only the older placements',
      { 'ifcviewer.dock.placements': { ids: 'left', views: 'right', bad: 'up' } },
      { left: ['tree', 'ids'], right: ['properties', 'bcf'] },
    ],
    [
      'only the older enabled list, on default sides',
      { 'ifcviewer.dock.enabled': ['filter', 'excel', 'nothing'] },
      { left: ['tree', 'filter'], right: ['properties', 'tables'] },
    ],
    [
      'a malformed order key falls back to the placements',
      { [ORDER_STORAGE_KEY]: '[1,2', 'ifcviewer.dock.placements': { clash: 'right' } },
      { left: ['tree'], right: ['properties', 'clash'] },
    ],
  ])('the stored order is read from %s', (_name, entries, want) => {
    for (const [k, v] of Object.entries(entries))
      window.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    expect(sideOrder.value).toEqual(want);
  });

  test('enable, open and disable keep one place per panel and persist it', () => {
    enable('ids', 'left');
    expect(sideOrder.value.left).toEqual(['tree', 'ids']);
    open('ids', 'right');
    expect(sideOrder.value).toEqual({ left: ['tree'], right: ['properties', 'ids'] });
    expect(activePanel('right')).toBe('ids');
    expect(window.localStorage.getItem('norvel:dock-right')).toBe('ids');
    // The pinned panels never leave their side.
    enable('tree', 'right');
    disable('properties');
    expect(sideOrder.value).toEqual({ left: ['tree'], right: ['properties', 'ids'] });
    disable('ids');
    expect(activePanel('right')).toBeNull();
    expect(stored()).toEqual({ left: ['tree'], right: ['properties'] });
  });

  test.each([
    // [from order, id, side, index, result left, result right]
    [
      'one place down lands after its neighbour',
      'filter',
      'left',
      3,
      ['tree', 'labels', 'filter', 'clash'],
      ['properties'],
    ],
    [
      'one place up lands before its neighbour',
      'clash',
      'left',
      2,
      ['tree', 'filter', 'clash', 'labels'],
      ['properties'],
    ],
    [
      'to the other side at an index',
      'labels',
      'right',
      1,
      ['tree', 'filter', 'clash'],
      ['properties', 'labels'],
    ],
    [
      'past the end is clamped',
      'filter',
      'left',
      99,
      ['tree', 'labels', 'clash', 'filter'],
      ['properties'],
    ],
    [
      'a pinned panel is not dropped on the other side',
      'tree',
      'right',
      0,
      ['tree', 'filter', 'labels', 'clash'],
      ['properties'],
    ],
  ] as const)('moving a tab: %s', (_name, id, side, index, left, right) => {
    window.localStorage.setItem(
      ORDER_STORAGE_KEY,
      JSON.stringify({ left: ['tree', 'filter', 'labels', 'clash'], right: ['properties'] }),
    );
    moveTab(id, side, index);
    expect(sideOrder.value).toEqual({ left, right });
  });

  test('a tab open on one side and moved to the other opens there', () => {
    open('clash', 'left');
    moveTab('clash', 'right');
    expect([activePanel('left'), activePanel('right')]).toEqual([null, 'clash']);
  });

  test.each([
    [0, 9, 0, 20, 0],
    [0, 10, 0, 20, 1],
    [0, 10.5, 0, 20, 1],
    [2, 45, 40, 20, 2],
    [2, 55, 40, 20, 3],
  ])('a drop over tab %i at y %d (tab at %d, %d high) lands at %i', (i, y, top, h, want) => {
    expect(dropIndex(i, y, top, h)).toBe(want);
  });

  test('dropping a dragged tab on its neighbour on the rail moves it one place down', async () => {
    window.localStorage.setItem(
      ORDER_STORAGE_KEY,
      JSON.stringify({ left: ['tree', 'filter', 'labels'], right: [] }),
    );
    await act(async () => {
      render(<DockRail side="left" active={null} offers={() => true} onToggle={() => {}} />, root);
    });
    const tab = (id: string) => root.querySelector(`[data-rail-tab="${id}"]`)!;
    await act(async () => {
      tab('filter').dispatchEvent(new Event('dragstart', { bubbles: true }));
      // jsdom lays nothing out: the pointer is never above a tab's middle, so "after" it.
      tab('labels').dispatchEvent(new Event('drop', { bubbles: true }));
    });
    expect(sideOrder.value.left).toEqual(['tree', 'labels', 'filter']);
    expect(draggingTab.value).toBeNull();
    expect(
      [...root.querySelectorAll('.native-rail-button')].map((b) => b.getAttribute('data-panel-id')),
    ).toEqual(['tree', 'labels', 'filter']);
    // The pinned tree has no remove button; the others do.
    expect(
      [...root.querySelectorAll('[data-rail-remove]')].map((b) =>
        b.getAttribute('data-rail-remove'),
      ),
    ).toEqual(['labels', 'filter']);
  });

  test('?tool=excel opens tables on the right and adds filter on the left, not persisted', () => {
    window.localStorage.setItem(
      ORDER_STORAGE_KEY,
      JSON.stringify({ left: ['tree', 'clash'], right: ['properties'] }),
    );
    expect(applyUrlToolPreset('?tool=excel')).toBe(true);
    expect(sideOrder.value).toEqual({ left: ['tree', 'filter'], right: ['properties', 'tables'] });
    expect(activePanel('right')).toBe('tables');
    expect(stored()).toEqual({ left: ['tree', 'clash'], right: ['properties'] });
    expect(window.localStorage.getItem('norvel:dock-right')).toBeNull();
    // Later choices on the page are not stored either.
    enable('ids', 'left');
    expect(stored()).toEqual({ left: ['tree', 'clash'], right: ['properties'] });
  });

  test.each([
    [
      '?tools=clash:right,ids:left,viewer,tree,nothing',
      { left: ['tree', 'ids'], right: ['properties', 'clash'] },
      ['ids', 'clash'],
    ],
    ['?tool=base', null, [null, null]],
  ] as const)('the preset %s', (search, order, active) => {
    expect(applyUrlToolPreset(search)).toBe(order !== null);
    if (order) expect(sideOrder.value).toEqual(order);
    expect([activePanel('left'), activePanel('right')]).toEqual(active);
  });
});

describe('plugin panels', () => {
  test('QuovixPlugins.registerPanel opens plugin:x on the right, for the run only', () => {
    const stop = installPluginApi();
    const id = window.QuovixPlugins!.registerPanel({
      id: 'x',
      iframeUrl: 'https://plugins.example/x.html',
      openImmediately: true,
    });
    expect(id).toBe('plugin:x');
    expect(activePanel('right')).toBe('plugin:x');
    expect(sideOrder.value.right).toEqual(['properties', 'plugin:x']);
    expect(definitionFor('plugin:x')).toMatchObject({
      kind: 'plugin',
      icon: 'plug',
      side: 'right',
    });
    expect(window.localStorage.getItem('norvel:dock-right')).toBeNull();
    expect(hubValue<unknown[]>('dock.plugins').value).toHaveLength(1);
    // Not an http(s) page: refused.
    expect(
      window.QuovixPlugins!.registerPanel({ id: 'y', iframeUrl: 'javascript:alert(1)' }),
    ).toBeNull();
    window.QuovixPlugins!.unregisterPanel('x');
    expect(pluginPanels.value).toEqual([]);
    expect(activePanel('right')).toBeNull();
    stop();
    expect(window.QuovixPlugins).toBeUndefined();
  });

  test('the frame is sandboxed, sends no referrer, delegates nothing and is credentialless', () => {
    const frame = makePluginFrame('http://127.0.0.1:9/p.html', 'P')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-forms');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('allow')).toBe('');
    expect(frame.hasAttribute('credentialless')).toBe(true);
    expect(frame.className).toBe('plugin-panel-iframe');
    for (const bad of ['file:///etc/passwd', 'data:text/html,x', 'quovix://app/index.html'])
      expect(makePluginFrame(bad, 'P'), bad).toBeNull();
  });
});

const ctx = (openTool = vi.fn(() => true)): PluginHostContext & { openTool: typeof openTool } => ({
  selection: () => ({ selectedId: 7, multiIds: [7, 9] }),
  models: () => [{ id: 'm1', name: 'house.ifc', format: 'ifc', tag: null }],
  openTool,
});

describe('plugin messages', () => {
  test.each([
    ['a text', 'quovix:plugin:get-models', null],
    ['no type', { requestId: 'r' }, null],
    ['a type that is not text', { type: 1, requestId: 'r' }, null],
    ['an unknown type', { type: 'quovix:plugin:read-file', requestId: 'r' }, null],
    ['no request id', { type: GET_MODELS }, null],
    ['a request id of 65 characters', { type: GET_MODELS, requestId: 'r'.repeat(65) }, null],
    ['a numeric request id', { type: GET_MODELS, requestId: 5 }, null],
    [
      'get-models with 64 characters',
      { type: GET_MODELS, requestId: 'r'.repeat(64) },
      {
        type: HOST_RESPONSE,
        requestId: 'r'.repeat(64),
        payload: { models: [{ id: 'm1', name: 'house.ifc', format: 'ifc', tag: null }] },
      },
    ],
    [
      'get-selection',
      { type: 'quovix:plugin:get-selection', requestId: 'a' },
      { type: HOST_RESPONSE, requestId: 'a', payload: { selectedId: 7, multiIds: [7, 9] } },
    ],
  ])('%s', (_name, data, want) => {
    expect(answerPluginMessage(data, ctx())).toEqual(want);
  });

  test('open-tool opens only through the registry and only for a text id', () => {
    const c = ctx();
    answerPluginMessage({ type: 'quovix:plugin:open-tool', toolId: 'ids' }, c);
    answerPluginMessage({ type: 'quovix:plugin:open-tool', toolId: { id: 'ids' } }, c);
    expect(c.openTool.mock.calls).toEqual([['ids']]);
  });

  test("the page's answers: models without paths or data, tools only from the registry", () => {
    pageModels.value = [
      { id: 'a', name: 'a.ifc', format: 'step', modelTag: '', sourcePath: '/secret/a.ifc' },
      { id: 'b', name: 'b.ifcx', format: 'ifcx', modelTag: 'ARC', sourcePath: '/secret/b.ifcx' },
    ] as unknown as PageModel[];
    onTestFinished(() => void (pageModels.value = []));
    const reply = answerPluginMessage({ type: GET_MODELS, requestId: 'r' }, PAGE_PLUGIN_CONTEXT);
    expect(reply?.payload).toEqual({
      models: [
        { id: 'a', name: 'a.ifc', format: 'step', tag: null },
        { id: 'b', name: 'b.ifcx', format: 'ifcx', tag: 'ARC' },
      ],
    });
    for (const toolId of ['nothing', '../settings', 'plugin:none'])
      answerPluginMessage({ type: 'quovix:plugin:open-tool', toolId }, PAGE_PLUGIN_CONTEXT);
    expect(sideOrder.value).toEqual({ left: ['tree'], right: ['properties'] });
    answerPluginMessage({ type: 'quovix:plugin:open-tool', toolId: 'EXCEL' }, PAGE_PLUGIN_CONTEXT);
    expect(activePanel('right')).toBe('tables');
  });

  test('a frame gets the selection on load and answers only its own window', async () => {
    const frame = document.createElement('iframe');
    root.appendChild(frame);
    const mine = frame.contentWindow!;
    const other = document.createElement('iframe');
    root.appendChild(other);
    const posted: unknown[] = [];
    const toOther: unknown[] = [];
    mine.postMessage = ((m: unknown) => posted.push(m)) as typeof mine.postMessage;
    other.contentWindow!.postMessage = ((m: unknown) => toOther.push(m)) as typeof mine.postMessage;
    const stop = servePluginFrame(frame, ctx());
    frame.dispatchEvent(new Event('load'));
    expect(posted).toEqual([
      { type: 'quovix:host:selection-changed', selectedId: 7, multiIds: [7, 9] },
    ]);
    const ask = (source: Window) =>
      window.dispatchEvent(
        new MessageEvent('message', { data: { type: GET_MODELS, requestId: 'q1' }, source }),
      );
    ask(other.contentWindow!);
    expect(posted).toHaveLength(1);
    expect(toOther).toEqual([]);
    ask(mine);
    expect(posted[1]).toMatchObject({ type: HOST_RESPONSE, requestId: 'q1' });
    // A selection change on the page reaches the frame; nothing once it is stopped.
    selectionStore.select(41);
    expect(posted[2]).toMatchObject({ type: 'quovix:host:selection-changed' });
    stop();
    ask(mine);
    selectionStore.select(42);
    expect(posted).toHaveLength(3);
    selectionStore.clear();
  });
});

describe('the marketplace', () => {
  const mount = async () => {
    await act(async () => {
      render(<MarketplaceView side="left" onClose={() => {}} />, root);
    });
  };
  const cards = () =>
    [...root.querySelectorAll('[data-market-card]')].map((c) => c.getAttribute('data-market-card'));
  const input = async (sel: string, value: string) => {
    const el = root.querySelector<HTMLInputElement>(sel)!;
    await act(async () => {
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const click = async (sel: string) => {
    await act(async () => {
      root.querySelector<HTMLElement>(sel)!.click();
    });
  };

  test('it offers every panel but the pinned two, and its title is the marketplace', async () => {
    await mount();
    expect(root.querySelector('.market-title')?.textContent).toBe('Tools & Plugins Marketplace');
    expect(cards()).not.toContain('tree');
    expect(cards()).not.toContain('properties');
    expect(cards()).toContain('gdrive');
    expect(cards()).toHaveLength(14);
  });

  test('the search "ids" keeps the IDS card; the Plugins tab shows only plugins', async () => {
    await mount();
    await input('[data-market-search]', 'ids');
    expect(cards()).toContain('ids');
    expect(cards()).not.toContain('clash');
    await input('[data-market-search]', 'no such tool');
    expect(root.querySelector('.market-empty')?.textContent).toBe(
      'No tool or plugin matches the search.',
    );
    await input('[data-market-search]', '');
    await click('[data-market-tab="plugins"]');
    expect(cards()).toEqual([]);
    expect(root.querySelector('.market-empty')).toBeNull();
    await click('[data-market-tab="tools"]');
    expect(root.querySelector('[data-market-extensions]')).toBeNull();
  });

  test('side buttons add and remove, and the footer counts each side', async () => {
    await mount();
    const count = (side: string) =>
      root.querySelector(`[data-market-count="${side}"]`)?.textContent;
    expect([count('left'), count('right')]).toEqual(['Left panel: 1', 'Right panel: 1']);
    await click('[data-market-card="clash"] [data-market-side="right"]');
    await click('[data-market-card="ids"] [data-market-side="left"]');
    expect(sideOrder.value).toEqual({ left: ['tree', 'ids'], right: ['properties', 'clash'] });
    expect([count('left'), count('right')]).toEqual(['Left panel: 2', 'Right panel: 2']);
    expect(root.querySelector('[data-market-card="clash"]')?.getAttribute('data-installed')).toBe(
      'true',
    );
    // Its own side's button takes it off again.
    await click('[data-market-card="clash"] [data-market-side="right"]');
    expect(count('right')).toBe('Right panel: 1');
    expect(root.querySelector('[data-market-card="clash"]')?.getAttribute('data-installed')).toBe(
      'false',
    );
  });

  test('without a preview server every card draws its placeholder and asks for no picture', async () => {
    await mount();
    expect(root.querySelectorAll('img')).toHaveLength(0);
    expect(root.querySelectorAll('[data-market-placeholder]')).toHaveLength(14);
    window.localStorage.setItem('quovix.settings.previewAssets', 'https://assets.example/p/');
    expect(previewUrl(definitionFor('ids')!)).toBe('https://assets.example/p/ids.png');
    for (const refused of ['http://assets.example', 'https://u:p@assets.example', 'not a url']) {
      window.localStorage.setItem('quovix.settings.previewAssets', refused);
      expect(previewUrl(definitionFor('ids')!), refused).toBeNull();
    }
    // Plugins and the pinned panels never have one.
    window.localStorage.setItem('quovix.settings.previewAssets', 'https://assets.example');
    expect(previewUrl(definitionFor('tree')!)).toBeNull();
  });

  test('with a preview server a card shows its picture, and its placeholder when it fails', async () => {
    window.localStorage.setItem('quovix.settings.previewAssets', 'https://assets.example/p');
    await mount();
    const img = () => root.querySelector<HTMLImageElement>('[data-market-card="ids"] img');
    expect(img()?.getAttribute('src')).toBe('https://assets.example/p/ids.png');
    expect(img()?.getAttribute('referrerpolicy')).toBe('no-referrer');
    await act(async () => {
      img()!.dispatchEvent(new Event('error'));
    });
    expect(img()).toBeNull();
    expect(root.querySelector('[data-market-card="ids"] [data-market-placeholder]')).not.toBeNull();
  });

  test.each([
    ['My Plugin!', 'my-plugin'],
    ['  --Ünïcode  Tools 2--', 'n-code-tools-2'],
    ['!!!', 'custom-1700000000000'],
  ])('the name %j gets the slug %j', (name, slug) => {
    expect(pluginSlug(name, 1_700_000_000_000)).toBe(slug);
  });

  test.each([
    ['My Plugin!', '', 'Enter both a plugin name and URL.'],
    ['', 'https://x.example', 'Enter both a plugin name and URL.'],
    ['P', 'ftp://x', 'Enter a valid http:// or https:// URL.'],
    ['P', 'not a url', 'Enter a valid http:// or https:// URL.'],
  ])('the form %j %j says %j', (name, url, error) => {
    expect(customPlugin(name, url, 1)).toEqual({ error });
  });

  test('"My Plugin!" is connected as my-plugin-<time in base 36> on the marketplace side', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_000_000);
    await mount();
    await click('[data-market-connect]');
    await input('[data-market-plugin-name]', 'My Plugin!');
    await click('[data-market-plugin-add]');
    expect(root.querySelector('[data-market-error]')?.textContent).toBe(
      'Enter both a plugin name and URL.',
    );
    await input('[data-market-plugin-url]', 'ftp://x');
    await click('[data-market-plugin-add]');
    expect(root.querySelector('[data-market-error]')?.textContent).toBe(
      'Enter a valid http:// or https:// URL.',
    );
    await input('[data-market-plugin-url]', 'http://127.0.0.1:8123/plugin.html');
    await click('[data-market-plugin-add]');
    const id = `plugin:my-plugin-${(1_700_000_000_000).toString(36)}`;
    expect(pluginPanels.value.map((p) => [p.id, p.pluginId, p.title, p.side])).toEqual([
      [id, 'custom:my-plugin', 'My Plugin!', 'left'],
    ]);
    expect(sideOrder.value.left).toEqual(['tree', id]);
    // The plugin's card shows its frame's address.
    await click('[data-market-tab="plugins"]');
    expect(cards()).toEqual([id]);
    expect(root.querySelector('[data-market-summary]')?.textContent).toBe(
      'http://127.0.0.1:8123/plugin.html',
    );
  });
});
