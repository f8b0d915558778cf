import { afterEach, describe, expect, test } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import type { FilterRule } from '../src/data/filter/rules';
import { closeNativeModel } from '../src/data/native_reader/cache';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { installBridge, type FakeBridge } from './fake_bridge';
import { nativeOpenHouse } from './filter_house';
import { PayloadWriter, encodePropertyRows, encodeRecords } from './native_reader_encode';

let bridge: FakeBridge | null = null;
const opened: unknown[] = [];

const nativeCalls = () =>
  (bridge?.calls ?? []).filter((c) => c.cmd.startsWith('native_')).map((c) => [c.cmd, c.args]);

afterEach(() => {
  resetHubKeys();
  sharedState.reset();
  for (const store of opened.splice(0)) closeNativeModel(store);
  bridge?.uninstall();
  bridge = null;
});

interface Row {
  id: number;
  set: string;
  name: string;
  value: string;
  quantity?: number;
}

function encodeRows(rows: Row[]): Uint8Array {
  return encodePropertyRows(
    rows.map((r) => ({
      id: r.id,
      set: 900,
      quantity: r.quantity !== undefined,
      kind: r.quantity === undefined ? 3 : 2,
      number: r.quantity ?? 0,
      setName: r.set,
      name: r.name,
      value: r.value,
    })),
  );
}

function encodeStrings(entries: [number, string][]): Uint8Array {
  const w = new PayloadWriter().u32(entries.length);
  for (const [id, text] of entries) w.u32(id).str(text);
  return w.bytes();
}

const nativeHouse = (path: string) => {
  const house = nativeOpenHouse(path);
  opened.push(house.model.store);
  return house;
};

describe('filters over a native model', () => {
  test('property rows are fetched once per rule and the elements having them are the candidates', async () => {
    bridge = installBridge((cmd) => {
      if (cmd === 'native_property_rows')
        return encodeRows([
          { id: 40, set: 'BaseQuantities', name: 'NetVolume', value: '2.5', quantity: 2.5 },
          { id: 221, set: 'BaseQuantities', name: 'NetVolume', value: '0.5', quantity: 0.5 },
        ]);
      return null;
    });
    const { store, model } = nativeHouse('/m/native-house.ifc');
    const tested = new Set<number>();
    const getName = store.entities.getName.bind(store.entities);
    store.entities.getName = (id: number) => {
      tested.add(id);
      return getName(id);
    };
    const rules: FilterRule[] = [
      { kind: 'name', op: 'contains', value: 'wall' },
      { kind: 'quantity', quantityName: 'NetVolume', op: 'gt', value: 1 },
    ];
    const matches = await evaluateFilter([model], rules);
    expect(matches.map((m) => m.expressId)).toEqual([40]);
    expect([...tested].sort((a, b) => a - b)).toEqual([40, 221]);
    expect(nativeCalls()).toEqual([
      ['native_property_rows', { path: '/m/native-house.ifc', name: 'NetVolume', set: null }],
    ]);
    // A negative rule tests every element: those without rows hold "none equals".
    const ne: FilterRule = { kind: 'property', propertyName: 'NetVolume', op: 'ne', value: '2.5' };
    const others = await evaluateFilter(
      [model],
      [{ kind: 'ifcType', values: ['IfcWallStandardCase'], op: 'in' }, ne],
    );
    expect(others.map((m) => m.expressId)).toEqual([221, 268, 281]);
  });

  test('tags and descriptions come from the native attribute strings', async () => {
    bridge = installBridge((cmd, args) => {
      if (cmd !== 'native_attribute_strings') return null;
      const slots = (args as { slots: unknown[] }).slots;
      expect(slots.length).toBeGreaterThan(0);
      return encodeStrings([[268, 'T-268']]);
    });
    const { model } = nativeHouse('/m/native-tags.ifc');
    const rule: FilterRule = { kind: 'tag', op: 'eq', value: 't-268' };
    const matches = await evaluateFilter([model], [rule]);
    expect(matches.map((m) => m.expressId)).toEqual([268]);
    expect(nativeCalls().map(([cmd]) => cmd)).toEqual(['native_attribute_strings']);
  });

  test('material rules fetch the association closures first, then read the records', async () => {
    bridge = installBridge((cmd) => (cmd === 'native_entity_closure' ? encodeRecords([]) : null));
    const { model } = nativeHouse('/m/native-materials.ifc');
    const rule: FilterRule = { kind: 'material', op: 'eq', value: 'brick' };
    const matches = await evaluateFilter(
      [model],
      [{ kind: 'ifcType', values: ['IfcWallStandardCase'], op: 'in' }, rule],
    );
    expect(matches.map((m) => m.expressId)).toEqual([40, 221, 268, 281]);
    expect(nativeCalls()).toEqual([
      ['native_entity_closure', { path: '/m/native-materials.ifc', ids: [2334], geometry: false }],
    ]);
  });

  test('class and storey rules take their candidates from the type index', async () => {
    bridge = installBridge(() => null);
    const { store, model } = nativeHouse('/m/native-types.ifc');
    // A native store lists by type only the records it has fetched so far.
    store.getEntitiesByType = () => [];
    const walls = await evaluateFilter(
      [model],
      [{ kind: 'ifcType', values: ['IfcWallStandardCase'], op: 'in' }],
    );
    expect(walls.map((m) => m.expressId)).toEqual([40, 221, 268, 281]);
    const onStorey = await evaluateFilter(
      [model],
      [
        { kind: 'storey', values: ['Building Storey'], op: 'in' },
        { kind: 'name', op: 'contains', value: 'roof' },
      ],
    );
    expect(onStorey.map((m) => m.expressId)).toEqual([188, 189, 190]);
  });
});
