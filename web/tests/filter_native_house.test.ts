// The filter table on the sample house as the desktop program hands it to the page: its entity
// store, with records answered from the sample file as the data service would.

import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import type { FilterRule } from '../src/data/filter/rules';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';

let house: NativeFixture | null = null;
let walls: NativeFixture | null = null;

beforeAll(async () => {
  if (!haveRealModels) return;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  house = await openNativeFixture('IfcOpenHouse_IFC4');
});

afterAll(() => {
  house?.close();
  walls?.close();
});

const type = (...values: string[]): FilterRule => ({ kind: 'ifcType', values, op: 'in' });
const name = (op: string, value: string): FilterRule => ({ kind: 'name', op, value }) as FilterRule;

async function run(rules: FilterRule[], respectHierarchy = true): Promise<number[]> {
  const model = { id: 'house', offset: 0, store: house!.data };
  const matches = await evaluateFilter([model], rules, 'AND', { respectHierarchy });
  return matches.map((m) => m.expressId).sort((a, b) => a - b);
}

test.skipIf(!haveRealModels).each<[string, FilterRule[], boolean, number[] | number]>([
  ['ifcType IfcWallStandardCase', [type('IfcWallStandardCase')], true, [40, 221, 268, 281]],
  ['IfcBuildingElement', [type('IfcBuildingElement')], true, 40],
  ['IfcMember, hierarchy on', [type('IfcMember')], true, 0],
  ['IfcMember, hierarchy off', [type('IfcMember')], false, 20],
  ['name contains "WALL"', [name('contains', 'WALL')], true, [40, 221, 268, 281]],
  ['name startsWith "south"', [name('startsWith', 'south')], true, [40]],
  ['name startsWith "south", hierarchy off', [name('startsWith', 'south')], false, [40, 189]],
])('%s', async (_label, rules, hierarchy, expected) => {
  const got = await run(rules, hierarchy);
  if (typeof expected === 'number') expect(got).toHaveLength(expected);
  else expect(got).toEqual(expected);
});

test.skipIf(!haveRealModels)('NetVolume eq within 1e-9 matches wall #280', async () => {
  walls = await openNativeFixture('ISSUE_044_test_IFCCOMPOSITEPROFILEDEF');
  const rule: FilterRule = {
    kind: 'quantity',
    setName: 'BaseQuantities',
    quantityName: 'NetVolume',
    op: 'eq',
    value: 0.249286723059 + 1e-10,
  };
  const model = { id: 'walls', offset: 0, store: walls.data };
  const matches = await evaluateFilter([model], [rule], 'AND');
  expect(matches.map((m) => m.expressId)).toEqual([280]);
});
