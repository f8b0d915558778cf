// The properties panel over the page's own edit store in the browser build: its edit fields
// write to the store and undo takes the value back; its delete action asks "Delete from the
// model?" with the count, and the deletion is undone too. Model strings show as text.

import { afterEach, beforeEach, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { editStore } from '../src/data/edit_store';
import { resetPageEditStore } from '../src/data/edit/edit_store';
import { PropertyValueType as P, type ModelStore } from '../src/data/model_store';
import { selectionStore } from '../src/data/stores/selection';
import { pageModels } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { PropertiesHost } from '../src/panels/properties/PropertiesHost';
import { DeleteDialog } from '../src/viewer/selection/DeleteDialog';
import { cancelDeletion, type DeleteDeps } from '../src/viewer/selection/delete';
import { settle } from './fake_bridge';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';
import { newRoot } from './view_root';

let root: HTMLElement;

const NAME = '<img src=x onerror="window.__pwned=1"> Wall & co';

beforeEach(() => {
  root = newRoot();
  resetPageEditStore();
  const store: ModelStore = fixtureStore({
    entities: [
      { id: 40, type: 'IfcWall', name: NAME, globalId: '3g46_woBL6sugXeY5_WP6n', geometry: true },
      { id: 41, type: 'IfcOpeningElement' },
    ],
    properties: {
      40: [
        {
          name: 'Pset_WallCommon',
          properties: [{ name: 'LoadBearing', value: true, type: P.Boolean }],
        },
      ],
    },
  });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  pageModels.value = [pageModel({ id: 'm1', offset: 1000, maxExpressId: 100, store: data })];
});

afterEach(() => {
  render(null, root);
  root.remove();
  cancelDeletion();
  selectionStore.clear();
  pageModels.value = [];
  resetPageEditStore();
});

const deps: DeleteDeps = {
  whenReady: () => Promise.resolve(),
  descendants: (id) => (id === 1040 ? [1041] : []),
  deleteEntities: (ids) => void editStore.deleteEntity(ids),
  markDeletedInScene: () => {},
  refreshVisibility: () => {},
  requestRender: () => {},
};

async function run(fn: () => unknown): Promise<void> {
  await act(async () => {
    fn();
    await settle(3);
  });
}

const loadBearingText = () =>
  [...root.querySelectorAll('.prop-row, tr, li, div')]
    .map((e) => e.textContent ?? '')
    .find((t) => t.startsWith('LoadBearing')) ?? '';

test('an edit in the panel is stored and undone; a deletion asks first and is undone', async () => {
  await run(() => {
    render(
      <>
        <PropertiesHost />
        <DeleteDialog deps={deps} />
      </>,
      root,
    );
    selectionStore.select(1040);
  });
  // The file's name is text, never markup.
  expect(root.textContent).toContain(NAME);
  expect(root.querySelector('img')).toBeNull();

  await run(() => root.querySelector<HTMLElement>('[data-action="edit"]')!.click());
  const field = root.querySelector<HTMLInputElement>(
    'input[data-field="Pset_WallCommon LoadBearing"]',
  )!;
  await run(() => {
    field.value = 'false';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const edited = editStore.propertiesFor(1040)?.[0]?.properties[0];
  expect(edited).toMatchObject({ name: 'LoadBearing', value: false });
  await run(() => root.querySelector<HTMLElement>('[data-action="keep"]')!.click());
  expect(loadBearingText()).toBe('LoadBearingfalse');

  await run(() => editStore.undo());
  expect(editStore.propertiesFor(1040)).toBeNull();
  expect(loadBearingText()).toBe('LoadBearingtrue');

  await run(() => root.querySelector<HTMLElement>('.prop-delete')!.click());
  const dialog = root.querySelector('[data-viewer-delete]')!;
  expect(dialog.textContent).toContain('Delete from the model?');
  expect(dialog.querySelector('.delete-count')?.textContent).toBe('Elements: 1');
  await run(() => dialog.querySelector<HTMLElement>('[data-confirm-delete]')!.click());
  expect(root.querySelector('[data-viewer-delete]')).toBeNull();
  expect([editStore.isDeleted(1040), editStore.isDeleted(1041)]).toEqual([true, true]);
  expect([...editStore.deletedIds.peek()].sort()).toEqual([1040, 1041]);

  await run(() => editStore.undo());
  expect([editStore.isDeleted(1040), editStore.isDeleted(1041)]).toEqual([false, false]);
  await run(() => editStore.redo());
  expect(editStore.isDeleted(1041)).toBe(true);
});
