import { afterEach, describe, expect, test, vi } from 'vitest';
import { formatOfPath, loadStore, type LoadedStore } from '../src/data/sync/loaders';
import {
  ModelListReplica,
  resolveGlobalId,
  resolveOwnedId,
  type Loader,
  type ModelRecord,
} from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { modelRecord as record } from './page_model';

let bridge: FakeBridge | null = null;

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

function stored(ids: number[]): LoadedStore {
  const store = new EntityListStore(
    'IFC4',
    ids.map((expressId) => ({
      expressId,
      type: 'IfcWall',
      name: '',
      globalId: '',
      hasGeometry: true,
    })),
  );
  return { format: 'step', store, meshIds: ids, fileSizeBytes: null };
}

const quickLoader: Loader = async () => stored([1, 2]);

function warnings(): ReturnType<typeof vi.spyOn> {
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

function logged(spy: ReturnType<typeof vi.spyOn>): string[] {
  return spy.mock.calls.map((c: unknown[]) => String(c[0]));
}

describe('offsets', () => {
  test('hub offsets 0 and 1,000,100 align after a model of maximum id 99, without a gap', async () => {
    const warn = warnings();
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([record('a'), record('b', { offset: 1_000_100, modelIndex: 1 })]);
    await r.settled();
    expect(r.models.value.map((m) => m.offset)).toEqual([0, 1_000_100]);
    expect(r.gaps.value).toEqual([]);
    expect(logged(warn)).toEqual([]);
    expect([...r.models.value[1]!.meshIds]).toEqual([1_000_101, 1_000_102]);
  });

  test('a hub offset behind the page is logged and the page keeps its own', async () => {
    const warn = warnings();
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([record('a'), record('b', { offset: 1_000_050, modelIndex: 1 })]);
    await r.settled();
    expect(logged(warn)).toEqual([
      '[panel-models] hub offset 1000050 is behind this panel (1000100)',
      '[panel-models] b.ifc: offset 1000100, hub says 1000050',
    ]);
    expect(r.models.value[1]!.offset).toBe(1_000_100);
  });

  test('a small gap cannot be aligned; a large one becomes a gap range', async () => {
    const warn = warnings();
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([
      record('a'),
      record('b', { offset: 1_000_200 }),
      record('c', { offset: 5_000_000, maxExpressId: 10 }),
    ]);
    await r.settled();
    expect(logged(warn)).toEqual([
      '[panel-models] cannot align to hub offset 1000200: gap 100',
      '[panel-models] b.ifc: offset 1000100, hub says 1000200',
    ]);
    // b ends at 1,000,100 + 99 + 1 + 1,000,000 = 2,000,200.
    expect(r.gaps.value).toEqual([
      {
        name: 'gap@2000200',
        offset: 2_000_200,
        maxExpressId: 5_000_000 - 2_000_200 - 1 - 1_000_000,
      },
    ]);
    expect(r.models.value.map((m) => m.offset)).toEqual([0, 1_000_100, 5_000_000]);
  });

  test('the reserved maximum id decides where the next model starts', async () => {
    const warn = warnings();
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([record('a', { reservedMaxExpressId: 500 }), record('b', { offset: 1_000_501 })]);
    await r.settled();
    expect(logged(warn)).toEqual([]);
  });
});

describe('passes', () => {
  test('a models update during a pass is applied after it, intermediate lists skipped', async () => {
    let release: () => void = () => {};
    const loads: string[] = [];
    const loader: Loader = async (path) => {
      loads.push(path);
      if (path === '/m/a.ifc') await new Promise<void>((r) => (release = r));
      return stored([1]);
    };
    const r = new ModelListReplica({ loader });
    r.accept([record('a')]);
    await settle(2);
    expect(r.running.value).toBe(true);
    r.accept([record('a'), record('b', { offset: 1_000_100 })]);
    r.accept([record('a'), record('c', { offset: 1_000_100 })]);
    expect(r.inStep.value).toBe(false);
    release();
    await r.settled();
    expect(loads).toEqual(['/m/a.ifc', '/m/c.ifc']);
    expect(r.models.value.map((m) => m.id)).toEqual(['a', 'c']);
    expect(r.inStep.value).toBe(true);
  });

  test('the same revision only updates the tag; a new revision reloads at the same offset', async () => {
    const loader = vi.fn(quickLoader);
    const r = new ModelListReplica({ loader });
    r.accept([record('a')]);
    await r.settled();
    r.accept([record('a', { tag: 'north' })]);
    await r.settled();
    expect(loader).toHaveBeenCalledTimes(1);
    expect(r.models.value[0]!.modelTag).toBe('north');
    r.accept([record('a', { revision: 1 })]);
    await r.settled();
    expect(loader).toHaveBeenCalledTimes(2);
    expect(r.models.value.map((m) => [m.offset, m.nativeRevision])).toEqual([[0, 1]]);
  });

  test('a model that fails to load is logged and the others load', async () => {
    const warn = warnings();
    const loader: Loader = async (path) => {
      if (path === '/m/a.ifc') throw 'gone';
      return stored([1]);
    };
    const r = new ModelListReplica({ loader });
    r.accept([record('a'), record('b', { offset: 1_000_100 })]);
    await r.settled();
    expect(logged(warn)).toContain('[panel-models] could not load /m/a.ifc');
    expect(r.models.value.map((m) => m.id)).toEqual(['b']);
    expect(r.inStep.value).toBe(false);
  });

  test('removed records leave the list; the offsets carry on', async () => {
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([record('a'), record('b', { offset: 1_000_100 })]);
    await r.settled();
    r.accept([record('b', { offset: 1_000_100 })]);
    await r.settled();
    expect(r.models.value.map((m) => [m.id, m.offset])).toEqual([['b', 1_000_100]]);
    expect(r.inStep.value).toBe(true);
  });

  test.each([
    [false, 1],
    [true, 0],
  ])(
    'a scene change clears the models; results clear unless passive (%s)',
    async (passive, resets) => {
      const reset = vi.fn();
      const r = new ModelListReplica({
        loader: quickLoader,
        passive,
        resetHooks: new Set([reset]),
      });
      r.accept([record('a')]);
      await r.settled();
      expect(reset).not.toHaveBeenCalled();
      r.accept([record('x', { scene: 2, offset: 0 })]);
      await r.settled();
      expect(reset).toHaveBeenCalledTimes(resets);
      expect(r.models.value.map((m) => [m.id, m.offset])).toEqual([['x', 0]]);
      r.accept([]);
      await r.settled();
      expect(reset).toHaveBeenCalledTimes(resets * 2);
      expect(r.models.value).toEqual([]);
    },
  );

  test('model-loaded hooks get the entry and its record; scans get their statistics', async () => {
    const seen: [string, boolean][] = [];
    const hooks = new Set([
      (m: { id: string }, rec: ModelRecord) => seen.push([m.id, rec.hiddenOnLoad]),
    ]);
    const r = new ModelListReplica({
      loader: async (path, name) => ({
        format: formatOfPath(path),
        store: new EntityListStore('IFC4', []),
        meshIds: [1],
        fileSizeBytes: null,
        name,
      }),
      loadedHooks: hooks,
    });
    r.acceptScans([{ model: 2, pointCount: 1234, info: { declaredCount: 1300 } }]);
    r.accept([
      record('a', { hiddenOnLoad: true }),
      record('s', { path: '/m/cloud.laz', offset: 1_000_100, modelIndex: 1 }),
    ]);
    await r.settled();
    expect(seen).toEqual([
      ['a', true],
      ['s', false],
    ]);
    expect(r.models.value[1]!.scan).toEqual({ pointCount: 1234, info: { declaredCount: 1300 } });
  });

  test('global ids resolve to the model holding them', async () => {
    const r = new ModelListReplica({ loader: quickLoader });
    r.accept([record('a'), record('b', { offset: 1_000_100 })]);
    await r.settled();
    const models = r.models.value;
    expect(resolveGlobalId(1_000_150, models)).toMatchObject({ model: { id: 'b' }, localId: 50 });
    expect(resolveGlobalId(99, models)).toMatchObject({ model: { id: 'a' }, localId: 99 });
    expect(resolveGlobalId(100, models)).toBeNull();
    // The ids after a model's own belong to it too, for what its edits create (a combined
    // assembly), up to the next model's offset; past the last model's reserve, to none.
    expect(resolveOwnedId(100, models)).toMatchObject({ model: { id: 'a' }, localId: 100 });
    expect(resolveOwnedId(1_000_099, models)).toMatchObject({ model: { id: 'a' } });
    expect(resolveOwnedId(1_000_100, models)).toMatchObject({ model: { id: 'b' }, localId: 0 });
    expect(resolveOwnedId(2_000_199, models)).toMatchObject({ model: { id: 'b' } });
    expect(resolveOwnedId(2_000_200, models)).toBeNull();
  });
});

describe('loading by format', () => {
  test.each([
    ['/x/a.IFC', 'step'],
    ['/x/a.ifczip', 'step'],
    ['/x/a', 'step'],
    ['/x/a.ifcx', 'ifcx'],
    ['/x/a.GLB', 'glb'],
    ['/x/a.gltf', 'glb'],
    ['/x/a.e57', 'scan'],
    ['/x/a.pcd', 'scan'],
    ['/x.las/a', 'step'],
  ])('%s is %s', (path, format) => {
    expect(formatOfPath(path)).toBe(format);
  });

  test('each format asks its own command and names its mesh ids', async () => {
    bridge = installBridge((cmd) => {
      switch (cmd) {
        case 'ifc_file_size':
          return 2048;
        case 'native_glb_metadata':
          return [
            {
              expressId: 1,
              globalId: '',
              hasGeometry: true,
              name: 'Box',
              type: 'IfcBuildingElementProxy',
            },
            {
              expressId: 2,
              globalId: '',
              hasGeometry: true,
              name: 'glTF mesh',
              type: 'IfcBuildingElementProxy',
            },
          ];
        case 'native_ifcx_metadata':
          return {
            entities: [
              {
                expressId: 5,
                type: 'IfcWall',
                name: 'W',
                globalId: 'g',
                hasGeometry: true,
                attributes: { Tag: 'T1' },
              },
              {
                expressId: 6,
                type: 'IfcBuildingStorey',
                name: 'L1',
                globalId: 'h',
                hasGeometry: false,
              },
            ],
            edges: [],
          };
        case 'get_native_store':
          return new ArrayBuffer(16);
      }
      return null;
    });
    const glb = await loadStore('/m/a.glb', 'a', undefined);
    expect([glb.format, glb.store.schema, glb.meshIds, glb.fileSizeBytes]).toEqual([
      'glb',
      'IFC4',
      [1, 2],
      2048,
    ]);
    const ifcx = await loadStore('/m/b.ifcx', 'b', [
      { id: 'l', path: '/m/b.ifcx', name: 'b', enabled: true },
    ]);
    expect(ifcx.meshIds).toEqual([5]);
    expect(await ifcx.store.attributes(5)).toMatchObject({ Name: 'W', Tag: 'T1' });
    const scan = await loadStore('/m/c.laz', 'cloud', undefined);
    expect(scan.store.entity(1)).toEqual({
      expressId: 1,
      type: 'IfcGeographicElement',
      name: 'cloud',
      globalId: '',
      hasGeometry: true,
    });
    expect(scan.meshIds).toEqual([1]);
    const step = await loadStore('/m/d.ifc', 'd', undefined);
    expect([step.format, step.meshIds]).toEqual(['step', []]);
    expect(bridge.calls.find((c) => c.cmd === 'native_ifcx_metadata')?.args).toEqual({
      path: '/m/b.ifcx',
      layers: [{ id: 'l', path: '/m/b.ifcx', name: 'b', enabled: true }],
    });
    expect(bridge.names().filter((n) => n !== 'ifc_file_size')).toEqual([
      'native_glb_metadata',
      'native_ifcx_metadata',
      'get_native_store',
    ]);
  });
});

describe('the STEP store', () => {
  test('keeps the bytes and reads them through the installed STEP reader on first use', async () => {
    const { NativeStepStore, setStepReader } = await import('../src/data/sync/store');
    const bytes = new ArrayBuffer(4);
    const store = new NativeStepStore(bytes, '/m/a.ifc');
    expect([store.schema, store.geometryIds(), store.entity(1)]).toEqual(['IFC4', [], null]);
    const read = vi.fn(
      () =>
        new EntityListStore('IFC2X3', [
          { expressId: 7, type: 'IfcSpace', name: 'Room', globalId: '', hasGeometry: true },
        ]),
    );
    const remove = setStepReader(read);
    try {
      const fresh = new NativeStepStore(bytes, '/m/a.ifc');
      expect(fresh.schema).toBe('IFC2X3');
      expect(fresh.idsOfTypes(new Set(['IFCSPACE']))).toEqual([7]);
      expect(read).toHaveBeenCalledTimes(1);
      expect(read).toHaveBeenCalledWith(bytes, '/m/a.ifc', null);
    } finally {
      remove();
    }
  });

  test('an IFCX model without layers gets its base layer', async () => {
    const r = new ModelListReplica({
      loader: async () => ({
        format: 'ifcx',
        store: new EntityListStore('IFC5', []),
        meshIds: [],
        fileSizeBytes: null,
      }),
    });
    r.accept([record('x', { path: '/m/x.ifcx', name: 'x' })]);
    await r.settled();
    expect(r.models.value[0]!.nativeIfcxLayers).toEqual([
      { id: 'base', path: '/m/x.ifcx', name: 'x', enabled: true },
    ]);
  });
});

describe('native opens are balanced', () => {
  test('every STEP store the page drops closes its path once: removed, reloaded or a new scene', async () => {
    bridge = installBridge((cmd) => (cmd === 'get_native_store' ? new ArrayBuffer(4) : null));
    const r = new ModelListReplica({ loader: loadStore });
    const closes = () =>
      bridge!.calls.filter((c) => c.cmd === 'native_model_close').map((c) => c.args);
    r.accept([record('a'), record('b', { offset: 1_000_100 })]);
    await r.settled();
    r.accept([record('a', { revision: 1 })]);
    await r.settled();
    expect(closes()).toEqual([{ path: '/m/b.ifc' }, { path: '/m/a.ifc' }]);
    r.accept([record('z', { scene: 2 })]);
    await r.settled();
    r.accept([]);
    await r.settled();
    expect(closes()).toEqual([
      { path: '/m/b.ifc' },
      { path: '/m/a.ifc' },
      { path: '/m/a.ifc' },
      { path: '/m/z.ifc' },
    ]);
    expect(bridge!.names().filter((n) => n === 'get_native_store')).toHaveLength(4);
  });
});
