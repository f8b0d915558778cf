// The edit overlay of one model and the entity editor over it: merged reads, the mutation records
// each edit appends, the log's text, replay, deletion and restore, transactions and class names.

import { describe, expect, test, vi } from 'vitest';
import { PropertyValueType } from '../src/data/model_store';
import {
  MutationView,
  SILENT_COMPOUND_TEXT,
  SYNC_TRANSACTION_TEXT,
  type MutationBase,
} from '../src/data/edit/mutation_view';
import { StoreEditor } from '../src/data/edit/store_editor';
import { fixtureStore } from './model_fixture';

const { Boolean: BOOL, Real, Label } = PropertyValueType;

// Wall #40 has one file set with LoadBearing false; everything else has none.
function wallBase(): MutationBase {
  return {
    properties: (id) =>
      id === 40
        ? [
            {
              name: 'Pset_WallCommon',
              expressId: 90,
              properties: [{ name: 'LoadBearing', value: false, type: BOOL }],
            },
          ]
        : [],
    quantities: (id) =>
      id === 40
        ? [{ name: 'Qto_WallBaseQuantities', quantities: [{ name: 'Length', value: 5, type: 0 }] }]
        : [],
    attribute: (id, name) => (id === 40 && name === 'Name' ? 'South wall' : undefined),
    typeName: (id) => (id === 40 ? 'IfcWallStandardCase' : null),
  };
}

const view = () => new MutationView('m0', wallBase());

describe('property edits', () => {
  test('a property in a set the entity lacks makes a "new_" set; a second write updates it', () => {
    const v = view();
    const first = v.setProperty(40, 'Pset_Custom', 'Rating', 'A', Label);
    expect(first).toMatchObject({
      type: 'CREATE_PROPERTY',
      entityId: 40,
      modelId: 'm0',
      psetName: 'Pset_Custom',
      propName: 'Rating',
      oldValue: null,
      newValue: 'A',
      valueType: Label,
    });
    expect(first.id).toMatch(/^mut_\d+_[0-9a-z]{7}$/);
    const second = v.setProperty(40, 'Pset_Custom', 'Rating', 'B', Label);
    expect(second).toMatchObject({ type: 'UPDATE_PROPERTY', oldValue: 'A', newValue: 'B' });

    const sets = v.getForEntity(40);
    expect(sets.map((s) => s.name)).toEqual(['Pset_WallCommon', 'Pset_Custom']);
    expect(sets[1]!.properties).toEqual([{ name: 'Rating', value: 'B', type: Label }]);
    // The new set's global id names the mutation that made it.
    expect(v.getNewPropertySets(40).map((s) => s.globalId)).toEqual([`new_${first.id}`]);
    const exported = JSON.parse(v.exportMutations()) as { mutations: { id: string }[] };
    expect(exported.mutations.map((m) => m.id)).toEqual([first.id, second.id]);
    expect(v.getMutationCount()).toBe(2);
  });

  test.each([
    // [set, name, value, record type, oldValue, the set's property names after]
    ['Pset_WallCommon', 'LoadBearing', true, 'UPDATE_PROPERTY', false, ['LoadBearing']],
    ['Pset_WallCommon', 'IsExternal', true, 'CREATE_PROPERTY', null, ['LoadBearing', 'IsExternal']],
  ])('%s.%s in a file set gives %s', (set, name, value, type, oldValue, names) => {
    const v = view();
    expect(v.setProperty(40, set, name, value, BOOL)).toMatchObject({ type, oldValue });
    const merged = v.getForEntity(40);
    expect(merged).toHaveLength(1);
    expect(merged[0]!.properties.map((p) => p.name)).toEqual(names);
    expect(v.getPropertyValue(40, set, name)).toBe(value);
  });

  test('deleting what exists nowhere records nothing; a file property is hidden', () => {
    const v = view();
    expect(v.deleteProperty(40, 'Pset_WallCommon', 'Nope')).toBeNull();
    expect(v.deleteProperty(41, 'Pset_WallCommon', 'LoadBearing')).toBeNull();
    expect(v.getMutationCount()).toBe(0);
    expect(v.deleteProperty(40, 'Pset_WallCommon', 'LoadBearing')).toMatchObject({
      type: 'DELETE_PROPERTY',
      oldValue: false,
      newValue: null,
    });
    expect(v.getForEntity(40)[0]!.properties).toEqual([]);
    // An overlay-only property just goes away, and its emptied new set with it.
    v.setProperty(40, 'Pset_Custom', 'Rating', 'A');
    v.deleteProperty(40, 'Pset_Custom', 'Rating');
    expect(v.getForEntity(40).map((s) => s.name)).toEqual(['Pset_WallCommon']);
  });

  test('a deleted file set is left out and its properties read null', () => {
    const v = view();
    expect(v.deletePropertySet(40, 'Pset_WallCommon')?.type).toBe('DELETE_PROPERTY_SET');
    expect(v.getForEntity(40)).toEqual([]);
    expect(v.getPropertyValue(40, 'Pset_WallCommon', 'LoadBearing')).toBeNull();
    expect(v.isPropertySetDeleted(40, 'Pset_WallCommon')).toBe(true);
    expect(v.deletePropertySet(40, 'Pset_WallCommon')).toBeNull();
  });

  test('a quantity edit updates the file value; a unit of null records its removal', () => {
    const v = view();
    const rec = v.setQuantity(40, 'Qto_WallBaseQuantities', 'Length', 6, 0, null);
    expect(rec).toMatchObject({
      type: 'UPDATE_QUANTITY',
      oldValue: 5,
      newValue: 6,
      unitRemoved: true,
    });
    expect(v.getQuantitiesForEntity(40)[0]!.quantities).toEqual([
      { name: 'Length', value: 6, type: 0 },
    ]);
    expect(v.setQuantity(40, 'Qto_Extra', 'Count', 2).type).toBe('CREATE_QUANTITY');
    expect(v.getQuantitiesForEntity(40).map((q) => q.name)).toEqual([
      'Qto_WallBaseQuantities',
      'Qto_Extra',
    ]);
  });
});

describe('the mutation log', () => {
  test('non-finite numbers survive export and import, also inside a set list', () => {
    const v = view();
    v.setProperty(40, 'Pset_Custom', 'Nan', NaN, Real);
    v.setProperty(40, 'Pset_Custom', 'Up', Infinity, Real);
    v.setProperty(40, 'Pset_Custom', 'Down', -Infinity, Real);
    v.createPropertySet(40, 'Pset_List', [{ name: 'X', value: NaN, type: Real }]);
    const text = v.exportMutations();
    expect(text).toContain('"newValue": {\n        "__nonFiniteNumber": "NaN"\n      }');
    expect(text).toContain('"__nonFiniteNumber": "-Infinity"');
    expect(text.startsWith('{\n  "modelId": "m0",\n  "mutations": [')).toBe(true);

    const back = view();
    expect(back.importMutations(text)).toBe(4);
    expect(back.getPropertyValue(40, 'Pset_Custom', 'Nan')).toBeNaN();
    expect(back.getPropertyValue(40, 'Pset_Custom', 'Up')).toBe(Infinity);
    expect(back.getPropertyValue(40, 'Pset_Custom', 'Down')).toBe(-Infinity);
    expect(back.getPropertyValue(40, 'Pset_List', 'X')).toBeNaN();
    // A value that is a plain object keeps its shape.
    const obj = view();
    obj.setProperty(40, 'Pset_Custom', 'Obj', { __nonFiniteNumber: 'Other' });
    const again = view();
    again.importMutations(obj.exportMutations());
    expect(again.getPropertyValue(40, 'Pset_Custom', 'Obj')).toEqual({
      __nonFiniteNumber: 'Other',
    });
  });

  test('replay skips records of created entities it cannot make and warns of unknown kinds', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const v = view();
    const n = v.applyMutations([
      { id: 'a', type: 'CREATE_ENTITY', timestamp: 0, modelId: 'm0', entityId: 500 },
      {
        id: 'b',
        type: 'UPDATE_ATTRIBUTE',
        timestamp: 0,
        modelId: 'm0',
        entityId: 500,
        attributeName: 'Name',
        newValue: 'x',
      },
      { id: 'c', type: 'MOVE_ENTITY' as never, timestamp: 0, modelId: 'm0', entityId: 40 },
      { id: 'd', type: 'SESSION_EDIT', timestamp: 0, modelId: 'm0', entityId: 40 },
      { id: 'e', type: 'DELETE_ENTITY', timestamp: 0, modelId: 'm0', entityId: 40 },
    ]);
    expect(n).toBe(1);
    expect(v.isDeleted(40)).toBe(true);
    expect(v.getAttributeMutation(500, 'Name')).toBeNull();
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      expect.stringMatching(/^applyMutations: CREATE_ENTITY for #500 requires a NewEntity payload/),
      "applyMutations: unhandled mutation type 'MOVE_ENTITY' for #40 — skipped",
    ]);
    warn.mockRestore();
  });

  test('the change list leaves out an edit back to the file value', () => {
    const v = view();
    v.setProperty(40, 'Pset_WallCommon', 'LoadBearing', true, BOOL);
    v.setAttribute(40, 'Name', 'North wall');
    expect(
      v.getEffectiveChanges().map((c) => [c.kind, c.name, c.previousValue, c.newValue]),
    ).toEqual([
      ['attribute', 'Name', 'South wall', 'North wall'],
      ['property', 'LoadBearing', 'false', 'true'],
    ]);
    v.setProperty(40, 'Pset_WallCommon', 'LoadBearing', false, BOOL);
    v.setAttribute(40, 'Name', 'South wall');
    expect(v.getEffectiveChanges()).toEqual([]);
    expect(v.getModifiedEntityCount()).toBe(0);
  });
});

describe('created and deleted entities', () => {
  test('deleting a created entity and restoring it brings back its edits and history', () => {
    const v = view();
    v.setExpressIdWatermark(100);
    const wall = v.createEntity('IfcWall', ['0abcdefghijklmnopqrstu', null, 'New']);
    expect(wall.expressId).toBe(101);
    v.setProperty(101, 'Pset_Custom', 'Rating', 'A');
    v.setAttribute(101, 'Name', 'Added wall');
    expect(v.getMutationCount()).toBe(3);

    expect(v.deleteEntity(101)?.type).toBe('DELETE_ENTITY');
    expect([v.hasNewEntity(101), v.isDeleted(101)]).toEqual([false, true]);
    expect(v.getMutationsForEntity(101).map((r) => r.type)).toEqual(['DELETE_ENTITY']);
    expect(v.getForEntity(101)).toEqual([]);
    // Created then deleted counts as no change at all.
    expect(v.getEffectiveChanges()).toEqual([]);

    v.restoreNewEntity(wall);
    expect(v.isDeleted(101)).toBe(false);
    expect(v.getPropertyValue(101, 'Pset_Custom', 'Rating')).toBe('A');
    expect(v.getAttributeMutation(101, 'Name')?.value).toBe('Added wall');
    expect(v.getMutationsForEntity(101).map((r) => r.type)).toEqual([
      'CREATE_ENTITY',
      'CREATE_PROPERTY',
      'UPDATE_ATTRIBUTE',
    ]);
    expect(v.peekNextExpressId()).toBe(102);
  });

  test('a file entity is deleted once', () => {
    const v = view();
    expect(v.deleteEntity(40)).not.toBeNull();
    expect(v.deleteEntity(40)).toBeNull();
    expect(v.getEffectiveChanges().map((c) => c.kind)).toEqual(['entity-deleted']);
  });
});

describe('transactions', () => {
  test('a transaction returning a promise is refused and changes nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const v = view();
    v.setProperty(40, 'Pset_Custom', 'Before', 1, Real);
    const revision = v.getMutationRevision();
    expect(() =>
      v.runAtomic(async (draft) => {
        draft.setProperty(40, 'Pset_Custom', 'Inside', 2, Real);
        throw new Error('late failure');
      }),
    ).toThrow(new Error(SYNC_TRANSACTION_TEXT));
    expect(SYNC_TRANSACTION_TEXT).toBe(
      'Overlay transactions must be synchronous; prepare asynchronous work before editing',
    );
    expect([v.getMutationCount(), v.getMutationRevision()]).toEqual([1, revision]);
    expect(v.getPropertyValue(40, 'Pset_Custom', 'Inside')).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledWith(
      'Discarded asynchronous overlay transaction failed',
      new Error('late failure'),
    );
    warn.mockRestore();
  });

  test('a throwing transaction rolls back; one with records returns them', () => {
    const v = view();
    expect(() =>
      v.runAtomic((draft) => {
        draft.setProperty(40, 'Pset_Custom', 'A', 1, Real);
        draft.deleteEntity(40);
        throw new Error('no');
      }),
    ).toThrow('no');
    expect([v.getMutationCount(), v.isDeleted(40)]).toEqual([0, false]);
    const done = v.runAtomic((draft) => {
      draft.setProperty(40, 'Pset_Custom', 'A', 1, Real);
      return 'ok';
    });
    expect(done.result).toBe('ok');
    expect(done.records.map((r) => r.type)).toEqual(['CREATE_PROPERTY']);
  });

  test('a compound edit that records nothing is refused', () => {
    const v = view();
    expect(() => v.runAtomic((draft) => draft.restorePositionalSlot(40, 2, true, "'x'"))).toThrow(
      SILENT_COMPOUND_TEXT,
    );
    expect(v.getPositionalMutationsForEntity(40).size).toBe(0);
  });
});

describe('the entity editor', () => {
  const store = () =>
    fixtureStore({
      entities: [
        { id: 40, type: 'IfcWall' },
        { id: 101, type: 'IfcDoor' },
      ],
    });
  const editor = () => {
    const v = new MutationView('m0');
    return new StoreEditor(store(), v, { maxExpressId: 100 });
  };

  test.each([
    [
      'Wall',
      'StoreEditor.addEntity: type "Wall" is not a recognizable IFC entity name (expected e.g. "IfcWall")',
    ],
    [42, 'StoreEditor.addEntity: type must be a string, got number'],
    [null, 'StoreEditor.addEntity: type must be a string, got null'],
    ['  ', 'StoreEditor.addEntity: type cannot be empty'],
    [
      'Ifc2Wall',
      'StoreEditor.addEntity: type "Ifc2Wall" is not a recognizable IFC entity name (expected e.g. "IfcWall")',
    ],
    [
      'IfcWallish',
      'StoreEditor.addEntity: type "IfcWallish" is not in the IFC schema registry (typo? vendor extension?)',
    ],
  ])('addEntity(%j) fails', (type, message) => {
    const e = editor();
    expect(() => e.addEntity(type)).toThrow(new Error(message));
    expect(e.getMutationView().getMutationCount()).toBe(0);
  });

  test('new ids pass every id the file uses; the schema spelling is kept', () => {
    const e = editor();
    // 101 is taken in the file although the stored maximum says 100.
    const ref = e.addEntity('ifcwall', ['2abcdefghijklmnopqrstu']);
    expect(ref).toEqual({
      expressId: 102,
      type: 'IFCWALL',
      byteOffset: -1,
      byteLength: 0,
      lineNumber: -1,
    });
    expect(e.getNewEntity(102)?.type).toBe('IfcWall');
    expect(e.addEntity('IfcSlab').expressId).toBe(103);
  });

  test('class changes are checked and stored in the schema spelling', () => {
    const e = editor();
    expect(() => e.setEntityType(40, 'Column')).toThrow(
      'StoreEditor.setEntityType: newType "Column" is not a recognizable IFC entity name (expected e.g. "IfcColumn")',
    );
    expect(e.setEntityType(999, 'IfcColumn')).toBe(false);
    expect(e.setEntityType(40, 'IFCCOLUMN', { predefinedType: 'COLUMN' })).toBe(true);
    expect(e.getMutationView().getEntityTypeMutation(40)).toEqual({
      newType: 'IfcColumn',
      oldType: 'IfcWall',
      predefinedType: 'COLUMN',
    });
    expect(() => e.setPositionalAttribute(40, -1, '$')).toThrow(
      'setPositionalAttribute: index must be a non-negative integer, got -1',
    );
    expect(e.setPositionalAttribute(40, 2, "'Renamed'")).toBe(true);
    expect([e.removeEntity(40), e.removeEntity(40), e.hasEntity(40)]).toEqual([true, false, false]);
  });

  test('property and quantity sets take their input types', () => {
    const e = editor();
    e.addPropertySet(40, 'Pset_Custom', [
      { name: 'T', value: 'x', type: 'TEXT' },
      { name: 'R', value: 1.5, type: 'REAL' },
    ]);
    e.addQuantitySet(40, 'Qto_Custom', [{ name: 'L', value: 3, quantityType: 'LENGTH' }]);
    const v = e.getMutationView();
    expect(v.getForEntity(40)[0]!.properties.map((p) => p.type)).toEqual([
      PropertyValueType.Text,
      PropertyValueType.Real,
    ]);
    expect(v.getQuantitiesForEntity(40)[0]!.quantities).toEqual([{ name: 'L', value: 3, type: 0 }]);
  });
});

describe('entity operations', () => {
  const editor = () =>
    new StoreEditor(
      fixtureStore({ entities: [{ id: 40, type: 'IfcWall' }] }),
      new MutationView('m0'),
      {
        maxExpressId: 100,
      },
    );

  test.each([
    [{ kind: 'remove', expressId: 0 }, 'Entity operations require a positive integral expressId.'],
    [
      { kind: 'remove', expressId: 1.5 },
      'Entity operations require a positive integral expressId.',
    ],
    [
      { kind: 'create', expressId: 105, type: 'IfcWall', attributes: [] },
      'Entity operation allocation changed or attributes are invalid.',
    ],
    [
      { kind: 'create', expressId: 101, type: 'IfcWall', attributes: 'x' },
      'Entity operation allocation changed or attributes are invalid.',
    ],
    [
      { kind: 'setPositionalAttribute', expressId: 77, index: 0, value: '$' },
      'Invalid positional entity operation target.',
    ],
    [
      { kind: 'setPositionalAttribute', expressId: 40, index: -2, value: '$' },
      'Invalid positional entity operation target.',
    ],
    [{ kind: 'remove', expressId: 77 }, 'Cannot remove missing IFC entity #77.'],
    [{ kind: 'move', expressId: 40 }, 'Unsupported entity operation.'],
  ])('%j fails', (op, message) => {
    expect(() => editor().executeEntityOperation(op as never)).toThrow(new Error(message));
  });

  test('a prepared list runs as one transaction, each result saying how to take it back', async () => {
    const e = editor();
    const done = await e.prepareEntityOperations([
      { kind: 'create', expressId: 101, type: 'IfcSlab', attributes: ['4abcdefghijklmnopqrstu'] },
      { kind: 'setPositionalAttribute', expressId: 40, index: 2, value: "'Renamed'" },
      { kind: 'setPositionalAttribute', expressId: 40, index: 2, value: "'Again'" },
      { kind: 'remove', expressId: 101 },
    ]);
    expect(done.result.map((r) => r.kind)).toEqual([
      'create',
      'setPositionalAttribute',
      'setPositionalAttribute',
      'remove',
    ]);
    expect(done.result[2]).toMatchObject({ previous: { present: true, value: "'Renamed'" } });
    expect(done.result[3]).toMatchObject({ entity: { expressId: 101, type: 'IfcSlab' } });
    expect(done.records.map((r) => r.type)).toEqual([
      'UPDATE_POSITIONAL_ATTRIBUTE',
      'UPDATE_POSITIONAL_ATTRIBUTE',
      'DELETE_ENTITY',
    ]);
  });

  test('preparation refuses an empty list, odd values, a cancel and a change meanwhile', async () => {
    const e = editor();
    await expect(e.prepareEntityOperations([])).rejects.toThrow(
      'Entity preparation requires a nonempty operation list.',
    );
    const odd = { kind: 'create', expressId: 101, type: 'IfcWall', attributes: [new Date(0)] };
    await expect(e.prepareEntityOperations([odd as never])).rejects.toThrow(
      'Cooperative entity preparation supports plain values, arrays, maps and sets only.',
    );
    const fn = { kind: 'create', expressId: 101, type: 'IfcWall', attributes: [() => 1] };
    await expect(e.prepareEntityOperations([fn as never])).rejects.toThrow(
      'Unsupported value in cooperative entity preparation.',
    );
    const aborted = new AbortController();
    aborted.abort();
    await expect(
      e.prepareEntityOperations([{ kind: 'remove', expressId: 40 }], aborted.signal),
    ).rejects.toThrow('Entity preparation was cancelled.');
    // Enough values that the preparation gives the page a turn, in which another edit lands.
    const big = Array.from({ length: 10_000 }, (_, i) => i);
    const pending = e.prepareEntityOperations([
      { kind: 'create', expressId: 101, type: 'IfcWall', attributes: big },
    ]);
    e.getMutationView().setProperty(40, 'Pset_X', 'Y', 1);
    await expect(pending).rejects.toThrow('The IFC overlay changed during entity preparation.');
    expect(e.getMutationView().getNewEntityCount()).toBe(0);
  });
});
