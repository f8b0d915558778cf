import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetEditState } from '../src/platform/edit_state';
import { hubIdSet, hubValue, resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import { filterResult } from '../src/data/sync/filter_result';
import { startGeometryIndex } from '../src/data/sync/geometry_index';
import { gridBuckets, startGridSync } from '../src/data/sync/grids';
import {
  buildLabels,
  DEFAULT_LABEL_SETTINGS,
  labelCandidates,
  labelSettings,
  labelText,
  startLabelSync,
  valueNames,
} from '../src/data/sync/labels';
import { startModelReplica, type PageModel } from '../src/data/sync/models';
import { EntityListStore, type GridData, type ValueSet } from '../src/data/sync/store';
import { installBridge, settle, snapshotHandler as hub, type FakeBridge } from './fake_bridge';
import { pageModel } from './page_model';

class LabelStore extends EntityListStore {
  constructor(
    count: number,
    private readonly psets: Record<number, ValueSet[]> = {},
    private readonly qsets: Record<number, ValueSet[]> = {},
    gridList: GridData[] = [],
  ) {
    super(
      'IFC4',
      Array.from({ length: count }, (_, i) => ({
        expressId: i + 1,
        type: i % 2 ? 'IfcSlab' : 'IfcWall',
        name: `E${i + 1}`,
        globalId: '',
        hasGeometry: true,
        attributes: { Tag: i + 1 },
      })),
      0.001,
      gridList,
    );
  }
  override async propertySets(id: number): Promise<ValueSet[]> {
    return this.psets[id] ?? [];
  }
  override async quantitySets(id: number): Promise<ValueSet[]> {
    return this.qsets[id] ?? [];
  }
}

function model(store: EntityListStore, over: Partial<PageModel> = {}): PageModel {
  return pageModel({ store, ...over });
}

describe('label lines', () => {
  test.each([
    [' Name , , Tag ', ['Name', 'Tag']],
    ['', []],
    [',,', []],
  ])('value list %j asks for %j', (list, names) => {
    expect(valueNames(list)).toEqual(names);
  });

  test.each([
    [3, '3'],
    [2.345, '2.35'],
    ['', null],
    [true, 'true'],
    [{ value: 4.5 }, '4.50'],
    [null, null],
  ])('%j prints as %j', (v, text) => {
    expect(labelText(v)).toBe(text);
  });

  test('source "selected" labels the selected elements that have geometry', () => {
    const model = pageModel({ store: new LabelStore(3), meshIds: new Set([1, 2]) });
    const settings = { ...DEFAULT_LABEL_SETTINGS, source: 'selected' as const, types: ['IfcWall'] };
    expect(labelCandidates(settings, [model], () => [2, 3, 99])).toEqual([2]);
    expect(labelCandidates(settings, [model], () => [])).toEqual([]);
  });

  test('names are found case-insensitively in attributes, then property sets, then quantities', async () => {
    const store = new LabelStore(
      1,
      { 1: [{ name: 'Pset_WallCommon', values: { FireRating: 'REI60', tag: 'pset tag' } }] },
      { 1: [{ name: 'Qto', values: { Length: 3, firerating: 'late' } }] },
    );
    const items = await buildLabels(
      {
        ...DEFAULT_LABEL_SETTINGS,
        enabled: true,
        types: ['IfcWall'],
        properties: 'tag, FIRERATING, length, Missing',
      },
      [model(store)],
      () => false,
    );
    expect(items).toEqual([{ id: 1, lines: ['1', 'REI60', '3'] }]);
  });

  test('6,000 matching elements send the first 5,000 visible ones', async () => {
    const store = new LabelStore(12_000);
    const hidden = new Set([2 * 1 + 1, 2 * 2 + 1]);
    const items = await buildLabels(
      { ...DEFAULT_LABEL_SETTINGS, enabled: true, types: ['IFCWALL'] },
      [model(store)],
      (id) => hidden.has(id),
    );
    expect(items).toHaveLength(5_000);
    expect(items![0]).toEqual({ id: 1, lines: ['E1'] });
    expect(items!.some((i) => hidden.has(i.id))).toBe(false);
    expect(items!.at(-1)!.id).toBe(2 * 5_001 + 1);
  });
});

// Page-level syncs over the fake bridge.
let bridge: FakeBridge;
let stops: (() => void)[] = [];
let rev = 10;

function sent(cmd: string): unknown[] {
  return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

beforeEach(() => {
  stops = [];
});

afterEach(() => {
  for (const s of stops.reverse()) s();
  resetEditState();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  labelSettings.value = DEFAULT_LABEL_SETTINGS;
  vi.useRealTimers();
});

const RECORD = {
  id: 'm0',
  scene: 4,
  name: 'a.ifc',
  path: '/m/a.ifc',
  offset: 0,
  maxExpressId: 100,
  fileSizeMb: 1,
  revision: 0,
  tag: '',
  hiddenOnLoad: false,
  modelIndex: 0,
};

describe('the label sync', () => {
  test('waits 150 ms after the last change, skips hidden and deleted, and clears once when off', async () => {
    bridge = installBridge(
      hub(
        {
          models: [RECORD],
          'native.edits': { deleted: [3], undoDepth: 0, redoDepth: 0, request: null, revision: 1 },
        },
        () => null,
      ),
      'native-renderer-left',
    );
    const store = new LabelStore(6);
    stops.push(
      startModelReplica({
        loader: async () => ({
          format: 'step',
          store,
          meshIds: store.geometryIds(),
          fileSizeBytes: null,
        }),
      }),
    );
    stops.push(startLabelSync());
    hubIdSet('hidden.ids').add(1);
    await settle();
    vi.useFakeTimers();
    labelSettings.value = { ...DEFAULT_LABEL_SETTINGS, enabled: true, types: ['IfcWall'] };
    await vi.advanceTimersByTimeAsync(100);
    labelSettings.value = { ...labelSettings.value, textColor: '#ff0000' };
    await vi.advanceTimersByTimeAsync(149);
    expect(sent('native_labels_set')).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(sent('native_labels_set')).toEqual([
      {
        items: [{ id: 5, lines: ['E5'] }],
        textColor: '#ff0000',
        backgroundColor: '#ffffff',
        backgroundEnabled: true,
      },
    ]);
    labelSettings.value = { ...labelSettings.value, enabled: false };
    await vi.advanceTimersByTimeAsync(200);
    labelSettings.value = { ...labelSettings.value, properties: 'Tag' };
    await vi.advanceTimersByTimeAsync(200);
    expect(sent('native_labels_set').map((a) => (a as { items: unknown[] }).items)).toEqual([
      [{ id: 5, lines: ['E5'] }],
      [],
    ]);
  });

  test('source "filter" labels the geometry ids of the filter result; a failed send is logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = installBridge(
      hub({ models: [RECORD] }, (cmd) => {
        if (cmd === 'native_labels_set') throw 'renderer gone';
        return null;
      }),
    );
    const store = new LabelStore(4);
    const meshless = { format: 'step' as const, store, meshIds: [2, 4], fileSizeBytes: null };
    stops.push(startModelReplica({ loader: async () => meshless }));
    stops.push(startLabelSync());
    await settle();
    filterResult.value = { ids: [1, 2, 4, 500], running: false, error: null };
    labelSettings.value = { ...DEFAULT_LABEL_SETTINGS, enabled: true, source: 'filter' };
    await new Promise((r) => setTimeout(r, 200));
    await settle();
    expect(sent('native_labels_set')[0]).toMatchObject({
      items: [
        { id: 2, lines: ['E2'] },
        { id: 4, lines: ['E4'] },
      ],
    });
    expect(warn.mock.calls.map((c) => c[0])).toContain('[native-layout] labels not sent');
    filterResult.value = { ids: null, running: false, error: null };
  });
});

const GRID: GridData = {
  expressId: 50,
  name: 'G',
  elevation: 3000,
  axes: [
    { tag: 'A', start: [0, 0, 3000], end: [10_000, 0, 3000] },
    { tag: '', start: [0, 0, 3000], end: [0, 8000, 3000] },
  ],
};

/** Starts the replica (loading `store` for each model), the geometry index and the grid sync. */
async function startGrids(store: LabelStore): Promise<void> {
  stops.push(
    startModelReplica({
      loader: async () => ({ format: 'step', store, meshIds: [], fileSizeBytes: null }),
    }),
  );
  stops.push(startGeometryIndex());
  stops.push(startGridSync());
  await settle(20);
}

describe('grids', () => {
  test('buckets scale to metres, one per elevation, tags at both ends of tagged axes', () => {
    expect(gridBuckets([GRID], 0.001, '4/m0')).toEqual([
      {
        key: '4/m0',
        label: 'Grid',
        lines: [
          [0, 0, 3],
          [10, 0, 3],
          [0, 0, 3],
          [0, 8, 3],
        ],
        labels: [
          { content: 'A', pos: [0, 0, 3] },
          { content: 'A', pos: [10, 0, 3] },
        ],
      },
    ]);
    const upper = { ...GRID, elevation: 6000 };
    expect(gridBuckets([upper, GRID], 0.001, '4/m0').map((b) => [b.key, b.label])).toEqual([
      ['4/m0/0', 'Grid @ 3.00 m'],
      ['4/m0/1', 'Grid @ 6.00 m'],
    ]);
  });

  test('requested grids are sent per model and catalogued; absent keys leave the visible list', async () => {
    const tableBytes = new ArrayBuffer(32);
    new DataView(tableBytes).setUint32(0, 1, true);
    bridge = installBridge(
      hub(
        {
          models: [RECORD],
          'renderer.models': [{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 7 }],
          'native.grids.controls': { requested: true, visible: ['4/m0', 'old/key'] },
        },
        (cmd) => (cmd === 'native_element_geometry' ? tableBytes : null),
      ),
    );
    const store = new LabelStore(1, {}, {}, [GRID]);
    const grids = vi.spyOn(store, 'grids');
    await startGrids(store);
    expect(sent('native_grids_set')).toEqual([
      {
        model: 1,
        path: '/m/a.ifc',
        scene: 4,
        revision: 7,
        buckets: gridBuckets([GRID], 0.001, '4/m0'),
      },
    ]);
    expect(hubValue('native.grids.catalog').value).toEqual({
      buckets: [{ key: '4/m0', label: 'Grid', modelName: 'a.ifc' }],
      loading: false,
      error: '',
    });
    expect(hubValue('native.grids.controls').value).toEqual({ requested: true, visible: ['4/m0'] });
    // A change elsewhere reuses the cached buckets.
    bridge.emit(SHARED_STATE_EVENT, {
      key: 'native.grids.controls',
      rev: ++rev,
      origin: '',
      value: { requested: true, visible: [] },
    });
    await settle();
    expect(grids).toHaveBeenCalledTimes(1);
    expect(sent('native_grids_set')).toHaveLength(1);
  });
});

test('visible grid keys of a model that left are dropped', async () => {
  bridge = installBridge(
    hub({
      models: [RECORD],
      'native.grids.controls': { requested: true, visible: ['4/m0/1', '4/m9', '3/m0'] },
    }),
  );
  const store = new LabelStore(1);
  await startGrids(store);
  expect(hubValue('native.grids.controls').value).toEqual({ requested: true, visible: ['4/m0/1'] });
  expect(sent('native_grids_set')).toEqual([]);
});
