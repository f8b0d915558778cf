import { afterEach, describe, expect, test, vi } from 'vitest';
import { resetEditState } from '../src/platform/edit_state';
import {
  HUB_KEYS,
  hubIdSet,
  ID_SET_KEYS,
  resetHubKeys,
  VALUE_DEFAULTS,
} from '../src/platform/hub_keys';
import { startRole } from '../src/shell/layout/start_steps';
import { hiddenStore } from '../src/data/stores/hidden';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import {
  STAND_IN_SERVICES,
  STAND_IN_TABLES,
  STAND_IN_VIEWS,
  standInFor,
} from '../src/panels/pending/standins';
import {
  CLASH_NOT_READY,
  clashCrop,
  clashGhostExcept,
  clashViewer,
} from '../src/data/sync/clash_bridge';
import {
  clashColors,
  colorizeColors,
  hoveredId,
  remoteColorizeColors,
  startColorSync,
} from '../src/data/sync/colors';
import {
  filterLibrary,
  filterResult,
  setIdsResultGroup,
  startFilterSync,
} from '../src/data/sync/filter_result';
import { pageModels, startModelReplica, type ModelRecord } from '../src/data/sync/models';
import { colorizeShown } from '../src/panels/colorize/state';
import { EntityListStore } from '../src/data/sync/store';
import { installBridge, settle, snapshotHandler as hub, type FakeBridge } from './fake_bridge';
import { modelRecord } from './page_model';

let bridge: FakeBridge;
let stops: (() => void)[] = [];
let rev = 10;
const LABEL = 'native-renderer-right';

function sets(key: string): unknown[] {
  return bridge.calls
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

function change(key: string, value: unknown, origin = ''): void {
  bridge.emit(SHARED_STATE_EVENT, { key, rev: ++rev, origin, value });
}

afterEach(() => {
  for (const s of stops.reverse()) s();
  stops = [];
  resetEditState();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
});

function record(id: string, offset: number, over: Partial<ModelRecord> = {}): ModelRecord {
  return modelRecord(id, { name: id, offset, maxExpressId: 20, ...over });
}

describe('colours and hover', () => {
  test('local changes are published once; another page changes arrive without an echo', async () => {
    bridge = installBridge(hub({ 'colors.colorize': [[0xff0000, [9]]] }), LABEL);
    stops.push(startColorSync());
    await settle();
    // The start value is never written over the hub's.
    expect(sets('colors.clash')).toEqual([]);
    expect(remoteColorizeColors.value.get(9)).toEqual([1, 0, 0, 1]);

    clashColors.value = new Map([[1, [0, 0, 1, 0.5]]]);
    colorizeColors.value = new Map([[2, [0, 1, 0, 1]]]);
    await settle();
    expect(sets('colors.clash')).toEqual([[[0x0000ff, [1]]]]);
    expect(sets('colors.colorize')).toEqual([[[0x00ff00, [2]]]]);

    change('hover', 42);
    await settle();
    expect(hoveredId.value).toBe(42);
    expect(sets('hover')).toEqual([]);
    hoveredId.value = 43;
    await settle();
    expect(sets('hover')).toEqual([43]);

    change('colors.colorize', null);
    expect(remoteColorizeColors.value.size).toBe(0);
    clashColors.value = new Map();
    await settle();
    expect(sets('colors.clash').at(-1)).toBeNull();
  });
});

describe('the clear-colours button', () => {
  test('a page that shares its colouring shows it while the hub holds one', async () => {
    bridge = installBridge(hub({}), LABEL);
    colorizeColors.value = new Map([[2, [0, 1, 0, 1]]]);
    // On its own the page has only its own colours.
    expect(colorizeShown()).toBe(true);
    stops.push(startColorSync());
    await settle();
    change('colors.colorize', [[0xff0000, [9]]]);
    expect(colorizeShown()).toBe(true);
    // Another view cleared: this page's own stale colours no longer show the button.
    change('colors.colorize', null);
    expect(colorizeShown()).toBe(false);
  });
});

describe('the filter result', () => {
  test('the left page publishes result and library on change', async () => {
    bridge = installBridge(hub({}), 'native-renderer-left');
    stops.push(startFilterSync(true));
    await settle();
    filterResult.value = { ids: [1, 2], running: true, error: null };
    filterResult.value = { ids: [1, 2], running: true, error: null };
    filterLibrary.value = [{ id: 'f1' }];
    await settle();
    expect(sets('filter.result')).toEqual([{ ids: [1, 2], running: true, error: null }]);
    expect(sets('filter.library')).toEqual([[{ id: 'f1' }]]);
  });

  test('other pages follow it restricted to their loaded models', async () => {
    bridge = installBridge(
      hub({
        models: [record('a', 0)],
        'filter.result': { ids: [3, 25, 1_000_030], running: false, error: '' },
      }),
      LABEL,
    );
    stops.push(
      startModelReplica({
        loader: async () => ({
          format: 'step',
          store: new EntityListStore('IFC4', []),
          meshIds: [],
          fileSizeBytes: null,
        }),
      }),
    );
    stops.push(startFilterSync(false));
    await settle();
    expect(filterResult.value).toEqual({ ids: [3], running: false, error: null });
    change('models', [record('a', 0), record('b', 1_000_021, { modelIndex: 1 })]);
    await settle();
    expect(filterResult.value.ids).toEqual([3, 1_000_030]);
    change('filter.library', ['lib']);
    expect(filterLibrary.value).toEqual(['lib']);
    expect(sets('filter.result')).toEqual([]);
  });

  test('the IDS isolation is a filter group of its own, removed when it ends', async () => {
    bridge = installBridge(
      hub({ 'filter.groups': [{ key: 'other', label: 'x', ids: [1] }] }),
      LABEL,
    );
    hubIdSet('hidden.ids');
    await settle();
    setIdsResultGroup([5, 6]);
    expect(sets('filter.groups').at(-1)).toEqual([
      { key: 'other', label: 'x', ids: [1] },
      { key: 'ids-result', label: 'IDS validation', ids: [5, 6] },
    ]);
    setIdsResultGroup(null);
    expect(sets('filter.groups').at(-1)).toEqual([{ key: 'other', label: 'x', ids: [1] }]);
  });
});

describe('the left page', () => {
  const STORE_ENTITIES = [
    { expressId: 1, type: 'IfcWall', name: '', globalId: '', hasGeometry: true },
    { expressId: 2, type: 'IfcOpeningElement', name: '', globalId: '', hasGeometry: true },
    { expressId: 3, type: 'IfcSpace', name: '', globalId: '', hasGeometry: true },
  ];

  test('new models hide openings and spaces by default, and all of a hidden-on-load model', async () => {
    bridge = installBridge(
      hub({}, (cmd) => {
        if (cmd === 'native_ifcx_metadata') return { entities: STORE_ENTITIES, edges: [] };
        return null;
      }),
      'native-renderer-left',
    );
    stops.push(startRole('left'));
    await settle();
    change('models', [
      record('a', 0, { path: '/m/a.ifcx' }),
      record('b', 1_000_021, { path: '/m/b.ifcx', hiddenOnLoad: true, modelIndex: 1 }),
    ]);
    await settle(20);
    expect(pageModels.value).toHaveLength(2);
    expect([...hubIdSet('hidden.defaultIds')].sort((x, y) => x - y)).toEqual([
      2, 3, 1_000_023, 1_000_024,
    ]);
    // The renderer draws and picks by the hidden set alone: the defaults are in it too.
    expect([...hubIdSet('hidden.ids')].sort((x, y) => x - y)).toEqual([
      2, 3, 1_000_022, 1_000_023, 1_000_024,
    ]);
    const written = bridge.calls
      .filter((c) => c.cmd === 'shared_state_patch_ids')
      .map((c) => c.args as { key: string; add: number[] });
    expect(written.filter((w) => w.key === 'hidden.ids').flatMap((w) => w.add)).toEqual(
      expect.arrayContaining([2, 3]),
    );
    // "Show all" leaves the openings and spaces hidden and brings the hidden-on-load model back.
    hiddenStore.showAll();
    expect([...hubIdSet('hidden.ids')].sort((x, y) => x - y)).toEqual([2, 3, 1_000_023, 1_000_024]);
  });

  test('the clash bridge converts axes, sets its keys and clears everything when it ends', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = installBridge(
      hub({}, (cmd) => {
        if (cmd === 'native_spike_focus_pivot') throw 'no renderer';
        return null;
      }),
      'native-renderer-left',
    );
    const stop = startRole('left');
    await settle();
    const viewer = clashViewer.value!;
    viewer.frameBounds([0, 0, 0], [1, 2, 3]);
    viewer.overlay([
      [1, 2, 3],
      [4, 5, 6],
    ]);
    viewer.setFocusPivot([1, 2, 3]);
    expect(() => viewer.coordinates('m0')).toThrow(CLASH_NOT_READY);
    clashGhostExcept.value = [7];
    clashCrop.value = { min: [0, 0, 0], max: [1, 2, 3], margin: 0.5 };
    await settle();
    const args = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args('native_spike_frame_bounds')).toEqual([{ min: [0, -3, 0], max: [1, -0, 2] }]);
    expect(args('native_spike_clash_overlay')).toEqual([{ vertices: [1, -3, 2, 4, -6, 5] }]);
    expect(sets('clash.ghostExcept')).toEqual([[7]]);
    expect(sets('clash.clip')).toEqual([{ min: [0, -3, 0], max: [1, -0, 2], margin: 0.5 }]);
    expect(warn.mock.calls.map((c) => c[0])).toContain(
      '[native-layout] native_spike_focus_pivot was not applied',
    );

    stop();
    await settle();
    expect(args('native_spike_clash_overlay').at(-1)).toEqual({ vertices: [] });
    expect(args('native_spike_focus_pivot').at(-1)).toEqual({ point: null });
    expect(clashViewer.value).toBeNull();
  });

  test('a box overlay is drawn as its twelve edges', async () => {
    bridge = installBridge(hub({}), 'native-renderer-left');
    stops.push(startRole('left'));
    await settle();
    clashViewer.value!.overlay({ min: [0, 0, 0], max: [1, 1, 1] });
    const vertices = (
      bridge.calls.find((c) => c.cmd === 'native_spike_clash_overlay')!.args as {
        vertices: number[];
      }
    ).vertices;
    expect(vertices).toHaveLength(12 * 2 * 3);
  });
});

describe('catalogues', () => {
  test('the stand-in registry lists every placeholder view with an owner', () => {
    // Every view is built: no placeholder is left to list.
    expect(STAND_IN_VIEWS).toEqual([]);
    for (const v of STAND_IN_VIEWS) expect(v.owner).not.toBe('');
    expect(standInFor('plugin:abc')).toBeNull();
    expect(standInFor('nothing')).toBeNull();
    expect(STAND_IN_TABLES.map((t) => t.id)).toEqual(['schema:pset-templates']);
    for (const t of STAND_IN_TABLES) expect(t.owner).not.toBe('');
    expect(STAND_IN_SERVICES).toEqual([]);
  });

  test('every key with a default, and every id-set key, is in the hub catalogue', () => {
    const known = new Set<string>(HUB_KEYS);
    for (const key of [...Object.keys(VALUE_DEFAULTS), ...ID_SET_KEYS])
      expect(known).toContain(key);
  });
});

describe('a scene change', () => {
  test('clears the side page models, filter result and colours', async () => {
    bridge = installBridge(
      hub({ models: [record('a', 0)] }, (cmd) =>
        cmd === 'get_native_store' ? new Uint8Array(4) : null,
      ),
      'native-renderer-left',
    );
    stops.push(startRole('left'));
    await settle(20);
    expect(pageModels.value.map((m) => m.id)).toEqual(['a']);
    filterResult.value = { ids: [1], running: false, error: null };
    clashColors.value = new Map([[1, [1, 0, 0, 1]]]);
    colorizeColors.value = new Map([[2, [1, 0, 0, 1]]]);
    change('models', [record('z', 0, { scene: 2 })]);
    await settle(20);
    expect(pageModels.value.map((m) => m.id)).toEqual(['z']);
    expect(filterResult.value).toEqual({ ids: null, running: false, error: null });
    expect(clashColors.value.size + colorizeColors.value.size).toBe(0);
    expect(sets('filter.result').at(-1)).toEqual({ ids: null, running: false, error: null });
  });

  test('a hidden-on-load STEP model is hidden again once its element table arrives', async () => {
    const bytes = new ArrayBuffer(64);
    const v = new DataView(bytes);
    v.setUint32(0, 1, true);
    v.setUint32(4, 1, true);
    v.setUint32(32, 9, true);
    bridge = installBridge(
      hub({ models: [record('a', 0, { hiddenOnLoad: true })] }, (cmd) => {
        if (cmd === 'get_native_store') return new ArrayBuffer(4);
        if (cmd === 'native_element_geometry') return bytes;
        return null;
      }),
      'native-renderer-left',
    );
    stops.push(startRole('left'));
    await settle(20);
    expect(hubIdSet('hidden.ids').size).toBe(0);
    change('renderer.models', [{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 0 }]);
    await settle(20);
    expect([...hubIdSet('hidden.ids')]).toEqual([9]);
  });
});
