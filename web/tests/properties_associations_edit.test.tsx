// The associations tab in edit mode: a file document offers to become a draft or to go, and an
// added link's fields are edited in place.
import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { buildElement } from '../src/panels/properties/element';
import { PropertiesPanel } from '../src/panels/properties/PropertiesPanel';
import { fixtureStore } from './model_fixture';
import { editsWith } from './properties_fixture';
import { newRoot } from './view_root';

let root: HTMLElement;
beforeEach(() => {
  root = newRoot();
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const store = fixtureStore({
  entities: [
    { id: 40, type: 'IfcWall', attrs: ['w', 5, 'South'] },
    {
      id: 301,
      type: 'IfcDocumentReference',
      attrs: ['https://x.org/spec', 'D-1', 'Spec', null, null],
    },
    { id: 302, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [40], 301] },
  ],
});

test('a file document becomes a draft; a draft field change goes to the store', async () => {
  const promoteDocument = vi.fn(() => true);
  const updateDocumentLink = vi.fn(() => true);
  const removeExistingDocument = vi.fn(() => true);
  const edits = editsWith({
    editingAvailable: true,
    editMode: signal(true),
    promoteDocument,
    updateDocumentLink,
    removeExistingDocument,
    addedDocuments: () => [{ key: 'doc_1', name: 'Draft', location: 'https://x.org/d' }],
  });
  const element = buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, edits);
  await act(async () => {
    render(<PropertiesPanel element={element} multi={null} fileInfo={null} edits={edits} />, root);
  });
  await act(async () => (root.querySelector('[data-tab="associations"]') as HTMLElement).click());
  expect(root.textContent).toContain('Applies on export');
  await act(async () =>
    (root.querySelector('[data-action="promote-document"]') as HTMLElement).click(),
  );
  expect(promoteDocument).toHaveBeenCalledWith(
    40,
    302,
    expect.objectContaining({ name: 'Spec', identification: 'D-1' }),
  );
  await act(async () =>
    (root.querySelector('[data-action="remove-document"]') as HTMLElement).click(),
  );
  expect(removeExistingDocument).toHaveBeenCalledWith(40, 302);
  const field = root.querySelector<HTMLInputElement>('input[data-field="document name"]')!;
  expect(field.value).toBe('Draft');
  await act(async () => {
    field.value = 'Draft B';
    field.dispatchEvent(new Event('change', { bubbles: true }));
  });
  expect(updateDocumentLink).toHaveBeenCalledWith(40, 'doc_1', { name: 'Draft B' });
});
