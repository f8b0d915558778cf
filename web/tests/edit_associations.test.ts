// Documents and approvals in the edit store: a file document becomes an editable draft (the
// element leaves the file association), added links change and go, and each step undoes.
import { afterEach, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import type { ModelStore } from '../src/data/model_store';
import type { PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { buildElement } from '../src/panels/properties/element';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

// Walls #40 and #41 share the document #301 through #302; #40 has the approval #400 by #401.
function setup() {
  const store: ModelStore = fixtureStore({
    entities: [
      { id: 40, type: 'IfcWall', attrs: ['w', 5, 'South'] },
      { id: 41, type: 'IfcWall', attrs: ['v', 5, 'North'] },
      {
        id: 301,
        type: 'IfcDocumentReference',
        attrs: ['https://x.org/spec', 'D-1', 'Spec', null, null],
      },
      { id: 302, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [40, 41], 301] },
      {
        id: 400,
        type: 'IfcApproval',
        attrs: ['A-1', null, 'Checked', '2024-01-01', 'Approved', 'Final', 'none'],
      },
      { id: 401, type: 'IfcRelAssociatesApproval', attrs: ['a', 5, null, null, [40], 400] },
    ],
  });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  const model: PageModel = pageModel({ id: 'm1', offset: 1000, maxExpressId: 500, store: data });
  const edits = new PageEditStore({
    models: () => [model],
    notify: (t) => {
      throw new Error(t);
    },
  });
  cleanups.push(() => edits.dispose());
  const element = (id: number) =>
    buildElement({ modelId: 'm1', offset: 1000, store, expressId: id }, edits);
  return { edits, element };
}

test('a file document becomes a draft link; the other wall keeps the file one; undo restores', () => {
  const { edits, element } = setup();
  const doc = element(40).documents[0]!;
  expect(doc).toMatchObject({ relationshipId: 302, name: 'Spec', location: 'https://x.org/spec' });
  expect(edits.promoteDocument(1040, 1302, { ...doc })).toBe(true);
  expect(element(40).documents).toEqual([]);
  expect(element(41).documents.map((d) => d.name)).toEqual(['Spec']);
  const [link] = edits.addedDocuments(1040) as Record<string, string>[];
  expect(link).toMatchObject({
    identification: 'D-1',
    name: 'Spec',
    location: 'https://x.org/spec',
  });
  expect(edits.updateDocumentLink(1040, link!.key!, { name: 'Spec rev B', location: ' ' })).toBe(
    true,
  );
  const [changed] = edits.addedDocuments(1040) as Record<string, string>[];
  expect([changed!.name, changed!.location, changed!.key]).toEqual([
    'Spec rev B',
    undefined,
    link!.key,
  ]);
  expect(edits.removeDocumentLink(1040, link!.key!)).toBe(true);
  expect(edits.addedDocuments(1040)).toEqual([]);
  edits.undo();
  edits.undo();
  edits.undo();
  expect(edits.addedDocuments(1040)).toEqual([]);
  expect(element(40).documents.map((d) => d.name)).toEqual(['Spec']);
});

test('removing file associations: the last element out deletes the relation', () => {
  const { edits, element } = setup();
  expect(edits.removeExistingApproval(1040, 1401)).toBe(true);
  expect(element(40).approvals).toEqual([]);
  expect(edits.viewOf('m1')!.isDeleted(401)).toBe(true);
  // An element the relation does not hold, or a relation of another kind, is refused.
  expect(edits.removeExistingDocument(1040, 1401)).toBe(false);
  expect(edits.removeExistingDocument(1040, 1040)).toBe(false);
  expect(edits.removeExistingDocument(1041, 1302)).toBe(true);
  expect(element(40).documents.map((d) => d.name)).toEqual(['Spec']);
});

test('an approval becomes a draft with its fields', () => {
  const { edits, element } = setup();
  const approval = element(40).approvals[0]!;
  expect(edits.promoteApproval(1040, 1401, { ...approval, name: 'A-1' })).toBe(true);
  expect(element(40).approvals).toEqual([]);
  expect(edits.addedApprovals(1040)).toEqual([
    expect.objectContaining({ identifier: 'A-1', name: 'A-1', status: 'Approved' }),
  ]);
});
