import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { treatAsBuilt } from '../src/platform/stand_in_commands';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ModelStore, PropertySet } from '../src/data/model_store';
import { notifyNativeData } from '../src/data/native_reader/cache';
import { selectionStore } from '../src/data/stores/selection';
import { loadAttributeNames } from '../src/panels/properties/attribute_names';
import { PropertiesHost } from '../src/panels/properties/PropertiesHost';
import { resetEditState } from '../src/platform/edit_state';
import { hubValue, resetHubKeys } from '../src/platform/hub_keys';
import { EntityListStore } from '../src/data/sync/store';
import { pageModels } from '../src/data/sync/models';
import { boot, type Booted } from '../src/shell/boot';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { newRoot } from './view_root';
import { encodeStore } from './native_reader_encode';
import { modelRecord, pageModel } from './page_model';
import { openHouse } from './properties_fixture';

let root: HTMLElement;
let bridge: FakeBridge | null = null;

beforeEach(() => {
  root = newRoot();
});

afterEach(() => {
  render(null, root);
  root.remove();
  pageModels.value = [];
  selectionStore.clear();
  resetHubKeys();
  resetEditState();
  bridge?.uninstall();
  bridge = null;
  window.history.replaceState(null, '', '/');
});

function withStore(store: ModelStore, over: Parameters<typeof pageModel>[0] = {}) {
  const data = Object.assign(new EntityListStore('IFC4', []), { modelStore: () => store });
  return pageModel({ store: data, maxExpressId: 3000, ...over });
}

async function mount(): Promise<void> {
  await act(async () => {
    render(<PropertiesHost />, root);
    await settle();
  });
}

async function step(work: () => void): Promise<void> {
  await act(async () => {
    work();
    await settle();
  });
  // The first read loads the schema tables.
  await vi.waitFor(() => expect(root.querySelector('.prop-pending')).toBeNull());
  await act(() => settle());
}

describe('the properties host', () => {
  test('resolves a global id through the model offsets', async () => {
    pageModels.value = [
      withStore(openHouse(), { id: 'a', offset: 0, maxExpressId: 10 }),
      withStore(openHouse(), { id: 'b', name: 'house.ifc', offset: 1_000_011 }),
    ];
    await mount();
    expect(root.textContent).toContain('Select an element or a model');
    await step(() => selectionStore.select(1_000_011 + 40));
    expect(root.textContent).toContain('South wall');
    expect(root.querySelector('[data-element]')!.getAttribute('data-element')).toBe(
      String(1_000_051),
    );
    await step(() => selectionStore.selectFile('b'));
    expect(root.querySelector('[data-model="b"]')).not.toBeNull();
    expect(root.textContent).toContain('house.ifc');
    expect(root.textContent).toContain('Millimeters');
    expect(root.textContent).toContain('IfcOpenHouse');
  });

  test('a multi-selection shows its summary', async () => {
    const store = openHouse({ entities: [{ id: 41, type: 'IfcSlab', name: 'Floor' }] });
    pageModels.value = [withStore(store)];
    await mount();
    await step(() => selectionStore.selectMany([40, 41]));
    expect(root.textContent).toContain('2 elements selected');
    expect(root.textContent).toContain('2 types');
    expect(root.textContent).toContain('No common properties');
  });

  test('a model without a model store shows its file', async () => {
    pageModels.value = [
      pageModel({
        name: 'scan.e57',
        format: 'scan',
        scan: {
          pointCount: 500,
          info: { declaredCount: 2000, stride: 4, hasIntensity: true, originOffset: [12.5, 0, -1] },
        },
      }),
    ];
    await mount();
    await step(() => selectionStore.select(1));
    expect(root.textContent).toContain('scan.e57');
    expect(root.textContent).toContain('1 / 4');
    expect(root.textContent).toContain('2,000');
    await step(() => root.querySelector<HTMLElement>('[data-tab="location"]')!.click());
    expect(root.textContent).toContain('Scan Placement');
    const tx = root.querySelector<HTMLInputElement>('[data-placement] input[data-field="tx"]')!;
    expect(tx.value).toBe('12.5');
    // Read-only while placements cannot be edited.
    expect(tx.disabled).toBe(true);
    expect(root.querySelector<HTMLButtonElement>('[data-action="apply"]')!.disabled).toBe(true);
  });

  test('reads again when the native reader reports new data', async () => {
    // Tables loaded first, so the read ends before the new data arrives.
    await loadAttributeNames('IFC4', 'IfcWallStandardCase');
    const sets: PropertySet[] = [];
    const store = { ...openHouse(), getProperties: () => sets };
    pageModels.value = [withStore(store)];
    await mount();
    await step(() => selectionStore.select(40));
    expect(root.textContent).not.toContain('FireRating');
    sets.push({
      name: 'Pset_WallCommon',
      properties: [{ name: 'FireRating', value: 'REI 90', type: 5 }],
    });
    await act(() => settle());
    expect(root.textContent).not.toContain('FireRating');
    await act(async () => {
      notifyNativeData();
    });
    expect(root.textContent).toContain('REI 90');
  });

  test('with deletion built in the desktop, native mode offers Delete and asks nothing yet', async () => {
    window.history.replaceState(null, '', '/?panel=right');
    resetEditState();
    bridge = installBridge(() => null);
    pageModels.value = [withStore(openHouse())];
    await mount();
    await step(() => selectionStore.select(40));
    expect(root.querySelector('.prop-actions')).not.toBeNull();
    expect(root.querySelector('.prop-delete')).not.toBeNull();
    expect(bridge.names()).not.toContain('native_delete_request');
  });

  test('in native renderer mode Delete asks the native side for the element', async () => {
    onTestFinished(treatAsBuilt(['native_delete_request', 'native_delete_confirm']));
    window.history.replaceState(null, '', '/?panel=right');
    resetEditState();
    bridge = installBridge((cmd) =>
      cmd === 'native_edit_snapshot'
        ? { deleted: [], revision: 3, undoDepth: 0, redoDepth: 0, request: null, snapshot: {} }
        : null,
    );
    pageModels.value = [withStore(openHouse())];
    await mount();
    await step(() => selectionStore.select(40));
    const del = root.querySelector<HTMLButtonElement>('.prop-delete')!;
    await step(() => del.click());
    await act(() => settle(10));
    const sent = bridge.calls.filter((c) => c.cmd === 'native_delete_request').map((c) => c.args);
    expect(sent).toEqual([expect.objectContaining({ ids: [40] })]);
    // Storeys, projects and buildings are never offered.
    await step(() => selectionStore.select(38));
    expect(root.querySelector('.prop-delete')).not.toBeNull();
    await step(() => selectionStore.select(36));
    expect(root.querySelector('.prop-delete')).toBeNull();
  });
});

describe('editing in native renderer mode', () => {
  const EDIT = [
    'native_edit_apply',
    'native_edit_session',
    'native_edit_undo',
    'native_edit_redo',
    'native_edit_snapshot',
  ] as const;

  function nativePage(): void {
    window.history.replaceState(null, '', '/?panel=right');
    resetEditState();
    let revision = 3;
    let owner: string | null = null;
    let snapshot: unknown = {};
    const doc = () => ({
      deleted: [],
      revision,
      undoDepth: 0,
      redoDepth: 0,
      request: null,
      owner,
      snapshot,
    });
    bridge = installBridge((cmd, args) => {
      const a = args as { action?: string; snapshot?: unknown };
      if (cmd === 'native_edit_snapshot') return doc();
      if (cmd === 'native_edit_session') {
        owner = a.action === 'begin' ? 'native-renderer-right' : null;
        revision++;
        return doc();
      }
      if (cmd === 'native_edit_apply') {
        snapshot = a.snapshot;
        revision++;
        return doc();
      }
      return null;
    }, 'native-renderer-right');
    pageModels.value = [withStore(openHouse())];
  }

  test('with the edit commands built in the desktop, native mode offers editing', async () => {
    nativePage();
    await mount();
    await step(() => selectionStore.select(40));
    expect(root.querySelector('[data-action="edit"]')).not.toBeNull();
  });

  test("an edit goes to the desktop's edit session as one publication", async () => {
    onTestFinished(treatAsBuilt([...EDIT]));
    nativePage();
    await mount();
    await step(() => selectionStore.select(40));
    await step(() => root.querySelector<HTMLElement>('[data-action="edit"]')!.click());
    const name = root.querySelector<HTMLInputElement>('input[data-attribute="Name"]')!;
    await step(() => {
      name.value = 'North wall';
      name.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await step(() => root.querySelector<HTMLElement>('[data-action="keep"]')!.click());
    await act(() => settle(10));
    const sent = bridge!.calls
      .filter((c) => c.cmd === 'native_edit_session' || c.cmd === 'native_edit_apply')
      .map((c) => [c.cmd, (c.args as { action?: string }).action ?? null]);
    expect(sent).toEqual([
      ['native_edit_session', 'begin'],
      ['native_edit_apply', null],
      ['native_edit_session', 'commit'],
    ]);
    const apply = bridge!.calls.find((c) => c.cmd === 'native_edit_apply')!.args as {
      snapshot: { overlays: Record<string, string> };
    };
    const log = JSON.parse(apply.snapshot.overlays['m0']!) as {
      mutations: { type: string; entityId: number; newValue: unknown }[];
    };
    expect(log.mutations).toEqual([
      expect.objectContaining({ type: 'UPDATE_ATTRIBUTE', entityId: 40, newValue: 'North wall' }),
    ]);
    expect(root.textContent).toContain('North wall');
  });
});

describe('the file card in native renderer mode', () => {
  test('the tag and the IFC5 layers are edited through the model list', async () => {
    window.history.replaceState(null, '', '/?panel=right');
    bridge = installBridge(() => null);
    hubValue<unknown>('models').value = [
      modelRecord('x', { scene: 4, revision: 9, path: '/m/x.ifcx' }),
    ];
    pageModels.value = [
      pageModel({
        id: 'x',
        name: 'x.ifcx',
        format: 'ifcx',
        modelTag: 'AR',
        nativeIfcxLayers: [
          { id: 'base', path: '/m/x.ifcx', name: 'x.ifcx', enabled: true },
          { id: 'layer-2', path: '/m/y.ifcx', name: 'y.ifcx', enabled: false },
        ],
      }),
    ];
    await mount();
    await step(() => selectionStore.selectFile('x'));
    const edits = () =>
      bridge!.calls.filter((c) => c.cmd === 'native_federation_edit').map((c) => c.args);
    const tag = root.querySelector<HTMLInputElement>('.prop-tag input')!;
    expect(tag.value).toBe('AR');
    expect(
      [...root.querySelectorAll('datalist option')].map((o) => o.getAttribute('value')),
    ).toContain('PLUMB');
    await step(() => {
      tag.value = '  MEP   north ';
      tag.dispatchEvent(new Event('input', { bubbles: true }));
      tag.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(edits()).toEqual([
      { id: 'x', scene: 4, revision: 9, action: { kind: 'tag', value: 'MEP north' } },
    ]);
    const layer = (id: string, action: string) =>
      root.querySelector<HTMLButtonElement>(`[data-layer="${id}"] [data-action="${action}"]`)!;
    expect(layer('base', 'weaker').disabled).toBe(true);
    await step(() => layer('layer-2', 'toggle').click());
    await step(() => layer('base', 'stronger').click());
    expect(
      edits()
        .slice(1)
        .map((a) => (a as { action: unknown }).action),
    ).toEqual([
      { kind: 'toggle', layerId: 'layer-2' },
      { kind: 'move', layerId: 'base', delta: 1 },
    ]);
  });

  test('the last layer cannot be removed', async () => {
    window.history.replaceState(null, '', '/?panel=right');
    pageModels.value = [
      pageModel({
        id: 'x',
        format: 'ifcx',
        nativeIfcxLayers: [{ id: 'base', path: '/m/x.ifcx', name: 'x', enabled: true }],
      }),
    ];
    await mount();
    await step(() => selectionStore.selectFile('x'));
    expect(root.querySelector<HTMLButtonElement>('[data-action="remove"]')!.disabled).toBe(true);
    expect(root.textContent).toContain(
      'The last layer is the model itself — remove the model instead',
    );
  });
});

describe('the right side panel', () => {
  let page: Booted | null = null;
  afterEach(() => {
    page?.dispose();
    page = null;
  });

  test('mounts the properties panel instead of a stand-in', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem('norvel:dock-right', 'properties');
    const model = modelRecord('m0', { name: 'a.ifc', path: '/m/a.ifc' });
    bridge = installBridge((cmd) => {
      if (cmd === 'shared_state_snapshot') return { models: { rev: 1, value: [model] } };
      if (cmd === 'get_native_store') return encodeStore({}).buffer;
      return null;
    }, 'native-renderer-right');
    await act(async () => {
      page = boot({ root, search: '?panel=right' });
      await page.ready;
      await settle();
    });
    expect(root.querySelector('[data-stand-in="properties"]')).toBeNull();
    expect(root.querySelector('.properties-panel')).not.toBeNull();
    window.localStorage.clear();
    warn.mockRestore();
  });
});
