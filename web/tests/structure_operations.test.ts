// The structure editor's bulk operations over the real edit store: every refusal and its text,
// value conversion, one apply as one undo step, and the operations whose rules are easy to get
// wrong (renaming a set onto an existing one, mapping a table, copying into the class).

import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { PropertyValueType } from '../src/data/model_store';
import { EntityListStore } from '../src/data/sync/store';
import { EMPTY_SELECTION } from '../src/data/stores/selection';
import {
  convertValue,
  initialInput,
  matchKey,
  runOperation,
  type ErrorKey,
  type OperationInput,
} from '../src/panels/structure/operations';
import { resultText } from '../src/panels/structure/StructurePanel';
import {
  applyStructure,
  initialStructure,
  scopeTargets,
  structureState,
} from '../src/panels/structure/state';
import { tableOf } from '../src/panels/structure/table_files';
import { t } from '../src/translations';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';
import { pageModel } from './page_model';

const input = (over: Partial<OperationInput>): OperationInput => ({ ...initialInput(), ...over });

// Walls 1-3 and a slab 4 in a model at offset 0.
function world() {
  const store = new EntityListStore('IFC4', [
    { expressId: 1, type: 'IfcWall', name: 'W-01', globalId: 'g1', hasGeometry: true },
    { expressId: 2, type: 'IfcWall', name: 'W 02', globalId: 'g2', hasGeometry: true },
    { expressId: 3, type: 'IfcWall', name: 'w-03', globalId: 'g3', hasGeometry: true },
    { expressId: 4, type: 'IfcSlab', name: 'S-01', globalId: 'g4', hasGeometry: true },
  ]);
  const model = pageModel({ id: 'm', store, maxExpressId: 100 });
  const edits = new PageEditStore({ models: () => [model], notify: () => {} });
  return { model, models: [model], edits };
}

let live: PageEditStore[] = [];
afterEach(() => {
  for (const e of live) e.dispose();
  live = [];
  structureState.value = initialStructure();
});

function setup() {
  const w = world();
  live.push(w.edits);
  return w;
}

const TEXTS: Record<ErrorKey, string> = {
  noTarget: 'No target elements. Run the Filter window first.',
  needSet: 'Enter a property set name.',
  needSetAndProp: 'Enter both a set and a property name.',
  needNumber: 'Enter a numeric value.',
  needRename: 'Enter the current and the new set name.',
  sameName: 'The new name is the same as the current one.',
  needType: 'Choose a target IFC class.',
  needSource: 'Choose the source set and property.',
  needTarget: 'Enter the target set and property.',
  noTable: 'Load a table file first.',
  needMatchColumn: 'Choose the column that matches elements.',
  needMatchField: 'Enter the property to match against.',
  needMapping: 'Add at least one column → property mapping.',
  tableParse: 'Could not read that table file.',
  noAssembly: 'The result has no assemblies with parts.',
  noDemeshTarget:
    'The result has no elements with own geometry (assemblies and types are skipped).',
  noCanvas: 'The 3D view is not ready yet.',
};

const TABLE = tableOf('t.csv', [
  ['Key', 'Fire'],
  ['w01', 'EI60'],
]);

describe('refusals change nothing and read as the user reads them', () => {
  test.each<[string, Partial<OperationInput>, number[], ErrorKey]>([
    ['no targets', { pset: 'P', prop: 'a' }, [], 'noTarget'],
    ['a property without its set', { prop: 'a' }, [1], 'needSetAndProp'],
    ['a delete without the property', { op: 'deleteProp', pset: 'P' }, [1], 'needSetAndProp'],
    [
      'a quantity of text',
      { op: 'addQuantity', pset: 'Q', prop: 'L', value: 'long' },
      [1],
      'needNumber',
    ],
    ['a new set without a name', { op: 'addPset', pset: '  ' }, [1], 'needSet'],
    ['a set rename without the new name', { op: 'renamePset', pset: 'P' }, [1], 'needRename'],
    ['a set renamed to itself', { op: 'renamePset', pset: 'P', newPset: ' P ' }, [1], 'sameName'],
    [
      'a property renamed to itself',
      { op: 'renameProp', pset: 'P', prop: 'a', newProp: 'a' },
      [1],
      'sameName',
    ],
    ['a class without the Ifc prefix', { op: 'retype', newClass: 'Wall' }, [1], 'needType'],
    ['a copy without its source', { op: 'copyField', copySourceSet: 'P' }, [1], 'needSource'],
    [
      'a copy into a property without the target',
      { op: 'copyField', copySourceSet: 'P', copySourceProp: 'a', copyTargetSet: 'Q' },
      [1],
      'needTarget',
    ],
    ['a mapping without a table', { op: 'mapTable' }, [1], 'noTable'],
    [
      'a match column not in the table',
      { op: 'mapTable', table: TABLE, matchColumn: 'Nope' },
      [1],
      'needMatchColumn',
    ],
    [
      'matching a property without naming it',
      { op: 'mapTable', table: TABLE, matchColumn: 'Key', matchField: 'property', matchSet: 'P' },
      [1],
      'needMatchField',
    ],
    [
      'no complete mapping',
      {
        op: 'mapTable',
        table: TABLE,
        matchColumn: 'Key',
        mappings: [{ column: 'Fire', set: 'P', property: '' }],
      },
      [1],
      'needMapping',
    ],
    ['exploding elements without parts', { op: 'explode' }, [1, 2], 'noAssembly'],
    ['simplifying only spatial elements', { op: 'demesh' }, [], 'noTarget'],
  ])('%s', (_label, over, ids, key) => {
    const { models, edits } = setup();
    const out = runOperation(input(over), ids, models, edits);
    expect(out).toEqual({ ok: false, error: key });
    expect(edits.undoDepth.peek()).toBe(0);
    expect(edits.hasChanges()).toBe(false);
  });

  test('every error key has its text', () => {
    for (const [key, text] of Object.entries(TEXTS)) expect(t(`structure.error.${key}`)).toBe(text);
  });
});

describe('value conversion', () => {
  test.each<[string, Parameters<typeof convertValue>[1], unknown, number]>([
    ['t', 'boolean', true, PropertyValueType.Boolean],
    [' .T. ', 'boolean', true, PropertyValueType.Boolean],
    ['1', 'boolean', true, PropertyValueType.Boolean],
    ['yes', 'boolean', false, PropertyValueType.Boolean],
    ['12.9', 'integer', 12, PropertyValueType.Integer],
    ['-12.9', 'integer', -12, PropertyValueType.Integer],
    ['abc', 'number', 0, PropertyValueType.Real],
    ['2.5', 'number', 2.5, PropertyValueType.Real],
    ['A-1', 'IfcIdentifier', 'A-1', PropertyValueType.Identifier],
    ['12', 'text', '12', PropertyValueType.String],
  ])('%j as %s', (text, type, value, code) => {
    expect(convertValue(text, type)).toEqual({ value, type: code });
  });
});

describe('operations', () => {
  test('one apply is one undo step over every target, reported with its count', () => {
    const { models, edits } = setup();
    const out = runOperation(
      input({ pset: ' Pset_X ', prop: 'Fire', value: '60', valueType: 'integer' }),
      [1, 2, 3],
      models,
      edits,
    );
    expect(out).toEqual({ ok: true, result: { op: 'addProp', count: 3 } });
    expect(resultText(3)).toBe('Edited elements: 3');
    expect(edits.undoDepth.peek()).toBe(1);
    for (const id of [1, 2, 3])
      expect(edits.propertiesFor(id)).toEqual([
        expect.objectContaining({
          name: 'Pset_X',
          properties: [expect.objectContaining({ name: 'Fire', value: 60 })],
        }),
      ]);
    expect(edits.undo()).toBe(true);
    for (const id of [1, 2, 3]) expect(edits.propertiesFor(id) ?? []).toEqual([]);
  });

  test('renaming a set onto an existing one keeps that set and moves every property into it', () => {
    const { models, edits } = setup();
    edits.group(() => {
      edits.setProperty(1, 'Old', 'a', 'x', PropertyValueType.Label);
      edits.setProperty(1, 'Old', 'b', 2, PropertyValueType.Integer);
      edits.setProperty(1, 'New', 'c', 'kept', PropertyValueType.String);
      edits.setProperty(2, 'Old', 'a', 'y', PropertyValueType.Label);
    });
    const out = runOperation(
      input({ op: 'renamePset', pset: 'Old', newPset: 'New' }),
      [1, 2, 3],
      models,
      edits,
    );
    expect(out).toEqual({ ok: true, result: { op: 'renamePset', count: 2 } });
    const sets = (id: number) =>
      Object.fromEntries(
        (edits.propertiesFor(id) ?? []).map((s) => [
          s.name,
          Object.fromEntries(s.properties.map((p) => [p.name, p.value])),
        ]),
      );
    expect(sets(1)).toEqual({ New: { a: 'x', b: 2, c: 'kept' } });
    expect(sets(2)).toEqual({ New: { a: 'y' } });
    expect(edits.propertyType(1, 'New', 'b')).toBe(PropertyValueType.Integer);
  });

  test('renaming a property keeps its type and counts only the elements that have it', () => {
    const { models, edits } = setup();
    edits.setProperty(1, 'P', 'old', 7, PropertyValueType.Integer);
    const out = runOperation(
      input({ op: 'renameProp', pset: 'P', prop: 'old', newProp: 'new' }),
      [1, 2],
      models,
      edits,
    );
    expect(out).toEqual({ ok: true, result: { op: 'renameProp', count: 1 } });
    expect(edits.propertiesFor(1)![0]!.properties).toEqual([
      expect.objectContaining({ name: 'new', value: 7 }),
    ]);
    expect(edits.propertyType(1, 'P', 'new')).toBe(PropertyValueType.Integer);
  });

  test('changing the value type rewrites existing values only', () => {
    const { models, edits } = setup();
    edits.setProperty(1, 'P', 'n', '12.9', PropertyValueType.String);
    const out = runOperation(
      input({ op: 'changeType', pset: 'P', prop: 'n', valueType: 'integer' }),
      [1, 2],
      models,
      edits,
    );
    expect(out).toMatchObject({ ok: true, result: { count: 1 } });
    expect(edits.propertiesFor(1)![0]!.properties[0]!.value).toBe(12);
    expect(edits.propertiesFor(2)).toBeNull();
  });

  test('copying into an attribute writes every non-empty source value', () => {
    const { models, edits } = setup();
    edits.group(() => {
      edits.setProperty(1, 'P', 'cls', 'Wall', PropertyValueType.String);
      edits.setProperty(3, 'P', 'cls', '  ', PropertyValueType.String);
    });
    const copy = { op: 'copyField' as const, copySourceSet: 'P', copySourceProp: 'cls' };
    const named = runOperation(input({ ...copy, copyTarget: 'Name' }), [1, 2, 3], models, edits);
    expect(named).toMatchObject({ ok: true, result: { count: 1 } });
    expect(edits.attributeOverride(1, 'Name')).toBe('Wall');
    expect(edits.attributeOverride(3, 'Name')).toBeNull();
  });

  test('a table maps onto existing properties only, keys without whitespace or case, first row wins', () => {
    const { models, edits } = setup();
    edits.group(() => {
      for (const id of [1, 2, 3])
        edits.setProperty(id, 'P', 'Rating', 0, PropertyValueType.Integer);
    });
    const table = tableOf('t.csv', [
      [' Key ', 'Rating', 'Extra'],
      ['w 01', '90.5', 'made'],
      ['W01', '30', ''],
      ['w02', '', 'x'],
      ['', '5', ''],
    ]);
    const out = runOperation(
      input({
        op: 'mapTable',
        table,
        matchColumn: 'Key',
        matchField: 'Name',
        mappings: [
          { column: 'Rating', set: 'P', property: 'Rating' },
          { column: 'Extra', set: 'P', property: 'Extra' },
        ],
      }),
      [1, 2, 3],
      models,
      edits,
    );
    // "W-01" and "W 02" do not match "w01"/"w02" (the hyphen stays); rename to show the key rule.
    expect(out).toMatchObject({ ok: true, result: { count: 0 } });
    edits.setAttribute(1, 'Name', 'W 0 1');
    edits.setAttribute(2, 'Name', 'w02');
    const again = runOperation(
      input({
        op: 'mapTable',
        table,
        matchColumn: 'Key',
        matchField: 'Name',
        mappings: [
          { column: 'Rating', set: 'P', property: 'Rating' },
          { column: 'Extra', set: 'P', property: 'Extra' },
        ],
      }),
      [1, 2, 3],
      models,
      edits,
    );
    // Element 1 takes the first "w01" row, as an integer; element 2's row has only an Extra,
    // which it lacks: nothing is created.
    expect(again).toMatchObject({ ok: true, result: { count: 1 } });
    expect(edits.propertiesFor(1)![0]!.properties).toEqual([
      expect.objectContaining({ name: 'Rating', value: 90 }),
    ]);
    expect(edits.propertiesFor(2)![0]!.properties.map((p) => p.name)).toEqual(['Rating']);
    expect(matchKey(' A b\tC ')).toBe('abc');
  });

  test('deleting counts only the elements that had the property or set', () => {
    const { models, edits } = setup();
    edits.setProperty(1, 'P', 'a', 1, PropertyValueType.Integer);
    expect(
      runOperation(input({ op: 'deleteProp', pset: 'P', prop: 'a' }), [1, 2], models, edits),
    ).toMatchObject({
      ok: true,
      result: { count: 1 },
    });
    edits.setProperty(2, 'Q', 'b', 1, PropertyValueType.Integer);
    expect(
      runOperation(input({ op: 'deletePset', pset: 'Q' }), [1, 2, 3], models, edits),
    ).toMatchObject({
      ok: true,
      result: { count: 1 },
    });
  });
});

describe('applying from the form', () => {
  test('targets of the type scope, and the result the panel shows', async () => {
    const { models, edits } = setup();
    structureState.value = {
      ...initialStructure(),
      types: ['ifcwall'],
      input: input({
        op: 'addQuantity',
        pset: 'Q',
        prop: 'Len',
        value: '2.5',
        quantityKind: 'length',
      }),
    };
    expect(await scopeTargets(structureState.peek(), models, EMPTY_SELECTION, null)).toEqual([
      1, 2, 3,
    ]);
    await applyStructure({ models: () => models, edits });
    expect(structureState.peek()).toMatchObject({
      busy: false,
      error: null,
      result: { op: 'addQuantity', count: 3 },
    });
    expect(edits.undoDepth.peek()).toBe(1);
  });

  test('an empty scope is refused with its text', async () => {
    const { models, edits } = setup();
    structureState.value = {
      ...initialStructure(),
      types: ['IfcDoor'],
      input: input({ pset: 'P', prop: 'a' }),
    };
    await applyStructure({ models: () => models, edits });
    expect(structureState.peek().error).toBe('noTarget');
  });

  test('the selected scope takes the multi-selection, else the group, else the element', async () => {
    const s = { ...initialStructure(), scope: 'selected' as const };
    const sel = { ...EMPTY_SELECTION, selectedId: 1, groupIds: [2, 3], multi: [] };
    expect(await scopeTargets(s, [], sel, null)).toEqual([2, 3]);
    expect(await scopeTargets(s, [], { ...sel, multi: [4] }, null)).toEqual([4]);
    expect(await scopeTargets(s, [], { ...sel, groupIds: [] }, null)).toEqual([1]);
    expect(await scopeTargets({ ...s, scope: 'filter' }, [], sel, [7, 8])).toEqual([7, 8]);
  });
});

describe.skipIf(!haveRealModels)('on the sample house', () => {
  let house: NativeFixture | null = null;
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    house = await openNativeFixture('IfcOpenHouse_IFC4');
  });
  afterAll(() => house?.close());

  test('copying into the class skips "Wall" and writes "IfcWall"', () => {
    const model = pageModel({ id: 'house', store: house!.data });
    const edits = new PageEditStore({ models: () => [model], notify: () => {} });
    live.push(edits);
    edits.group(() => {
      edits.setProperty(40, 'P', 'cls', 'Wall', PropertyValueType.String);
      edits.setProperty(221, 'P', 'cls', 'IfcWall', PropertyValueType.String);
    });
    const out = runOperation(
      input({ op: 'copyField', copySourceSet: 'P', copySourceProp: 'cls', copyTarget: 'class' }),
      [40, 221, 268],
      [model],
      edits,
    );
    expect(out).toEqual({ ok: true, result: { op: 'copyField', count: 1 } });
    expect(edits.entityTypeOverride(40)).toBeNull();
    expect(edits.entityTypeOverride(221)).toBe('IfcWall');
  });

  test('the type scope follows retyping: a wall made a slab leaves the walls and joins the slabs', async () => {
    const model = pageModel({ id: 'house', store: house!.data });
    const edits = new PageEditStore({ models: () => [model], notify: () => {} });
    live.push(edits);
    const of = (type: string) =>
      scopeTargets({ ...initialStructure(), types: [type] }, [model], EMPTY_SELECTION, null, edits);
    expect(await of('IfcWallStandardCase')).toEqual([40, 221, 268, 281]);
    const slabs = await of('IfcSlab');
    expect(
      runOperation(input({ op: 'retype', newClass: 'IfcSlab' }), [40], [model], edits),
    ).toEqual({
      ok: true,
      result: { op: 'retype', count: 1 },
    });
    expect(await of('IfcWallStandardCase')).toEqual([221, 268, 281]);
    expect(await of('ifcslab')).toEqual([...slabs, 40]);
  });

  test('a property on the four walls, matched by the table on their names', async () => {
    const model = pageModel({ id: 'house', store: house!.data });
    const edits = new PageEditStore({ models: () => [model], notify: () => {} });
    live.push(edits);
    structureState.value = {
      ...initialStructure(),
      types: ['IfcWallStandardCase'],
      input: input({ pset: 'Pset_WallCommon', prop: 'FireRating', value: '' }),
    };
    await applyStructure({ models: () => [model], edits });
    expect(structureState.peek().result).toEqual({ op: 'addProp', count: 4 });
    structureState.value = {
      ...structureState.peek(),
      input: input({
        op: 'mapTable',
        table: tableOf('walls.csv', [
          ['Wall', 'Fire'],
          ['southwall', 'EI90'],
          ['NORTH WALL', 'EI30'],
        ]),
        matchColumn: 'Wall',
        matchField: 'Name',
        mappings: [{ column: 'Fire', set: 'Pset_WallCommon', property: 'FireRating' }],
      }),
    };
    await applyStructure({ models: () => [model], edits });
    expect(structureState.peek().result).toEqual({ op: 'mapTable', count: 2 });
    const fire = (id: number) => edits.propertiesFor(id)![0]!.properties[0]!.value;
    expect([fire(40), fire(221), fire(268)]).toEqual(['EI90', 'EI30', '']);
    expect(edits.undoDepth.peek()).toBe(2);
  });
});
