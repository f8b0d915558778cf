import { afterEach, describe, expect, test } from 'vitest';
import { PropertyValueType, QuantityType, type ModelStore } from '../src/data/model_store';
import { ensureNativeEntities, readUntilStable } from '../src/data/native_reader/cache';
import { decodeNativeStore } from '../src/data/native_reader/decode';
import { attributeSlots, fetchPropertyRows } from '../src/data/native_reader/properties';
import { NativeModelStore } from '../src/data/native_reader/store';
import {
  installNativeReader,
  prefetchNativeData,
  readNativeStore,
} from '../src/data/native_reader/reader';
import { installSchemaAttributeNames } from '../src/data/schema_attributes';
import { readQuantities } from '../src/data/property_reader';
import { extractLengthUnitScale, modelUnitScales } from '../src/data/units';
import { loadStore } from '../src/data/sync/loaders';
import { modelStoreOf } from '../src/data/sync/store';
import { installBridge, settle } from './fake_bridge';
import {
  haveRealModels,
  nativeFixtureHandler,
  openNativeFixture,
  sampleRecords,
  type NativeFixture,
} from './house_fixture';
import { golden } from './native_reader_encode';

const skip = !haveRealModels;
let open: NativeFixture | null = null;

afterEach(() => {
  open?.close();
  open = null;
});

async function house(): Promise<NativeFixture> {
  open = await openNativeFixture('IfcOpenHouse_IFC4');
  return open;
}

async function issue044(): Promise<NativeFixture> {
  open = await openNativeFixture('ISSUE_044_test_IFCCOMPOSITEPROFILEDEF');
  return open;
}

describe('the fake native data service', () => {
  test.skipIf(skip)('slices records where the golden store says they are', async () => {
    const { handler } = await nativeFixtureHandler('IfcOpenHouse_IFC4');
    const decoded = decodeNativeStore(golden('native_store/IfcOpenHouse_IFC4.qvst'));
    const { path } = await nativeFixtureHandler('IfcOpenHouse_IFC4');
    const ids = decoded.spans.map((s) => s.expressId);
    const reply = handler('native_entity_text', { path, ids }, undefined) as Uint8Array;
    const view = new DataView(reply.buffer, reply.byteOffset, reply.byteLength);
    expect(view.getUint32(0, true)).toBe(ids.length);
    let at = 4;
    for (const span of decoded.spans) {
      expect(view.getUint32(at, true)).toBe(span.expressId);
      expect(view.getUint32(at + 4, true)).toBe(span.byteOffset);
      expect(view.getUint32(at + 12, true)).toBe(span.byteLength);
      at += 20 + view.getUint32(at + 16, true) + span.byteLength;
    }
  });

  test.skipIf(skip)('answers a named row query as the desktop does', async () => {
    const { path, handler } = await nativeFixtureHandler('ISSUE_044_test_IFCCOMPOSITEPROFILEDEF');
    const reply = handler('native_property_rows', { path, name: 'width', set: null }, undefined);
    expect(reply).toEqual(
      golden('native_query/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.rows_width.bin'),
    );
  });
});

describe("a native model's store", () => {
  test.skipIf(skip)('gives the house its spatial breakdown with the storey elevation', async () => {
    const { store } = await house();
    const h = store.spatialHierarchy!;
    expect(h.project.name).toBe('IfcOpenHouse');
    const site = h.project.children[0]!;
    const building = site.children[0]!;
    const storey = building.children[0]!;
    expect([site.type, building.type, storey.type]).toEqual([
      'IfcSite',
      'IfcBuilding',
      'IfcBuildingStorey',
    ]);
    expect(storey.expressId).toBe(38);
    expect(storey.elements).toHaveLength(13);
    expect(h.getStoreyElements(38)).toHaveLength(13);
    expect(storey.elevation).toBe(0);
    expect(h.storeyElevations.get(38)).toBe(0);
    // The roof's slabs belong to the storey through the roof.
    expect([h.elementToStorey.get(188), h.elementToStorey.get(189)]).toEqual([38, 38]);
    expect(h.getPath(40).map((n) => n.expressId)).toEqual([18, 24, 31, 38]);
    expect(h.getStoreyByElevation(0.4)).toBe(38);
    expect(h.getStoreyByElevation(1.5)).toBeNull();
  });

  test.skipIf(skip)('reads the header, units, table and records of the house', async () => {
    const { store, data } = await house();
    expect(store.sourceHeader?.name).toBe('IfcOpenHouse.ifc');
    expect(store.sourceHeader?.schemaIdentifiers).toEqual(['IFC4']);
    expect(store.schemaVersion).toBe('IFC4');
    expect(store.lengthUnitScale).toBe(0.001);
    expect(store.fileSize).toBe(data.fileSize);
    expect(store.entities.getName(40)).toBe('South wall');
    expect(store.entities.getTypeName(40)).toBe('IfcWallStandardCase');
    expect(store.entities.getExpressIdByGlobalId(store.entities.getGlobalId(40))).toBe(40);
    expect(store.relationships.getRelated(38, 1, 'forward')).toContain(40);
    expect(store.relationships.inverse.getTargets(40, 1)).toEqual([38]);
    // Millimetres, no area or volume unit: they follow the length unit.
    const scales = modelUnitScales(store);
    expect(scales.length).toBe(0.001);
    expect(scales.area).toBeCloseTo(1e-6, 15);
    expect(scales.volume).toBeCloseTo(1e-9, 18);

    // A wall's own record is not part of the context closures: absent until fetched.
    expect(store.getEntity(40)).toBeNull();
    await ensureNativeEntities(store, [40]);
    const wall = store.getEntity(40)!;
    expect(wall.type).toBe('IFCWALLSTANDARDCASE');
    expect(wall.attributes[2]).toBe('South wall');
    expect(wall.enumAttrIndices).toEqual([8]);
  });

  test.skipIf(skip)('reads wall #280 of ISSUE_044 with its own and type sets', async () => {
    const { store } = await issue044();
    await prefetchNativeData(store, [280], { properties: true, quantities: true, types: true });
    const [sets, quantities] = await readUntilStable([store], () => [
      store.getProperties!(280),
      store.getQuantities!(280),
    ]);
    const common = sets!.find((s) => s.name === 'Pset_WallCommon')!;
    expect(common.properties.find((p) => p.name === 'LoadBearing')).toEqual({
      name: 'LoadBearing',
      value: false,
      type: PropertyValueType.Boolean,
    });
    const base = quantities!.find((q) => q.name === 'BaseQuantities')!;
    const q = (name: string) => base.quantities.find((x) => x.name === name);
    // Metres in the file: the panel shows these with three fraction digits ("1.302 m").
    expect(q('Length')).toMatchObject({ type: QuantityType.Length });
    expect(q('Length')?.value).toBeCloseTo(1.302, 3);
    expect(q('Height')?.value).toBeCloseTo(2.24, 9);
    expect(q('NetSideArea')).toMatchObject({ type: QuantityType.Area });
    expect(q('NetSideArea')?.value).toBeCloseTo(2.916, 3);
    expect(q('NetVolume')?.value).toBeCloseTo(0.249286723059, 10);
    expect(modelUnitScales(store)).toEqual({
      length: 1,
      area: 1,
      volume: 1,
      mass: 1,
      time: 31556926,
    });

    // The same model through the native rows gives the same sets for the wall.
    const rows = (await fetchPropertyRows(store, '')).get(280) ?? [];
    const fromRows = new Set(rows.filter((r) => r.quantity === undefined).map((r) => r.setName));
    for (const name of fromRows) expect(sets!.map((s) => s.name)).toContain(name);
  });

  test.skipIf(skip)('places Tag by the schema tables once they are loaded', async () => {
    const { store } = await issue044();
    const remove = await installSchemaAttributeNames();
    try {
      const slots = attributeSlots(store, 'Tag');
      expect(slots.find((s) => s.keyword === 'IFCWALL')).toEqual({
        keyword: 'IFCWALL',
        index: 7,
        rejectEnum: false,
      });
      expect(slots.some((s) => s.keyword === 'IFCPROPERTYSET')).toBe(false);
    } finally {
      remove();
    }
  });
});

describe('the page path', () => {
  test.skipIf(skip)(
    'a loaded STEP model answers its store with the file size it was given',
    async () => {
      const { path, handler } = await nativeFixtureHandler('IfcOpenHouse_IFC4');
      const bridge = installBridge(handler);
      const remove = installNativeReader();
      try {
        const loaded = await loadStore(path, 'house', undefined);
        const store = modelStoreOf(loaded.store)!;
        expect(loaded.fileSizeBytes).toBeGreaterThan(0);
        expect(store.fileSize).toBe(loaded.fileSizeBytes);
        expect(store.source.contentKey).toBe(`native:${path}:${loaded.fileSizeBytes}`);
        expect(store.spatialHierarchy?.project.name).toBe('IfcOpenHouse');
        loaded.store.close?.();
      } finally {
        remove();
        bridge.uninstall();
      }
    },
  );

  test.skipIf(skip)(
    'the hierarchy gains its elevations once the storey records are in',
    async () => {
      const { path, handler } = await nativeFixtureHandler('IfcOpenHouse_IFC4');
      let release!: () => void;
      const gate = new Promise<void>((r) => (release = r));
      const bridge = installBridge(async (cmd, args, headers) => {
        if (cmd === 'native_entity_closure') await gate;
        return handler(cmd, args, headers);
      });
      try {
        const data = readNativeStore(golden('native_store/IfcOpenHouse_IFC4.qvst'), path, null);
        const store = data.modelStore();
        const early = store.spatialHierarchy!;
        expect(early.getStoreyElements(38)).toHaveLength(13);
        expect(early.storeyElevations.size).toBe(0);
        release();
        await data.whenReady();
        await settle();
        expect(store.spatialHierarchy).not.toBe(early);
        expect(store.spatialHierarchy!.storeyElevations.get(38)).toBe(0);
        // A store made after the context arrived has its elevations from the start.
        const later = new NativeModelStore(data, true);
        expect(later.spatialHierarchy!.storeyElevations.get(38)).toBe(0);
        expect(later.needsRefresh).toBe(false);
        data.close();
      } finally {
        bridge.uninstall();
      }
    },
  );
});

describe('units of a millimetre file with declared areas and volumes', () => {
  test.skipIf(skip)('ISSUE_021 member #152 reads 230 mm and 0.066 m²', () => {
    const records = sampleRecords('ISSUE_021_Mini Project.ifc');
    const length = extractLengthUnitScale(records, records);
    expect(length).toEqual({ scale: 0.001, source: 'declared' });
    // The on-demand map as the native side gives it: the element's quantity sets.
    const sets: number[] = [];
    for (const rel of records.getEntitiesByType('IFCRELDEFINESBYPROPERTIES')) {
      const a = records.getEntity(rel)!.attributes;
      if ((a[4] as number[]).includes(152)) sets.push(a[5] as number);
    }
    const quantitySets = sets.filter((id) => records.getEntity(id)?.type === 'IFCELEMENTQUANTITY');
    const store = {
      ...records,
      lengthUnitScale: length.scale,
      onDemandQuantityMap: new Map([[152, quantitySets]]),
      relationships: { inverse: { getTargets: () => [] } },
    } as unknown as ModelStore;
    const scales = modelUnitScales(store);
    expect(scales).toMatchObject({ length: 0.001, area: 1, volume: 1 });
    const all = readQuantities(store, 152).flatMap((s) => s.quantities);
    const shown = (name: string) => {
      const q = all.find((x) => x.name === name)!;
      return q.value * (q.type === QuantityType.Length ? scales.length : scales.area);
    };
    expect(shown('Length')).toBeCloseTo(0.23, 3);
    expect(shown('GrossSurfaceArea')).toBeCloseTo(0.066, 3);
  });
});
