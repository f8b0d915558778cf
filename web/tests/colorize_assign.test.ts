// Linking one document or approval to many elements through the real edit store: what refuses
// the assignment, the targets, and one undo step for all the links.

import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { EntityListStore } from '../src/data/sync/store';
import { EMPTY_SELECTION } from '../src/data/stores/selection';
import {
  assignBlocker,
  assignState,
  assignTargets,
  initialAssign,
  runAssign,
  type AssignState,
} from '../src/panels/colorize/assign';
import { assignedText } from '../src/panels/colorize/AssignPanel';
import { t } from '../src/translations';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';
import { pageModel } from './page_model';

afterEach(() => {
  assignState.value = initialAssign();
});

const withDoc = (over: Partial<AssignState> = {}, location = 'plans/a.pdf'): AssignState => {
  const s = initialAssign();
  return { ...s, document: { ...s.document, location }, ...over };
};

// A STEP model at 0 with walls 1 and 2, an IFCX model at 1000 with wall 5.
const step = pageModel({
  id: 'step',
  maxExpressId: 100,
  store: new EntityListStore('IFC4', [
    { expressId: 1, type: 'IfcWall', name: 'A', globalId: 'a', hasGeometry: true },
    { expressId: 2, type: 'IfcWall', name: 'B', globalId: 'b', hasGeometry: true },
  ]),
});
const ifcx = pageModel({
  id: 'x',
  format: 'ifcx',
  offset: 1000,
  store: new EntityListStore('IFC5', [
    { expressId: 5, type: 'IfcWall', name: 'C', globalId: 'c', hasGeometry: true },
  ]),
});
const models = [step, ifcx];

describe('what the assignment needs', () => {
  test.each<[string, AssignState, number[], string | null]>([
    ['a document without a location', withDoc({}, '  '), [1], 'associate.needLocation'],
    [
      'an approval without a name',
      { ...initialAssign(), kind: 'approval' },
      [1],
      'associate.needName',
    ],
    ['no targets', withDoc(), [], 'associate.noTargets'],
    ['a target in an IFC5 model', withDoc(), [1, 1005], 'associate.assignIfcx'],
    ['a document with a location on STEP elements', withDoc(), [1, 2], null],
    ['while one runs', withDoc({ busy: true }), [1], 'associate.busy'],
  ])('%s', (_label, s, ids, blocker) => {
    expect(assignBlocker(s, { ids }, models)).toBe(blocker);
  });

  test('the IFC5 refusal and the filter without a result read as the user reads them', () => {
    expect(t('associate.assignIfcx').startsWith("IFC5 (.ifcx) models can't be edited yet")).toBe(
      true,
    );
    const targets = assignTargets(withDoc({ target: 'filter' }), models, EMPTY_SELECTION, null);
    expect(targets).toEqual({ error: 'associate.noFilterResult' });
    expect(t(assignBlocker(withDoc({ target: 'filter' }), targets, models)!)).toBe(
      'No filter result yet — build and run a query in the Filter window, then come back.',
    );
  });

  test.each<[string, Partial<AssignState>, number[]]>([
    ['the multi-selection', { target: 'selected' }, [2, 1005]],
    [
      'every element of a class in every model',
      { target: 'type', type: ' ifcwall ' },
      [1, 2, 1005],
    ],
    ['the filter result', { target: 'filter' }, [7, 8]],
  ])('targets: %s', (_label, over, ids) => {
    const sel = { ...EMPTY_SELECTION, selectedId: 1, multi: [2, 1005] };
    expect(assignTargets(withDoc(over), models, sel, [7, 8])).toEqual({ ids });
  });

  test('without a multi-selection the selected element is the target', () => {
    const sel = { ...EMPTY_SELECTION, selectedId: 2 };
    expect(assignTargets(withDoc(), models, sel, null)).toEqual({ ids: [2] });
  });
});

describe.skipIf(!haveRealModels)('on the sample house', () => {
  let house: NativeFixture | null = null;
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    house = await openNativeFixture('IfcOpenHouse_IFC4');
  });
  afterAll(() => house?.close());

  test('the four walls take one link each, reported once, and one undo removes all four', () => {
    const model = pageModel({ id: 'house', store: house!.data });
    const store = new PageEditStore({ models: () => [model], notify: () => {} });
    try {
      assignState.value = withDoc(
        { target: 'type', type: 'IfcWallStandardCase' },
        ' docs/walls.pdf ',
      );
      const targets = assignTargets(assignState.peek(), [model]);
      expect(targets).toEqual({ ids: [40, 221, 268, 281] });
      const before = store.undoDepth.peek();
      const count = runAssign([model], store, targets);
      expect(count).toBe(4);
      expect(assignedText(count!)).toBe('Assigned to 4 element(s).');
      expect(store.undoDepth.peek()).toBe(before + 1);
      for (const id of [40, 221, 268, 281])
        expect(store.addedDocuments(id)).toEqual([
          expect.objectContaining({ location: 'docs/walls.pdf' }),
        ]);
      // The form is cleared for the next link; the kind and target stay.
      expect(assignState.peek().document.location).toBe('');
      expect(assignState.peek()).toMatchObject({ target: 'type', lastCount: 4, busy: false });

      expect(store.undo()).toBe(true);
      for (const id of [40, 221, 268, 281]) expect(store.addedDocuments(id)).toEqual([]);
    } finally {
      store.dispose();
    }
  });

  test('an approval goes to the selected walls the same way', () => {
    const model = pageModel({ id: 'house', store: house!.data });
    const store = new PageEditStore({ models: () => [model], notify: () => {} });
    try {
      const s = initialAssign();
      assignState.value = {
        ...s,
        kind: 'approval',
        approval: { ...s.approval, name: 'Checked', status: 'ok' },
      };
      expect(runAssign([model], store, { ids: [40, 221] })).toBe(2);
      expect(store.addedApprovals(221)).toEqual([
        expect.objectContaining({ name: 'Checked', status: 'ok' }),
      ]);
      expect(store.addedApprovals(268)).toEqual([]);
    } finally {
      store.dispose();
    }
  });
});
