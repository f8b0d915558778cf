import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  NativeEntityCache,
  NativeEntityRefMap,
  closeNativeModel,
} from '../src/data/native_reader/cache';
import type { OnDemandMaps } from '../src/data/native_reader/decode';
import {
  attributeSlots,
  fetchPropertyRows,
  getAttributeStrings,
  peekAttributeStrings,
  peekPropertyRows,
  propertyQueryError,
  setAttributeNameLookup,
} from '../src/data/native_reader/properties';
import { readNativeStore } from '../src/data/native_reader/reader';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { PayloadWriter, encodePropertyRows, golden } from './native_reader_encode';

const QUERY = 'native_query/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF';

let bridge: FakeBridge | null = null;
function use(handler: Handler): FakeBridge {
  bridge = installBridge(handler);
  return bridge;
}

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  vi.restoreAllMocks();
});

function nativeStore(path: string, onDemand?: Partial<OnDemandMaps>) {
  const byId = new NativeEntityRefMap();
  return {
    byId,
    __nativeEntityCache: new NativeEntityCache(path, 1000, byId),
    onDemand: {
      properties: new Map(),
      quantities: new Map(),
      classifications: new Map(),
      materials: new Map(),
      documents: new Map(),
      ...onDemand,
    },
  };
}

describe('property rows', () => {
  test('the golden reply gives wall #280 its 54 rows with their values', async () => {
    const b = use(() => golden(`${QUERY}.rows.bin`));
    const store = nativeStore('/m/044.ifc');
    const rows = await fetchPropertyRows(store, '');
    const wall = rows.get(280) ?? [];
    expect([...rows.values()].flat()).toHaveLength(80);
    expect(wall).toHaveLength(54);
    expect(wall.find((r) => r.propertyName === 'LoadBearing')).toMatchObject({
      setName: 'Pset_WallCommon',
      raw: false,
      value: 'false',
    });
    expect(wall.find((r) => r.propertyName === 'Height')).toMatchObject({
      setName: 'BaseQuantities',
      quantity: 2.24,
    });
    await fetchPropertyRows(store, '', '  ');
    expect(b.calls.map((c) => c.args)).toEqual([{ path: '/m/044.ifc', name: '', set: null }]);
  });

  test('the golden width query is one quantity row', async () => {
    use(() => golden(`${QUERY}.rows_width.bin`));
    const rows = await fetchPropertyRows(nativeStore('/m/044w.ifc'), 'Width', 'BaseQuantities');
    expect([...rows]).toEqual([
      [
        280,
        [
          {
            setId: 804,
            setName: 'BaseQuantities',
            propertyName: 'Width',
            value: '0.0855',
            raw: 0.0855,
            quantity: 0.0855,
            typeOwn: false,
          },
        ],
      ],
    ]);
  });

  test('type rows sort first, then property sets, then quantities, in the entity order', async () => {
    use(() =>
      encodePropertyRows([
        { id: 7, set: 50, quantity: true, kind: 2, number: 3 },
        { id: 7, set: 20 },
        { id: 7, set: 99 },
        { id: 7, set: 10 },
        { id: 7, set: 40, quantity: true, kind: 2 },
        { id: 7, set: 30, typeOwn: true, kind: 1, number: 1 },
        { id: 8, set: 1, kind: 0 },
      ]),
    );
    const store = nativeStore('/m/sort.ifc', {
      properties: new Map([[7, [10, 20]]]),
      quantities: new Map([[7, [40, 50]]]),
    });
    const rows = await fetchPropertyRows(store, '');
    expect(rows.get(7)?.map((r) => r.setId)).toEqual([30, 10, 20, 99, 40, 50]);
    expect(rows.get(7)?.[0]?.raw).toBe(true);
    expect(rows.get(8)?.[0]?.raw).toBeNull();
  });

  test('a failure is cached and thrown again; peek logs it; unloading forgets it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const replies: unknown[] = ['query failed', encodePropertyRows([{ id: 1, set: 2 }])];
    const b = use((cmd) => {
      if (cmd !== 'native_property_rows') return null;
      const next = replies.shift();
      if (typeof next === 'string') throw next;
      return next;
    });
    const store = nativeStore('/m/fail.ifc');
    expect(peekPropertyRows(store, 'X')).toBeNull();
    await settle();
    expect(warn).toHaveBeenCalledWith('[native-query] property rows failed:', 'query failed');
    await expect(fetchPropertyRows(store, 'x')).rejects.toThrow('query failed');
    expect(propertyQueryError(store, 'X')).toBe('query failed');
    expect(b.names()).toEqual(['native_property_rows']);
    closeNativeModel(store);
    const reopened = nativeStore('/m/fail.ifc');
    expect((await fetchPropertyRows(reopened, 'X')).get(1)).toHaveLength(1);
  });
});

describe('attribute strings', () => {
  test('the golden Tag reply is cached per attribute', async () => {
    const b = use(() => golden(`${QUERY}.strings_tag.bin`));
    const store = {
      ...nativeStore('/m/tag.ifc'),
      typeKeywords: () => ['IFCWALL', 'IFCPROPERTYSET', 'IFCFOOBAR'],
    };
    const ROOT = ['GlobalId', 'OwnerHistory', 'Name', 'Description'];
    const off = setAttributeNameLookup((k) =>
      k === 'IFCWALL'
        ? [...ROOT, 'ObjectType', 'ObjectPlacement', 'Representation', 'Tag']
        : k === 'IFCPROPERTYSET'
          ? [...ROOT, 'HasProperties']
          : null,
    );
    try {
      expect(peekAttributeStrings(store, 'Tag')).toBeNull();
      const tags = await getAttributeStrings(store, 'Tag');
      expect(tags.get(280)).toBe('86912169-C0B8-0B4C-A2E4-5756CFEEA811');
      await getAttributeStrings(store, 'Tag');
      expect(peekAttributeStrings(store, 'Tag')).toBe(tags);
      expect(b.calls.map((c) => c.args)).toEqual([
        {
          path: '/m/tag.ifc',
          slots: [
            { keyword: 'IFCWALL', index: 7, rejectEnum: false },
            { keyword: 'IFCFOOBAR', index: 7, rejectEnum: true },
          ],
        },
      ]);
      expect(attributeSlots(store, 'Description')).toEqual([
        { keyword: 'IFCWALL', index: 3, rejectEnum: false },
        { keyword: 'IFCPROPERTYSET', index: 3, rejectEnum: false },
        { keyword: 'IFCFOOBAR', index: 3, rejectEnum: true },
      ]);
    } finally {
      off();
    }
  });

  test('a failure is logged and cached until the model is unloaded', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const b = use((cmd) => {
      if (cmd === 'native_attribute_strings') throw 'no model';
      return null;
    });
    const store = { ...nativeStore('/m/bad.ifc'), typeKeywords: () => ['IFCWALL'] };
    await expect(getAttributeStrings(store, 'Tag')).rejects.toThrow('no model');
    await expect(getAttributeStrings(store, 'Tag')).rejects.toThrow('no model');
    expect(warn).toHaveBeenCalledWith('[native-query] attribute strings failed:', 'no model');
    expect(propertyQueryError(store, 'Tag', undefined, true)).toBe('no model');
    expect(peekAttributeStrings(store, 'Tag')?.size).toBe(0);
    expect(b.names()).toEqual(['native_attribute_strings']);
  });
});

describe('property sets of a native model', () => {
  test('group the rows of one element by set, properties apart from quantities', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    use((cmd) =>
      cmd === 'native_property_rows'
        ? golden(`${QUERY}.rows.bin`)
        : new PayloadWriter().u32(0).bytes(),
    );
    const data = readNativeStore(
      golden('native_store/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.qvst'),
      '/m/044p.ifc',
    );
    const props = await data.propertySets(280);
    const quants = await data.quantitySets(280);
    expect(props.find((s) => s.name === 'Pset_WallCommon')?.values).toEqual({
      LoadBearing: false,
      IsExternal: false,
    });
    expect(quants.map((s) => s.name)).toContain('BaseQuantities');
    expect(quants.find((s) => s.name === 'BaseQuantities')?.values.Height).toBe(2.24);
    expect(props.some((s) => s.name === 'BaseQuantities')).toBe(false);
  });
});
