// Colour by value: the palette, colours named by values, the legend's colours kept by value, the
// value an assembly's part inherits, the exact mode, presets, and the sample house by class.

import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { PropertyValueType, RelationshipType, type PropertySet } from '../src/data/model_store';
import { colorizeColors } from '../src/data/sync/colors';
import {
  buildLegend,
  collectValues,
  DEFAULT_GREY,
  groupByValue,
  legendOverrides,
  MISSING,
  paletteColor,
  parseColorValue,
  REST_LABEL,
  type Rgb,
} from '../src/panels/colorize/colorize';
import {
  COLOR_PRESETS_KEY,
  colorPresetFileName,
  colorPresets,
  importColorPresets,
  loadColorPreset,
  loadColorPresets,
  saveColorPreset,
} from '../src/panels/colorize/presets';
import {
  applyBlocker,
  applyColorize,
  clearColorize,
  colorize,
  INITIAL_COLORIZE,
  patch,
  setLegendColor,
} from '../src/panels/colorize/state';
import { houseModel } from './filter_house';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';

afterEach(() => {
  colorize.value = INITIAL_COLORIZE;
  colorizeColors.value = new Map();
  colorPresets.value = [];
  window.localStorage.clear();
});

const pset = (name: string, props: Record<string, string>): PropertySet => ({
  name,
  properties: Object.entries(props).map(([n, value]) => ({
    name: n,
    value,
    type: PropertyValueType.Label,
  })),
});

// Walls 1-4 with a Pset_Colour "Finish" each; member 11 has no set but is a part of assembly 10,
// which has one; member 12 stands alone without one.
function finishes(values: Record<number, string>) {
  const store = fixtureStore({
    entities: [
      ...Object.keys(values).map((id) => ({
        id: Number(id),
        type: 'IfcWall',
        name: `W${id}`,
        geometry: true,
      })),
      { id: 10, type: 'IfcElementAssembly', name: 'Truss' },
      { id: 11, type: 'IfcMember', name: 'Chord', geometry: true },
      { id: 12, type: 'IfcMember', name: 'Loose', geometry: true },
    ],
    edges: [{ from: 10, kind: RelationshipType.Aggregates, rel: 100, to: [11] }],
    properties: {
      ...Object.fromEntries(
        Object.entries(values).map(([id, v]) => [Number(id), [pset('Pset_Colour', { Finish: v })]]),
      ),
      10: [pset('Pset_Colour', { Finish: 'truss' })],
    },
  });
  const ids = [...Object.keys(values).map(Number), 11, 12];
  return houseModel(store, { meshIds: new Set(ids) });
}

describe('palette', () => {
  test.each<[number, Rgb]>([
    [0, [211, 69, 69]],
    [1, [46, 194, 89]],
    [2, [152, 69, 211]],
  ])('rank %i is %j', (k, rgb) => {
    expect(paletteColor(k)).toEqual(rgb);
  });
});

describe('a value that names a colour', () => {
  test.each<[string, Rgb | null]>([
    ['red', [220, 40, 40]],
    [' Brown ', [140, 90, 50]],
    ['gray', [150, 150, 150]],
    ['#0f0', [0, 255, 0]],
    ['#00FF80', [0, 255, 128]],
    ['00ff80', [0, 255, 128]],
    ['12;34;56', [12, 34, 56]],
    ['12, 34, 56', [12, 34, 56]],
    ['12 34 56', [12, 34, 56]],
    ['12;34', null],
    ['256,0,0', null],
    ['#0f', null],
    ['reddish', null],
    ['', null],
  ])('%j gives %j', (value, rgb) => {
    expect(parseColorValue(value)).toEqual(rgb);
  });

  test('with value-is-colour, each group takes its named colour and a garbled value grey', () => {
    const groups = groupByValue(
      new Map([
        [1, 'red'],
        [2, '#0f0'],
        [3, '12;34;56'],
        [4, 'not a colour'],
        [5, MISSING],
      ]),
    );
    const legend = buildLegend(groups, { mode: 'table', valueIsColor: true });
    const byValue = Object.fromEntries(legend.map((r) => [r.label, r.color]));
    expect(byValue).toEqual({
      red: [220, 40, 40],
      '#0f0': [0, 255, 0],
      '12;34;56': [12, 34, 56],
      'not a colour': DEFAULT_GREY,
      '—': DEFAULT_GREY,
    });
  });
});

describe('legend', () => {
  test('groups are ranked by size; the missing value is grey and labelled "—"', () => {
    const legend = buildLegend(
      groupByValue(
        new Map([
          [1, 'b'],
          [2, MISSING],
          [3, 'a'],
          [4, 'a'],
          [5, 'a'],
          [6, 'b'],
          [7, MISSING],
          [8, MISSING],
          [9, MISSING],
        ]),
      ),
      { mode: 'table' },
    );
    expect(legend.map((r) => [r.label, r.count, r.color])).toEqual([
      ['—', 4, DEFAULT_GREY],
      ['a', 3, paletteColor(1)],
      ['b', 2, paletteColor(2)],
    ]);
    const overrides = legendOverrides(legend)!;
    expect(overrides.size).toBe(9);
    expect(overrides.get(3)).toEqual([
      paletteColor(1)[0] / 255,
      paletteColor(1)[1] / 255,
      paletteColor(1)[2] / 255,
      1,
    ]);
    expect(legendOverrides(buildLegend(new Map(), { mode: 'table' }))).toBeNull();
  });

  test('exact mode: matches first (case and blanks ignored, never the missing value), then the rest', () => {
    const groups = groupByValue(
      new Map([
        [1, 'Concrete'],
        [2, ' concrete '],
        [3, 'Steel'],
        [4, MISSING],
      ]),
    );
    const legend = buildLegend(groups, { mode: 'exact', exactValue: ' CONCRETE ' });
    expect(legend.map((r) => [r.label, r.ids])).toEqual([
      ['CONCRETE', [1, 2]],
      [REST_LABEL, [3, 4]],
    ]);
    expect(legend[0]!.color).toEqual([51, 204, 102]);
    expect(legend[1]!.color).toEqual(DEFAULT_GREY);
  });

  test('exact mode with an empty value, and a property source without a name, cannot apply', () => {
    const models = [pageModel()];
    expect(applyBlocker({ ...INITIAL_COLORIZE, mode: 'exact', exactValue: '  ' }, models)).toBe(
      'color.needExact',
    );
    expect(applyBlocker({ ...INITIAL_COLORIZE, sourceKind: 'property' }, models)).toBe(
      'color.needProperty',
    );
    expect(applyBlocker(INITIAL_COLORIZE, [])).toBe('color.needModel');
    expect(
      applyBlocker({ ...INITIAL_COLORIZE, mode: 'exact', exactValue: 'x' }, models),
    ).toBeNull();
  });
});

describe('applying over a model', () => {
  test("an assembly part without its own value takes the assembly's; a loose one is missing", async () => {
    const model = finishes({ 1: 'red', 2: 'blue' });
    const values = await collectValues([model], {
      kind: 'property',
      psetName: ' pset_colour ',
      propertyName: 'FINISH',
    });
    expect(Object.fromEntries(values)).toEqual({
      1: 'red',
      2: 'blue',
      11: 'truss',
      12: MISSING,
    });
    // An empty set name matches any set.
    const any = await collectValues([model], {
      kind: 'property',
      psetName: '',
      propertyName: 'Finish',
    });
    expect(any.get(11)).toBe('truss');
  });

  test('a changed legend colour stays with its value when the group order changes', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // "x" is the larger group first, "y" after the model changes.
    const first = finishes({ 1: 'x', 2: 'x', 3: 'y' });
    patch({ sourceKind: 'property', propertyName: 'Finish' });
    expect(await applyColorize([first])).toBe(true);
    expect(colorize.peek().legend[0]!.label).toBe('x');
    const mine: Rgb = [1, 2, 3];
    setLegendColor('y', mine);
    const second = finishes({ 1: 'y', 2: 'y', 3: 'x' });
    expect(await applyColorize([second])).toBe(true);
    const legend = colorize.peek().legend;
    expect(legend[0]!.label).toBe('y');
    expect(legend[0]!.color).toEqual(mine);
    // The others keep theirs too, whatever their new rank.
    expect(legend.find((r) => r.value === 'x')!.color).toEqual(paletteColor(0));
    expect(colorizeColors.peek().get(1)).toEqual([1 / 255, 2 / 255, 3 / 255, 1]);
    expect(colorize.peek().active).toBe(true);

    clearColorize();
    expect(colorizeColors.peek().size).toBe(0);
    expect(colorize.peek()).toMatchObject({ active: false, legend: [], clears: 1 });
  });
});

describe('colour presets', () => {
  test('save over a name in other letter case keeps the id; load brings the colours to the next apply', async () => {
    const model = finishes({ 1: 'x', 2: 'y' });
    patch({ sourceKind: 'property', propertyName: 'Finish' });
    expect(saveColorPreset('Finish')).toBeNull(); // no legend yet
    await applyColorize([model]);
    setLegendColor('x', [0, 0, 255]);
    const saved = saveColorPreset(' Finish ')!;
    const again = saveColorPreset('FINISH')!;
    expect(again.id).toBe(saved.id);
    expect(colorPresets.peek()).toHaveLength(1);
    expect(JSON.parse(window.localStorage.getItem(COLOR_PRESETS_KEY)!).version).toBe(1);

    colorize.value = INITIAL_COLORIZE;
    expect(loadColorPresets()).toHaveLength(1);
    expect(loadColorPreset(saved.id)).toBe(true);
    expect(colorize.peek()).toMatchObject({ sourceKind: 'property', propertyName: 'Finish' });
    await applyColorize([model]);
    expect(colorize.peek().legend.find((r) => r.value === 'x')!.color).toEqual([0, 0, 255]);
    expect(colorize.peek().pending).toBeNull();
  });

  test.each<[string, unknown]>([
    ['not json', { ok: false, error: 'invalidJson' }],
    ['{"colours": []}', { ok: false, error: 'invalidShape' }],
    ['[]', { ok: true, added: 0 }],
  ])('import %j answers %j', (text, result) => {
    expect(importColorPresets(text)).toEqual(result);
  });

  test('an imported name that exists gets " (imported)"; bad colours and kinds are dropped', () => {
    importColorPresets(JSON.stringify([{ id: 'a', name: 'Walls', colors: {} }]));
    importColorPresets(
      JSON.stringify({
        colors: [
          { id: 'a', name: 'walls', sourceKind: 'volume', colors: { x: '#ABCDEF', y: 'red' } },
        ],
      }),
    );
    const list = colorPresets.peek();
    expect(list.map((p) => p.name)).toEqual(['Walls', 'walls (imported)']);
    expect(list[0]!.id).not.toBe(list[1]!.id);
    expect(list[1]).toMatchObject({ sourceKind: 'ifcType', colors: { x: '#abcdef' } });
  });

  test.each([
    ['Walls by type', 'Walls_by_type.colors.json'],
    ['a/b\\c', 'a_b_c.colors.json'],
    ['', 'colors.colors.json'],
  ])('preset %j is saved as %j', (name, file) => {
    expect(colorPresetFileName(name)).toBe(file);
  });
});

describe.skipIf(!haveRealModels)('the sample house', () => {
  let house: NativeFixture | null = null;
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    house = await openNativeFixture('IfcOpenHouse_IFC4');
  });
  afterAll(() => house?.close());

  test('by IFC type: each row counts the elements with geometry of its class', async () => {
    const data = house!.data;
    const model = pageModel({ id: 'house', store: data, meshIds: new Set(data.geometryIds()) });
    const legend = buildLegend(
      groupByValue(
        await collectValues([model], { kind: 'ifcType', psetName: '', propertyName: '' }),
      ),
      { mode: 'table' },
    );
    const perClass = new Map<string, number>();
    for (const id of data.geometryIds()) {
      const type = data.entity(id)!.type;
      perClass.set(type, (perClass.get(type) ?? 0) + 1);
    }
    expect(new Map(legend.map((r) => [r.value, r.count]))).toEqual(perClass);
    expect(legend.find((r) => r.value.toUpperCase() === 'IFCWALLSTANDARDCASE')?.count).toBe(4);
  });
});
