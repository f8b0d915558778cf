// Checking models with unsaved edits: the page's edit store marks a model edited, the run writes
// it through the STEP exporter with its overlay and deletions, parses it again and checks that;
// a later edit makes the report stale.

import { computed } from '@preact/signals';
import { afterEach, describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { IdsRunner, writeEditedModel, type RunOutcome } from '../src/data/ids/run';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { sceneModelOf } from '../src/panels/ids/scene';
import { IdsStore } from '../src/panels/ids/store';
import { entity, idsXml, spec, stepFile, WALLS } from './ids_fixture';
import { pageModel } from './page_model';

const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';
const IDS = idsXml(
  spec(entity('IFCWALL'), named, 'name="Walls are named" ifcVersion="IFC4"') +
    spec(entity('IFCDOOR'), named, 'name="Doors are named" ifcVersion="IFC4"'),
);
const OFFSET = 1000;
const DOOR = OFFSET + 13;
const WALL_A = OFFSET + 10;

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  pageModels.value = [];
});

async function page(): Promise<{ model: PageModel; edits: PageEditStore }> {
  const bytes = new TextEncoder().encode(stepFile(WALLS));
  const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  const model = pageModel({
    id: 'm1',
    name: 'House',
    offset: OFFSET,
    maxExpressId: 100,
    store: data,
    fileSizeBytes: bytes.length,
  });
  const edits = new PageEditStore({ models: () => [model], notify: () => undefined });
  cleanups.push(() => edits.dispose());
  return { model, edits };
}

function ifcStore(model: PageModel, edits: PageEditStore) {
  return new IdsStore({
    models: () => [sceneModelOf(model, edits)!],
    sceneKey: () => 'one',
    editVersion: computed(() => edits.version.value),
    publishVerdicts: () => undefined,
    publishColors: () => undefined,
    publishIsolation: () => undefined,
    save: async () => null,
  });
}

const statuses = (store: IdsStore) =>
  Object.fromEntries(store.report.value!.specs.map((s) => [s.name, s.status]));

describe('models with unsaved edits', () => {
  // [what, the edit, expected statuses]
  test.each<[string, (e: PageEditStore) => void, Record<string, string>]>([
    [
      'naming the unnamed door makes it pass',
      (e) => e.setAttribute(DOOR, 'Name', 'Front door'),
      { 'Doors are named': 'pass', 'Walls are named': 'pass' },
    ],
    [
      // No door is left to fail, and an optional specification is satisfied without one.
      'deleting the unnamed door makes its specification pass',
      (e) => e.deleteEntity(DOOR),
      { 'Doors are named': 'pass', 'Walls are named': 'pass' },
    ],
    [
      'clearing a wall name makes the walls fail',
      (e) => e.setAttribute(WALL_A, 'Name', ''),
      { 'Doors are named': 'fail', 'Walls are named': 'fail' },
    ],
  ])('%s', async (_what, edit, expected) => {
    const { model, edits } = await page();
    const store = ifcStore(model, edits);
    await store.loadFile('rules.ids', IDS);
    edit(edits);
    await store.validate();
    expect(store.runError.value).toBeNull();
    expect(statuses(store)).toEqual(expected);
    expect(store.withEdits.value).toBe(true);
  });

  test('an unedited model is checked from its own store, without edits', async () => {
    const { model, edits } = await page();
    const scene = sceneModelOf(model, edits)!;
    expect([scene.edited, scene.edits]).toEqual([false, undefined]);
    const store = ifcStore(model, edits);
    await store.loadFile('rules.ids', IDS);
    await store.validate();
    expect(statuses(store)['Doors are named']).toBe('fail');
    expect(store.withEdits.value).toBe(false);
  });

  test('an edit after the run makes the report stale, and a new run freshens it', async () => {
    const { model, edits } = await page();
    const store = ifcStore(model, edits);
    await store.loadFile('rules.ids', IDS);
    await store.validate();
    expect(store.reportStale.value).toBe(false);
    edits.setAttribute(DOOR, 'Name', 'Front door');
    expect(store.reportStale.value).toBe(true);
    await store.validate();
    expect([store.reportStale.value, statuses(store)['Doors are named']]).toEqual([false, 'pass']);
  });

  test('the written model carries the edit and keeps the records no edit touched', async () => {
    const { model, edits } = await page();
    edits.setAttribute(DOOR, 'Name', 'Front door');
    const text = new TextDecoder().decode(await writeEditedModel(sceneModelOf(model, edits)!));
    expect(text).toMatch(/#13=IFCDOOR\('door-a',\$,'Front door',/);
    expect(text).toContain("#20=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(3.0000001),$);");
  });

  test('an edited model whose source the page cannot read is refused before the run', async () => {
    const { model, edits } = await page();
    edits.setAttribute(DOOR, 'Name', 'Front door');
    const scene = sceneModelOf(model, edits)!;
    const partial = {
      ...scene,
      store: { ...scene.store, source: { ...scene.store.source, isResident: false } },
    } as typeof scene;
    const published: RunOutcome[] = [];
    await new IdsRunner().run(
      { doc: (await loaded()).document.value, models: [partial], sceneKey: () => 'k' },
      (o) => published.push(o),
    );
    expect(published).toEqual([
      { kind: 'failed', message: 'House: unsaved edits cannot be written for checking here' },
    ]);
  });
});

async function loaded(): Promise<IdsStore> {
  const { model, edits } = await page();
  const store = ifcStore(model, edits);
  await store.loadFile('rules.ids', IDS);
  return store;
}
