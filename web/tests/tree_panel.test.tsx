import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'preact/test-utils';
import type { ModelStore } from '../src/data/model_store';
import { boot, type Booted } from '../src/shell/boot';
import { EntityListStore, setStepReader } from '../src/data/sync/store';
import { treeSearchText } from '../src/panels/tree/tree_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { newRoot } from './view_root';
import { fixtureStore } from './model_fixture';
import { encodeStore } from './native_reader_encode';
import { openHouseShape } from './tree_fixtures';

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement;
let restoreReader: (() => void) | null = null;

const OFFSET = 2_000_000;

beforeEach(() => {
  root = newRoot();
  window.localStorage.clear();
});

afterEach(() => {
  restoreReader?.();
  restoreReader = null;
  page?.dispose();
  page = null;
  bridge?.uninstall();
  bridge = null;
  treeSearchText.value = '';
  root.remove();
  window.localStorage.clear();
});

const RECORD = {
  id: 'm0',
  scene: 1,
  name: 'IfcOpenHouse_IFC4.ifc',
  path: '/m/house.ifc',
  offset: OFFSET,
  maxExpressId: 3000,
  reservedMaxExpressId: 3000,
  fileSizeMb: 1,
  revision: 0,
  tag: '',
  hiddenOnLoad: false,
  layers: [],
  modelIndex: 0,
};

async function bootTree(store: ModelStore): Promise<void> {
  const hub: Record<string, unknown> = { models: [RECORD], 'dock.left': 'tree' };
  bridge = installBridge((cmd) => {
    if (cmd === 'shared_state_snapshot')
      return Object.fromEntries(Object.entries(hub).map(([k, v]) => [k, { rev: 1, value: v }]));
    if (cmd === 'get_native_store') {
      // The page's own reader is installed by now; the test's store takes its place.
      restoreReader ??= setStepReader(() =>
        Object.assign(new EntityListStore('IFC4', []), { modelStore: () => store }),
      );
      return encodeStore({}).buffer;
    }
    return null;
  }, 'native-renderer-left');
  await act(async () => {
    page = boot({ root, search: '?panel=left' });
    await page.ready;
  });
  await waitFor(() => row('el-' + (OFFSET + 38)));
}

async function waitFor<T>(probe: () => T | null): Promise<T> {
  for (let i = 0; i < 50; i++) {
    const v = probe();
    if (v) return v;
    await act(async () => {
      await settle();
      await new Promise((r) => setTimeout(r, 10));
    });
  }
  throw new Error('timed out');
}

function row(id: string): HTMLElement | null {
  return root.querySelector<HTMLElement>(`[data-node-id="${id}"]`);
}

function mustRow(id: string): HTMLElement {
  const el = row(id);
  if (!el) throw new Error(`no row ${id}`);
  return el;
}

function hubWrites(key: string): unknown[] {
  return (bridge?.calls ?? [])
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

async function click(el: Element, init: MouseEventInit = {}): Promise<void> {
  await act(async () => {
    el.dispatchEvent(
      new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ...init }),
    );
    await settle();
  });
}

const gid = (id: number) => OFFSET + id;

describe('the tree panel on the left page', () => {
  test('the storey shows its elevation and count, collapsed by the default expansion', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    expect(root.querySelector('.tree-title')?.textContent).toBe('Model Tree');
    const labels = [...root.querySelectorAll('.tree-row .tree-label')].map((e) => e.textContent);
    expect(labels).toEqual([
      'IfcOpenHouse_IFC4.ifc',
      'IfcOpenHouse',
      'Site',
      'Building',
      'Building Storey',
    ]);
    const storey = mustRow(`el-${gid(38)}`);
    expect(storey.querySelector('.tree-elev')?.textContent).toBe('0.000 m');
    expect(storey.querySelector('.tree-row-count')?.textContent).toBe('13');
    expect(storey.getAttribute('aria-expanded')).toBe('false');
    expect(root.querySelector('[data-tree-count]')?.textContent).toBe('13');
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    expect(
      (root.querySelector('.tree-search') as HTMLInputElement).getAttribute('placeholder'),
    ).toBe('Search name, GUID or #id…');
  });

  test('clicking a leaf selects it by global id and opens the properties panel', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    await click(mustRow(`el-${gid(38)}`).querySelector('.tree-toggle')!);
    const wall = await waitFor(() => row(`el-${gid(40)}`));
    expect(root.querySelectorAll('.tree-row')).toHaveLength(5 + 13);
    await click(wall);
    expect(hubWrites('selection').at(-1)).toMatchObject({
      selectedId: gid(40),
      multi: [],
      selectedFileModelId: null,
    });
    expect(hubWrites('dock.right').at(-1)).toBe('properties');
    expect(mustRow(`el-${gid(40)}`).getAttribute('aria-selected')).toBe('true');

    // Shift-click selects the rows between, the clicked one primary.
    await click(mustRow(`el-${gid(281)}`), { shiftKey: true });
    const range = hubWrites('selection').at(-1) as { selectedId: number; multi: number[] };
    expect(range.selectedId).toBe(gid(281));
    expect([...range.multi].sort((a, b) => a - b)).toEqual([40, 72, 188, 221, 268, 281].map(gid));
  });

  test('the storey isolate button writes the isolation groups', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    await click(mustRow(`el-${gid(38)}`).querySelector('[data-action="isolate"]')!);
    const groups = hubWrites('filter.groups').at(-1) as { key: string; ids: number[] }[];
    expect(groups).toHaveLength(1);
    expect(groups[0]!.ids).toEqual(expect.arrayContaining([gid(40), gid(189), gid(2541)]));
    expect(hubWrites('selection').at(-1)).toMatchObject({ selectedId: gid(38) });
  });

  test('a selection from elsewhere opens its ancestors', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    expect(row(`el-${gid(2541)}`)).toBeNull();
    await act(async () => {
      bridge!.emit('shared-state://changed', {
        key: 'selection',
        rev: 50,
        origin: '',
        value: { selectedId: gid(2541), multi: [], groupIds: [], frameSeq: 0 },
      });
      await settle();
    });
    const part = await waitFor(() => row(`el-${gid(2541)}`));
    expect(part.getAttribute('aria-selected')).toBe('true');
  });

  test('a label that looks like markup is shown as text', async () => {
    const shape = openHouseShape();
    shape.entities[0]!.name = '<img src=x onerror=alert(1)>';
    await bootTree(fixtureStore(shape));
    const project = mustRow(`el-${gid(18)}`);
    expect(project.querySelector('.tree-label')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(root.querySelector('img')).toBeNull();
  });

  test('searching keeps the matches with their levels and marks the matched text', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    const input = root.querySelector<HTMLInputElement>('.tree-search')!;
    await act(async () => {
      input.value = 'wall';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    });
    await waitFor(() => row(`el-${gid(281)}`));
    expect(root.querySelector('[data-tree-count]')?.textContent).toBe('4');
    const marks = [...root.querySelectorAll('.tree-hit')].map((m) => m.textContent);
    expect(marks).toEqual(['wall', 'wall', 'wall', 'wall']);
    expect(row(`el-${gid(72)}`)).toBeNull();
  });

  test('removing a model asks the desktop program', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    await click(mustRow('file-m0').querySelector('[data-action="remove-model"]')!);
    expect(bridge!.calls.filter((c) => c.cmd === 'native_remove_model').map((c) => c.args)).toEqual(
      [{ id: 'm0' }],
    );
  });

  test('the header saves the open models as a federation and opens one', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    const save = root.querySelector<HTMLButtonElement>('[data-action="save-federation"]')!;
    expect(save.disabled).toBe(false);
    await click(save);
    await waitFor(() => bridge!.calls.find((c) => c.cmd === 'shell_save_dialog') ?? null);
    await click(root.querySelector('[data-action="open-federation"]')!);
    const opened = await waitFor(
      () => bridge!.calls.find((c) => c.cmd === 'shell_open_dialog') ?? null,
    );
    expect(JSON.stringify(opened.args)).toContain('Quovix federation');
  });
});

describe('views and searching by id', () => {
  test('the class view appears once built and lists the classes by count', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    const tab = await waitFor(() =>
      root.querySelector<HTMLElement>('.tree-tab[data-view="class"]'),
    );
    expect(root.querySelector('.tree-tab[data-view="associations"]')).toBeNull();
    await click(tab);
    expect(root.querySelector('.tree-panel')?.getAttribute('data-view')).toBe('class');
    const classes = [...root.querySelectorAll('.tree-row .tree-label')].map((e) => e.textContent);
    expect(classes.slice(0, 3)).toEqual(['Member', 'Window', 'Plate']);
    expect(root.querySelector('[data-tree-count]')?.textContent).toBe(String(classes.length));
  });

  test('typing a whole GlobalId selects its element at once', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    const input = root.querySelector<HTMLInputElement>('.tree-search')!;
    await act(async () => {
      input.value = '3xUPAVO39FGgNkCUQqf4JV';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    });
    expect(hubWrites('selection').at(-1)).toMatchObject({ selectedId: gid(221), frameSeq: 1 });
  });

  test('Enter on "#40" selects that element; Enter on a row activates it', async () => {
    await bootTree(fixtureStore(openHouseShape()));
    const input = root.querySelector<HTMLInputElement>('.tree-search')!;
    await act(async () => {
      input.value = '#40';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    });
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await settle();
    });
    expect(hubWrites('selection').at(-1)).toMatchObject({ selectedId: gid(40) });
    // Found by id from the spatial view, it is shown in the class view.
    expect(root.querySelector('.tree-panel')?.getAttribute('data-view')).toBe('class');
    await click(root.querySelector('.tree-tab[data-view="spatial"]')!);
    await act(async () => {
      treeSearchText.value = '';
      await settle();
    });
    await act(async () => {
      mustRow('file-m0').dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }),
      );
      await settle();
    });
    expect(hubWrites('selection').at(-1)).toMatchObject({
      selectedId: null,
      selectedFileModelId: 'm0',
    });
  });
});
