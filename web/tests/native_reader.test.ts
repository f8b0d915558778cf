import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  NativeEntityCache,
  clearNativeError,
  NativeEntityRefMap,
  closeNativeModel,
  ensureNativeEntities,
  fetchNativeClosures,
  nativePathOf,
  onNativeData,
  onNativeUnload,
  readUntilStable,
} from '../src/data/native_reader/cache';
import {
  getPropertyCatalogue,
  isPropertyCatalogueLoading,
  propertyCatalogueError,
  retryPropertyCatalogue,
} from '../src/data/native_reader/catalogue';
import { decodeNativeStore } from '../src/data/native_reader/decode';
import {
  installNativeReader,
  prefetchNativeData,
  readNativeStore,
} from '../src/data/native_reader/reader';
import { NativeSparseSource } from '../src/data/native_reader/source';
import { NativeStepStore } from '../src/data/sync/store';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import {
  PayloadWriter,
  encodeRecords,
  encodeStore,
  golden,
  recordsFor,
} from './native_reader_encode';

const HOUSE = 'native_store/IfcOpenHouse_IFC4.qvst';
const ISSUE_044 = 'native_store/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.qvst';
const EMPTY_BATCH = new PayloadWriter().u32(0).bytes();

let bridge: FakeBridge | null = null;
function use(handler: Handler): FakeBridge {
  bridge = installBridge(handler);
  return bridge;
}

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// A native cache on a bare store, for the fetch machinery alone.
function nativeStore(path = '/m/a.ifc', size = 1_000_000) {
  const byId = new NativeEntityRefMap();
  return { byId, __nativeEntityCache: new NativeEntityCache(path, size, byId) };
}

function idsOf(b: FakeBridge, cmd: string): number[][] {
  return b.calls.filter((c) => c.cmd === cmd).map((c) => (c.args as { ids: number[] }).ids);
}

describe('decoding the entity store', () => {
  test('the golden house store gives its walls, project, schema and unit', () => {
    const d = decodeNativeStore(golden(HOUSE));
    expect(d.entities).toHaveLength(97);
    expect(d.relEdges).toHaveLength(28);
    expect(d.projectId).toBe(18);
    expect(d.lengthUnitScale).toBe(0.001);
    const walls = d.entities.filter((e) => e.type === 'IfcWallStandardCase');
    expect(walls.map((e) => [e.expressId, e.name])).toEqual([
      [40, 'South wall'],
      [221, 'North wall'],
      [268, 'East wall'],
      [281, 'West wall'],
    ]);
    expect(walls[0]?.globalId).toBe('3g46_woBL6sugXeY5_WP6n');
    expect(d.spans[0]).toEqual({
      expressId: 11,
      type: 'IfcGeometricRepresentationContext',
      byteOffset: 638,
      byteLength: 71,
    });
    expect(new TextDecoder().decode(d.head)).toMatch(/^ISO-10303-21;\s*HEADER;/);
  });

  test('the golden IFC2X3 store reads through the page STEP reader', () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    use(() => EMPTY_BATCH);
    const remove = installNativeReader();
    try {
      const bytes = golden(ISSUE_044);
      const store = new NativeStepStore(bytes.slice().buffer, '/m/044.ifc');
      expect(store.schema).toBe('IFC2X3');
      expect(store.ids()).toHaveLength(70);
      expect(store.geometryIds()).toHaveLength(8);
      expect(store.entity(280)).toMatchObject({
        type: 'IfcWall',
        globalId: '26aI5fmBWBJABaLrRFxgWH',
      });
      expect(store.idsOfTypes(new Set(['IFCWALLTYPE']))).toEqual([845]);
      expect(console.info).toHaveBeenCalledWith(
        '[desktop] native store: 70 entities, 39 relationships',
      );
    } finally {
      remove();
    }
  });

  test.each([
    [{ magic: 0x12345678 }, 'native store: bad magic 0x12345678'],
    [{ magic: 0xabcdef01 }, 'native store: bad magic 0xabcdef01'],
    [{ version: 8 }, 'native store: unsupported version 8'],
  ])('a foreign payload %o is refused', (shape, message) => {
    expect(() => decodeNativeStore(encodeStore(shape))).toThrow(message);
  });

  test('a cut payload throws instead of decoding', () => {
    const whole = encodeStore({ entities: [{ id: 5, type: 'IfcWall', name: 'W' }] });
    expect(() => decodeNativeStore(whole.subarray(0, whole.length - 3))).toThrow();
  });

  test('an unknown relationship or map kind drops only that edge or map', () => {
    const d = decodeNativeStore(
      encodeStore({
        entities: [{ id: 5, type: 'IfcWall', description: 'd' }],
        edges: [
          { from: 1, kind: 99, relId: 7, to: [5] },
          { from: 2, kind: 1, relId: 8, to: [5, 6] },
        ],
        types: [['IfcPropertySet', [30, 31]]],
        maps: [
          { kind: 9, entries: [[5, [1, 2]]] },
          { kind: 2, entries: [[5, [30]]] },
        ],
        header: 'HEADER;',
        scale: 0.01,
      }),
    );
    expect(d.relEdges).toEqual([{ from: 2, kind: 1, relId: 8, to: [5, 6] }]);
    expect(d.onDemand.quantities.get(5)).toEqual([30]);
    expect(d.onDemand.properties.size).toBe(0);
    expect(d.byType.get('IFCPROPERTYSET')).toEqual([30, 31]);
    expect(d.attrs.get(5)).toEqual({ description: 'd', objectType: '' });
    expect(d.lengthUnitScale).toBe(0.01);
  });
});

describe('the sparse source', () => {
  test('finds a record only from its start, and the header at offset 0', () => {
    const source = new NativeSparseSource('/m/a.ifc', 100);
    source.put(0, new TextEncoder().encode('HEADER;'));
    source.put(40, new TextEncoder().encode('#5=IFCWALL();'));
    source.put(40, new TextEncoder().encode('#5=IFCWALL();'));
    expect(source.cachedBytes).toBe(20);
    expect(source.decodeUtf8(0, 7)).toBe('HEADER;');
    expect(source.decodeUtf8(40, 44)).toBe('#5=I');
    expect(source.slice(41, 50)).toHaveLength(0);
    expect(source.contentKey).toBe('native:/m/a.ifc:100');
    expect(() => source.materialize()).toThrow(
      'native model: the IFC source stays in the desktop engine',
    );
  });
});

describe('fetching record text', () => {
  test('one batch per microtask; a repeated id is sent once; absent ids become missing', async () => {
    const b = use((cmd, args) =>
      cmd === 'native_entity_text'
        ? recordsFor((args as { ids: number[] }).ids.filter((i) => i !== 9))
        : null,
    );
    const store = nativeStore();
    const cache = store.__nativeEntityCache;
    const first = cache.request(5);
    const again = cache.request(5);
    expect(again).toBe(first);
    expect(store.byId.get(9)).toBeUndefined();
    await Promise.all([first, again]);
    await cache.idle();
    expect(idsOf(b, 'native_entity_text')).toEqual([[5, 9]]);
    expect(store.byId.peek(5)).toMatchObject({ byteOffset: 5000, type: 'IFCWALL' });
    expect(cache.source.decodeUtf8(5000, 5100)).toBe('#5=IFCWALL();');
    expect(cache.missing.has(9)).toBe(true);
    expect(store.byId.get(9)).toBeUndefined();
    await settle();
    expect(b.calls).toHaveLength(1);
  });

  test('a batch refused as too large is split until it passes; an id still too large is missing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const b = use((cmd, args) => {
      const ids = (args as { ids: number[] }).ids;
      if (ids.includes(3) || ids.length > 2) throw 'TOO_LARGE: closure over 268435456 bytes';
      return recordsFor(ids);
    });
    const store = nativeStore();
    await ensureNativeEntities(store, [1, 2, 3, 4, 5, 6]);
    expect(idsOf(b, 'native_entity_text')).toEqual([
      [1, 2, 3, 4, 5, 6],
      [1, 2, 3],
      [1, 2],
      [3],
      [4, 5, 6],
      [4, 5],
      [6],
    ]);
    const cache = store.__nativeEntityCache;
    expect([1, 2, 4, 5, 6].every((id) => store.byId.hasOwn(id))).toBe(true);
    expect(cache.missing).toEqual(new Set([3]));
    expect(cache.error).toBeNull();
    expect(warn).toHaveBeenCalledWith(
      '[native-store] record #3 is too large to fetch; marked missing:',
      'TOO_LARGE: closure over 268435456 bytes',
    );
  });

  test('a failed fetch is sticky: later requests send nothing and idle fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const b = use(() => {
      throw 'model not open';
    });
    const store = nativeStore();
    await store.__nativeEntityCache.request(1);
    await store.__nativeEntityCache.request(2);
    expect(b.calls).toHaveLength(1);
    await expect(readUntilStable([store], () => 1)).rejects.toThrow('model not open');
    clearNativeError(store);
    await store.__nativeEntityCache.request(2);
    expect(b.calls).toHaveLength(2);
  });
});

describe('the memory log', () => {
  test('logs when the cached bytes cross a multiple of 8 MiB', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = nativeStore('C:\\m\\big.ifc', 20 * 1024 * 1024);
    const cache = store.__nativeEntityCache;
    const record = (id: number, size: number) => ({
      expressId: id,
      byteOffset: id * 10_000_000,
      type: 'IFCWALL',
      bytes: new Uint8Array(size),
    });
    cache.ingest([record(1, 8 * 1024 * 1024 - 1)], [1]);
    expect(info).not.toHaveBeenCalled();
    cache.ingest([record(2, 1), record(3, 5)], [2, 3]);
    expect(info).toHaveBeenCalledExactlyOnceWith(
      '[mem] native source cache 8 MB of 20 MB file (big.ifc; last batch 2 ids)',
    );
  });
});

describe('reference closures', () => {
  test('a 250,000-id closure goes as 100,000, 100,000 and 50,000 ids', async () => {
    const b = use(() => EMPTY_BATCH);
    const store = nativeStore();
    const ids = Array.from({ length: 250_000 }, (_, i) => i + 1);
    await fetchNativeClosures(store, [...ids, 0, -4, 17], true);
    expect(idsOf(b, 'native_entity_closure').map((s) => s.length)).toEqual([
      100_000, 100_000, 50_000,
    ]);
    expect(b.calls[0]?.args).toMatchObject({ path: '/m/a.ifc', geometry: true });
  });

  test('a closure refused as too large is split and retried in halves', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const b = use((_cmd, args) => {
      const ids = (args as { ids: number[] }).ids;
      if (ids.length > 1) throw new Error('TOO_LARGE: closure over 268435456 bytes');
      return recordsFor(ids);
    });
    const store = nativeStore();
    await fetchNativeClosures(store, [10, 11, 12]);
    expect(idsOf(b, 'native_entity_closure')).toEqual([[10, 11, 12], [10, 11], [10], [11], [12]]);
    expect(store.__nativeEntityCache.closures).toEqual(new Set([10, 11, 12]));
  });

  test('a geometry closure also serves plain closures, not the reverse', async () => {
    const b = use((_cmd, args) => recordsFor((args as { ids: number[] }).ids));
    const store = nativeStore();
    await fetchNativeClosures(store, [1], true);
    await fetchNativeClosures(store, [1], false);
    await fetchNativeClosures(store, [2], false);
    await fetchNativeClosures(store, [2], true);
    expect(idsOf(b, 'native_entity_closure')).toEqual([[1], [2], [2]]);
  });

  test('closing the model mid-read fails the read with the unload text', async () => {
    let answer!: (v: unknown) => void;
    const b = use((cmd) =>
      cmd === 'native_entity_closure' ? new Promise((r) => (answer = r)) : null,
    );
    const store = nativeStore();
    const unloaded = vi.fn();
    const off = onNativeUnload(unloaded);
    const read = fetchNativeClosures(
      store,
      Array.from({ length: 150_000 }, (_, i) => i + 1),
    );
    await settle(1);
    closeNativeModel(store);
    closeNativeModel(store);
    answer(EMPTY_BATCH);
    await expect(read).rejects.toThrow('Native model was unloaded while reading its data');
    off();
    expect(unloaded).toHaveBeenCalledWith('/m/a.ifc');
    expect(b.names().filter((n) => n === 'native_entity_closure')).toHaveLength(1);
    expect(b.names().filter((n) => n === 'native_model_close')).toHaveLength(1);
    expect(nativePathOf(store)).toBeNull();
    await expect(readUntilStable([store], () => 1)).rejects.toThrow(
      'Native model was unloaded while reading its data',
    );
  });
});

describe('reading until stable', () => {
  test('re-runs while passes fetch, and returns once a pass fetches nothing', async () => {
    use((_cmd, args) => recordsFor((args as { ids: number[] }).ids));
    const store = nativeStore();
    const operation = vi.fn(() => [1, 2, 3].filter((id) => store.byId.get(id)).length);
    await expect(readUntilStable([store], operation)).resolves.toBe(3);
    expect(operation).toHaveBeenCalledTimes(2);
  });

  test('a read still fetching after 8 passes fails', async () => {
    use(() => EMPTY_BATCH);
    const store = nativeStore();
    let next = 1;
    const operation = vi.fn(() => store.byId.get(next++));
    await expect(readUntilStable([store], operation)).rejects.toThrow(
      'Native data read is incomplete after 8 passes. Retry the operation.',
    );
    expect(operation).toHaveBeenCalledTimes(8);
  });

  test('stores that are not native run the operation once', async () => {
    const operation = vi.fn(() => 'done');
    await expect(readUntilStable([{}, null], operation)).resolves.toBe('done');
    expect(operation).toHaveBeenCalledTimes(1);
  });
});

describe('the property catalogue', () => {
  test('decodes the golden catalogue', async () => {
    const b = use((cmd) =>
      cmd === 'native_property_catalog'
        ? golden('native_query/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.catalog.bin')
        : null,
    );
    const store = nativeStore('/m/044.ifc');
    expect(getPropertyCatalogue(store)).toBeNull();
    expect(isPropertyCatalogueLoading(store)).toBe(true);
    await settle();
    const catalog = getPropertyCatalogue(store);
    expect(catalog?.props.get('Pset_WallCommon')?.has('LoadBearing')).toBe(true);
    expect(catalog?.quants.get('BaseQuantities')?.has('NetVolume')).toBe(true);
    expect(isPropertyCatalogueLoading(store)).toBe(false);
    expect(b.names()).toEqual(['native_property_catalog']);
  });

  test('a silent request times out after 60 s and a late reply still fills it', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let answer!: (v: unknown) => void;
    use(() => new Promise((r) => (answer = r)));
    const store = nativeStore('/m/slow.ifc');
    expect(getPropertyCatalogue(store)).toBeNull();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(propertyCatalogueError(store)).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(propertyCatalogueError(store)).toBe('Property catalogue request timed out');
    expect(isPropertyCatalogueLoading(store)).toBe(false);
    expect(warn).toHaveBeenCalledWith('[catalog] request timed out after 60 seconds');
    answer(new PayloadWriter().u32(1).u8(1).str('Qto').str('Width').bytes());
    await vi.advanceTimersByTimeAsync(0);
    expect(propertyCatalogueError(store)).toBeNull();
    expect(getPropertyCatalogue(store)?.quants.get('Qto')).toEqual(new Set(['Width']));
  });

  test('an overrunning string fails the catalogue until it is retried', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const good = new PayloadWriter().u32(1).u8(0).str('Pset').str('A').bytes();
    const replies = [new PayloadWriter().u32(1).u8(0).u32(50).str('short').bytes(), good];
    const b = use(() => replies.shift());
    const store = nativeStore('/m/cut.ifc');
    getPropertyCatalogue(store);
    await settle();
    expect(propertyCatalogueError(store)).toBe('Incomplete property catalogue response');
    expect(getPropertyCatalogue(store)).toBeNull();
    expect(b.calls).toHaveLength(1);
    retryPropertyCatalogue(store);
    await settle();
    expect(getPropertyCatalogue(store)?.props.get('Pset')).toEqual(new Set(['A']));
    retryPropertyCatalogue(store);
    expect(b.calls).toHaveLength(2);
  });

  test('unloading drops the catalogue so a new open asks afresh', async () => {
    const b = use((cmd) => (cmd === 'native_property_catalog' ? EMPTY_BATCH : null));
    const store = nativeStore('/m/again.ifc');
    getPropertyCatalogue(store);
    await settle();
    closeNativeModel(store);
    const reopened = nativeStore('/m/again.ifc');
    expect(getPropertyCatalogue(reopened)).toBeNull();
    await settle();
    expect(getPropertyCatalogue(reopened)?.props.size).toBe(0);
    expect(b.names()).toEqual([
      'native_property_catalog',
      'native_model_close',
      'native_property_catalog',
    ]);
  });
});

describe('the page STEP reader', () => {
  test('prefetches the context closures and closes the native model once', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const b = use((cmd) => (cmd.startsWith('native_entity') ? EMPTY_BATCH : null));
    const data = readNativeStore(golden(HOUSE), '/m/house.ifc');
    await settle();
    const closures = b.calls.filter((c) => c.cmd === 'native_entity_closure');
    expect(closures.map((c) => (c.args as { geometry: boolean }).geometry)).toEqual([false, true]);
    expect((closures[0]?.args as { ids: number[] }).ids[0]).toBe(18);
    expect(await data.attributes(40)).toMatchObject({ Name: 'South wall', Tag: '' });
    data.close();
    data.close();
    expect(b.names().filter((n) => n === 'native_model_close')).toEqual(['native_model_close']);
  });

  test('reads header text from offset 0 and fetched records by their offset', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    use((cmd, args) =>
      cmd === 'native_entity_text'
        ? encodeRecords(
            (args as { ids: number[] }).ids.map((id) => ({
              id,
              offset: 100,
              type: 'IFCWALL',
              text: '#5=IFCWALL();',
            })),
          )
        : EMPTY_BATCH,
    );
    const data = readNativeStore(
      encodeStore({
        entities: [{ id: 5, type: 'IfcWall', offset: 100, length: 13 }],
        header: "HEADER;FILE_SCHEMA(('IFC4X3_ADD2'));ENDSEC;",
      }),
      '/m/x.ifc',
    );
    expect(data.schema).toBe('IFC4X3');
    const cache = data.__nativeEntityCache;
    expect(cache.source.decodeUtf8(0, 7)).toBe('HEADER;');
    await ensureNativeEntities(data, [5]);
    expect(cache.source.decodeUtf8(100, 113)).toBe('#5=IFCWALL();');
  });
});

describe('prefetch by relation maps', () => {
  test('fetches the listed sets and the type object as closures, the relationship as text', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const b = use(() => EMPTY_BATCH);
    const data = readNativeStore(
      encodeStore({
        entities: [
          { id: 5, type: 'IfcWall' },
          { id: 9, type: 'IfcWallType' },
        ],
        edges: [{ from: 9, kind: 11, relId: 12, to: [5] }],
        maps: [
          { kind: 1, entries: [[5, [30, 31]]] },
          { kind: 4, entries: [[5, [40]]] },
        ],
      }),
      '/m/pre.ifc',
    );
    await settle();
    b.calls.length = 0;
    const seen = vi.fn();
    const off = onNativeData(seen);
    await prefetchNativeData(data, [5, 9], { properties: true, types: true });
    off();
    expect(idsOf(b, 'native_entity_closure')).toEqual([[30, 31, 9]]);
    expect(idsOf(b, 'native_entity_text')).toEqual([[12]]);
    expect(seen).toHaveBeenCalledTimes(2);
    await prefetchNativeData({}, [5], { self: true });
    expect(b.calls).toHaveLength(2);
  });
});
