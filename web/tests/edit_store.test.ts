// The page's edit store: writes by global id into the models' overlays, its own history in the
// browser build, and in the native layout one publication of the whole edit state per turn, with
// undo and redo through the desktop's shared history.

import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  LARGE_OVERLAY_CHARS,
  PageEditStore,
  pageEditStore,
  resetPageEditStore,
} from '../src/data/edit/edit_store';
import { editStore } from '../src/data/edit_store';
import { PropertyValueType, type ModelStore } from '../src/data/model_store';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { EditStateReplica, editState, resetEditState } from '../src/platform/edit_state';
import { SharedStateReplica } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';

const { Boolean: BOOL, Label } = PropertyValueType;

let bridge: FakeBridge | null = null;
let shared: SharedStateReplica | null = null;
const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  shared?.reset();
  shared = null;
  bridge?.uninstall();
  bridge = null;
  pageModels.value = [];
  resetEditState();
  vi.restoreAllMocks();
});

// Model "m1" at offset 1000: wall #40 (LoadBearing false), its opening #41; a second model "m2"
// at offset 5000.
function houseModel(id = 'm1', offset = 1000): PageModel {
  const store: ModelStore = fixtureStore({
    entities: [
      { id: 40, type: 'IfcWall', name: 'South wall', geometry: true },
      { id: 41, type: 'IfcOpeningElement' },
    ],
    properties: {
      40: [
        {
          name: 'Pset_WallCommon',
          properties: [{ name: 'LoadBearing', value: false, type: BOOL }],
        },
      ],
    },
    quantities: {
      40: [{ name: 'Qto', quantities: [{ name: 'Length', value: 5000, type: 0 }] }],
    },
    lengthUnitScale: 0.001,
  });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  return pageModel({ id, offset, maxExpressId: 100, store: data });
}

function localStore(models: PageModel[] = [houseModel()]): {
  store: PageEditStore;
  notices: string[];
} {
  const notices: string[] = [];
  const store = new PageEditStore({ models: () => models, notify: (t) => notices.push(t) });
  cleanups.push(() => store.dispose());
  return { store, notices };
}

const loadBearing = (store: PageEditStore) =>
  store
    .propertiesFor(1040)
    ?.find((s) => s.name === 'Pset_WallCommon')
    ?.properties.find((p) => p.name === 'LoadBearing')?.value;

describe('in the browser build', () => {
  test('edits read back by global id; a model nobody edited answers null', () => {
    const { store } = localStore();
    expect(store.editingAvailable).toBe(true);
    expect(store.propertiesFor(1040)).toBeNull();
    const v0 = store.version.peek();
    expect(store.setProperty(1040, 'Pset_WallCommon', 'LoadBearing', true, BOOL)).toBe(true);
    expect(store.setAttribute(1040, 'Name', 'North wall')).toBe(true);
    expect(store.version.peek()).toBe(v0 + 2);
    expect(loadBearing(store)).toBe(true);
    expect(store.attributeOverride(1040, 'Name')).toBe('North wall');
    expect(store.nameOf(1040)).toBe('North wall');
    expect(store.hasChanges('m1')).toBe(true);
    expect(store.modifiedGlobalIds()).toEqual([1040]);
    // Quantities are read in SI units: 6000 mm is 6 m.
    store.setQuantity(1040, 'Qto', 'Length', 6000, 0);
    expect(store.quantitiesFor(1040)?.[0]?.quantities[0]?.value).toBeCloseTo(6);
    // An id outside every model is refused without an undo point.
    expect(store.setProperty(99_999_999, 'P', 'x', 1, Label)).toBe(false);
    expect(store.undoDepth.peek()).toBe(3);
  });

  test('undo and redo step edits and deletions; a deletion of several ids is one step', () => {
    const { store } = localStore();
    store.setProperty(1040, 'Pset_WallCommon', 'LoadBearing', true, BOOL);
    expect(store.deleteEntity([1040, 1041])).toBe(true);
    expect([...store.deletedIds.peek()].sort()).toEqual([1040, 1041]);
    expect(store.undoDepth.peek()).toBe(2);

    expect(store.undo()).toBe(true);
    expect([store.isDeleted(1040), store.isDeleted(1041)]).toEqual([false, false]);
    expect(loadBearing(store)).toBe(true);
    expect(store.undo()).toBe(true);
    expect(loadBearing(store)).toBeUndefined();
    expect(store.undo()).toBe(false);

    expect(store.redo()).toBe(true);
    expect(loadBearing(store)).toBe(true);
    expect(store.redo()).toBe(true);
    expect(store.isDeleted(1041)).toBe(true);
    expect([store.undoDepth.peek(), store.redoDepth.peek()]).toEqual([2, 0]);
    // A new edit after an undo drops what could be redone.
    store.undo();
    store.setAttribute(1040, 'Name', 'x');
    expect(store.redoDepth.peek()).toBe(0);
  });

  test('a deleted element is restored with its other edits, as one more undo step', () => {
    const { store } = localStore();
    store.setAttribute(1040, 'Name', 'kept');
    store.deleteEntity(1040);
    expect(store.restoreEntity(1040)).toBe(true);
    expect([store.isDeleted(1040), store.attributeOverride(1040, 'Name')]).toEqual([false, 'kept']);
    expect(store.restoreEntity(1040)).toBe(false);
    expect(store.undoDepth.peek()).toBe(3);
    store.undo();
    expect(store.isDeleted(1040)).toBe(true);
  });

  test('the eleventh undo point drops the oldest', () => {
    const { store } = localStore();
    for (let i = 1; i <= 11; i++) store.setProperty(1040, 'Pset_Custom', 'Step', `v${i}`, Label);
    expect(store.undoDepth.peek()).toBe(10);
    for (let i = 0; i < 10; i++) expect(store.undo()).toBe(true);
    // The point before the first write is gone: the oldest state left is after it.
    expect(
      store.propertiesFor(1040)?.find((s) => s.name === 'Pset_Custom')?.properties[0]?.value,
    ).toBe('v1');
    expect(store.undo()).toBe(false);
  });

  test('with overlays over 20 MiB only three undo points are kept', () => {
    const { store } = localStore();
    const big = 'x'.repeat(LARGE_OVERLAY_CHARS + 1);
    expect(LARGE_OVERLAY_CHARS).toBe(20 * 1024 * 1024);
    store.setProperty(1040, 'Pset_Custom', 'Big', big, Label);
    for (let i = 0; i < 5; i++) store.setProperty(1040, 'Pset_Custom', 'Small', i, Label);
    expect(store.undoDepth.peek()).toBe(3);
  });

  test("a model that leaves the page takes its edits and the page's history", () => {
    const models = [houseModel(), houseModel('m2', 5000)];
    const { store } = localStore(models);
    store.setAttribute(1040, 'Name', 'a');
    store.setAttribute(5040, 'Name', 'b');
    models.splice(0, 1);
    pageModels.value = [...pageModels.peek()];
    expect(store.exportAll()).toEqual({ m2: expect.any(String) });
    expect(store.undoDepth.peek()).toBe(0);
    expect(store.attributeOverride(5040, 'Name')).toBe('b');
  });

  test('group is one undo step; a failing group changes nothing', () => {
    const { store } = localStore();
    store.group(() => {
      store.setAttribute(1040, 'Name', 'a');
      store.setAttribute(1040, 'Tag', 'b');
    });
    expect(store.undoDepth.peek()).toBe(1);
    expect(() =>
      store.group(() => {
        store.setAttribute(1040, 'Name', 'c');
        throw new Error('stop');
      }),
    ).toThrow('stop');
    expect(store.attributeOverride(1040, 'Name')).toBe('a');
    store.undo();
    expect([store.attributeOverride(1040, 'Name'), store.attributeOverride(1040, 'Tag')]).toEqual([
      null,
      null,
    ]);
  });

  test('cancelling an edit session restores its start and leaves nothing to undo', () => {
    const { store } = localStore();
    store.setAttribute(1040, 'Name', 'before');
    store.beginEdit();
    expect(store.editMode.peek()).toBe(true);
    store.setAttribute(1040, 'Name', 'during');
    store.deleteEntity(1041);
    store.cancelEdit();
    expect(store.editMode.peek()).toBe(false);
    expect([store.attributeOverride(1040, 'Name'), store.isDeleted(1041)]).toEqual([
      'before',
      false,
    ]);
    expect([store.undoDepth.peek(), store.redoDepth.peek()]).toEqual([0, 0]);
  });

  test('a refused write shows its reason and records no undo point', () => {
    const { store, notices } = localStore();
    expect(store.setEntityType(1040, 'Wall')).toBe(false);
    expect(notices).toEqual([
      'StoreEditor.setEntityType: newType "Wall" is not a recognizable IFC entity name (expected e.g. "IfcColumn")',
    ]);
    expect(store.undoDepth.peek()).toBe(0);
    expect(store.setEntityType(1040, 'IfcColumn')).toBe(true);
    expect(store.entityTypeOverride(1040)).toBe('IfcColumn');
  });

  test('the snapshot carries overlays, created entities and side tables, and restores them', () => {
    const { store } = localStore([houseModel(), houseModel('m2', 5000)]);
    store.setProperty(5040, 'Pset_Custom', 'R', NaN, PropertyValueType.Real);
    const created = store.editorOf('m2')!.addEntity('IfcWall', ['3abcdefghijklmnopqrstu']);
    store.applyDemeshGeometry([1040], 3, { created: [7] });
    store.setGeorefEdit('m1', { eastings: 10 });
    store.addDocumentLink(1040, { location: ' plans/a.pdf ', name: '' });
    store.deleteEntity(1041);
    const snap = store.takeUndoSnapshot();
    expect(Object.keys(snap.overlays).sort()).toEqual(['m1', 'm2']);
    expect(snap.newEntities).toEqual({
      m2: [
        { expressId: created.expressId, type: 'IfcWall', attributes: ['3abcdefghijklmnopqrstu'] },
      ],
    });
    expect(snap.deleted).toEqual([1041]);
    expect(snap.demeshed).toEqual([[1040, 3]]);
    expect(snap.demeshInfo).toEqual([[1040, { level: 3, created: [7], voids: [] }]]);
    expect(snap.georefEdits).toEqual([['m1', { eastings: 10 }]]);
    expect(snap.docLinks[0]![1]).toEqual([expect.objectContaining({ location: 'plans/a.pdf' })]);
    expect(snap.docLinks[0]![1][0]).not.toHaveProperty('name');

    const other = localStore([houseModel(), houseModel('m2', 5000)]).store;
    other.restoreSnapshot(JSON.parse(JSON.stringify(snap)));
    expect(other.takeUndoSnapshot()).toEqual({ ...snap, overlays: expect.any(Object) });
    expect(
      other.propertiesFor(5040)?.find((x) => x.name === 'Pset_Custom')?.properties[0]?.value,
    ).toBeNaN();
    expect(other.isDeleted(1041)).toBe(true);
    expect(other.editorOf('m2')!.getNewEntity(created.expressId)?.type).toBe('IfcWall');
  });
});

describe('in the native layout', () => {
  // The desktop's edit log in miniature: applies push the stored snapshot, undo pops it.
  function nativeStore(
    refuse: string | null = null,
    sessionOwner: (action: string) => string | null = (a) =>
      a === 'begin' ? 'native-renderer-right' : null,
  ): {
    store: PageEditStore;
    applies: () => unknown[];
  } {
    let rev = 1;
    let snapshot: unknown = { overlays: {} };
    const undo: unknown[] = [];
    let owner: string | null = null;
    const doc = () => ({
      revision: rev,
      deleted: [],
      undoDepth: undo.length,
      redoDepth: 0,
      request: null,
      owner,
      snapshot,
    });
    bridge = installBridge((cmd, args) => {
      if (cmd === 'shared_state_snapshot') return {};
      if (cmd === 'native_edit_snapshot') return doc();
      if (cmd === 'native_edit_apply') {
        if (refuse !== null) throw refuse;
        undo.push(snapshot);
        snapshot = (args as { snapshot: unknown }).snapshot;
        rev++;
        return doc();
      }
      if (cmd === 'native_edit_session') {
        const action = (args as { action: string }).action;
        const next = sessionOwner(action);
        if (next !== null && owner !== null && next !== owner)
          throw 'Finish or cancel the edit session in its panel first';
        owner = next;
        rev++;
        return doc();
      }
      if (cmd === 'native_edit_undo' && undo.length > 0) {
        snapshot = undo.pop();
        rev++;
      }
      return null;
    }, 'native-renderer-right');
    shared = new SharedStateReplica();
    const replica = new EditStateReplica(true, shared);
    cleanups.push(() => replica.dispose());
    const models = [houseModel()];
    const store = new PageEditStore({ models: () => models, native: replica, notify: () => {} });
    cleanups.push(() => store.dispose());
    const applies = () =>
      bridge!.calls.filter((c) => c.cmd === 'native_edit_apply').map((c) => c.args);
    return { store, applies };
  }

  test('three writes in one turn send one native_edit_apply with the whole state', async () => {
    const { store, applies } = nativeStore();
    store.setProperty(1040, 'Pset_WallCommon', 'LoadBearing', true, BOOL);
    store.setAttribute(1040, 'Name', 'North wall');
    store.deleteEntity(1041);
    expect(applies()).toEqual([]);
    await settle();
    await settle();
    expect(applies()).toHaveLength(1);
    const sent = applies()[0] as { revision: number; snapshot: Record<string, unknown> };
    expect(sent.revision).toBe(1);
    const overlay = JSON.parse((sent.snapshot.overlays as Record<string, string>).m1!) as {
      mutations: { type: string }[];
    };
    expect(overlay.mutations.map((m) => m.type)).toEqual([
      'UPDATE_PROPERTY',
      'UPDATE_ATTRIBUTE',
      'DELETE_ENTITY',
    ]);
    expect(sent.snapshot.deleted).toEqual([1041]);
    for (const key of [
      'reparented',
      'created',
      'matAssigned',
      'matRel',
      'georefEdits',
      'docLinks',
      'approvals',
    ])
      expect(sent.snapshot[key]).toEqual([]);
    // The echo of its own document changes nothing; the page keeps no history of its own.
    expect(loadBearing(store)).toBe(true);
    expect(store.undoDepth.peek()).toBe(1);
  });

  test("a refused publication shows the desktop's text and the page takes its document", async () => {
    const { store } = nativeStore('The model changed in another panel. Retry the edit');
    store.setAttribute(1040, 'Name', 'North wall');
    expect(store.attributeOverride(1040, 'Name')).toBe('North wall');
    for (let i = 0; i < 4; i++) await settle();
    expect(bridge!.calls.filter((c) => c.cmd === 'notice_post').map((c) => c.args)).toEqual([
      { text: 'The model changed in another panel. Retry the edit' },
    ]);
    expect(store.attributeOverride(1040, 'Name')).toBeNull();
  });

  test("edit mode follows the desktop's session: this view's own, or refused", async () => {
    const { store } = nativeStore();
    store.beginEdit();
    expect(store.editMode.peek()).toBe(true);
    for (let i = 0; i < 3; i++) await settle();
    const sent = bridge!.calls.filter((c) => c.cmd === 'native_edit_session').map((c) => c.args);
    expect(sent).toEqual([{ action: 'begin', revision: 1 }]);
    expect(store.editMode.peek()).toBe(true);
    store.commitEdit();
    for (let i = 0; i < 3; i++) await settle();
    expect(store.editMode.peek()).toBe(false);

    // The desktop's session is another view's: edit mode goes off here.
    bridge!.uninstall();
    const other = nativeStore(null, (a) => (a === 'begin' ? 'native-renderer-left' : null));
    other.store.beginEdit();
    for (let i = 0; i < 3; i++) await settle();
    expect(other.store.editMode.peek()).toBe(false);
  });

  test('undo goes to the desktop, and its document becomes the page state', async () => {
    const { store } = nativeStore();
    store.setAttribute(1040, 'Name', 'North wall');
    await settle();
    await settle();
    expect(store.undoDepth.peek()).toBe(1);
    expect(store.undo()).toBe(true);
    await settle();
    await settle();
    expect(bridge!.names().filter((n) => n.startsWith('native_edit_'))).toEqual([
      'native_edit_snapshot',
      'native_edit_apply',
      'native_edit_undo',
      'native_edit_snapshot',
    ]);
    expect(store.attributeOverride(1040, 'Name')).toBeNull();
    expect(store.undoDepth.peek()).toBe(0);
    expect(store.undo()).toBe(false);
  });
});

test('editStore answers with the page store: native in a panel page, its own elsewhere', () => {
  expect(editStore.editingAvailable).toBe(true);
  const copy = { ...editStore, isDeleted: (_id: number) => true };
  expect(copy.isDeleted(1)).toBe(true);
  expect(typeof copy.propertiesFor).toBe('function');
  // A browser page has no desktop document: its deletions are its own.
  editState().document.value = { ...editState().document.value, deleted: [11] };
  expect(editStore.isDeleted(11)).toBe(false);
  resetPageEditStore();
  const panel = pageEditStore('?panel=right');
  expect(panel.replica).toBe(editState('?panel=right'));
  panel.replica!.document.value = { ...panel.replica!.document.value, deleted: [11] };
  expect(panel.isDeleted(11)).toBe(true);
  resetPageEditStore();
});
