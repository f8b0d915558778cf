import { describe, expect, test } from 'vitest';
import { AnnotationHistory } from '../src/viewer/measure/history';
import { MeasureStore } from '../src/viewer/measure/store';
import type { Vec3 } from '../src/viewer/math/vec3';
import { measureCanvas } from './viewer_measure_tool_fixture';

// Two models' elements: model A holds ids below 1000, model B from 1000 on.
const A = 40;
const B = 1040;
const inB = (id: number) => id >= 1000;

function fresh(): { store: MeasureStore; history: AnnotationHistory } {
  const history = new AnnotationHistory();
  return { store: new MeasureStore(history), history };
}

function distance(store: MeasureStore, x: number, from: number | null): void {
  store.start('distance');
  store.addPoint([x, 0, 0], from);
  store.addPoint([x + 1, 0, 0], from);
  store.finishChain();
}

const items = (store: MeasureStore) => {
  const s = store.state.value;
  return s.chains.length + s.faces.length + s.bolts.length + s.dimBoxes.length;
};

/** One finished item of each kind, all of its picks on `id` (the first pick on A for two-pick kinds). */
const MAKERS: [string, (store: MeasureStore, id: number) => void][] = [
  ['a distance', (s, id) => distance(s, 0, id)],
  [
    'a plane pair',
    (s, id) => {
      s.start('plane');
      s.addPlane([0, 0, 0], [0, 1, 0], A);
      s.addPlane([0, 2, 0], [0, -1, 0], id);
    },
  ],
  [
    'an angle between edges',
    (s, id) => {
      s.start('angle2');
      s.addAngleLines(
        [
          [0, 0, 0],
          [1, 0, 0],
        ],
        A,
      );
      s.addAngleLines(
        [
          [0, 0, 0],
          [0, 1, 0],
        ],
        id,
      );
    },
  ],
  [
    'a distance to an edge',
    (s, id) => {
      s.start('project');
      s.addPoint([0, 0, 0], A);
      s.addLineMeasure(
        'project',
        [0, 0, 0],
        [0, 1, 0],
        [
          [0, 1, 0],
          [1, 1, 0],
        ],
        [id],
      );
    },
  ],
  ['a face', (s, id) => s.addFace({ corners: [[0, 0, 0]], normal: [0, 0, 1] }, id)],
  [
    'a bolt pattern',
    (s, id) => {
      s.start('bolt');
      s.setBolts([id]);
      s.commitBolts([[0, 0, 0]], { point: [0, 0, 0], normal: [0, 0, 1], entity: A });
    },
  ],
  [
    'a dimension box',
    (s, id) =>
      s.addDimBox({ corners: [], length: 1, width: 1, height: 1, volume: 1, count: 2 }, [A, id]),
  ],
];

describe('measurements go with their scene', () => {
  test.each(MAKERS)('%s on a removed model goes, the same on the other model stays', (_, make) => {
    const { store } = fresh();
    make(store, B);
    make(store, A);
    expect(items(store)).toBe(2);
    expect(store.forgetPicks(inB)).toBe(true);
    expect(items(store)).toBe(1);
    expect(store.forgetPicks(inB)).toBe(false);
  });

  test('a removal renumbers the label offsets of the items after it and clears the pick', () => {
    const { store } = fresh();
    distance(store, 0, A);
    distance(store, 2, B);
    distance(store, 4, A);
    store.setLabelOffset('c0:0', 1, 1);
    store.setLabelOffset('c1:0', 2, 2);
    store.setLabelOffset('c2:0', 3, 3);
    store.setSelecting(true);
    store.selectOwner('c2');
    store.forgetPicks(inB);
    const s = store.state.value;
    expect(s.chains.map((c) => c.pts[0]![0])).toEqual([0, 4]);
    expect(s.labelOffsets).toEqual({ 'c0:0': { dx: 1, dy: 1 }, 'c1:0': { dx: 3, dy: 3 } });
    expect(s.selectedOwner).toBeNull();
  });

  test('no undo or redo brings back a measurement of a removed model', () => {
    const { store, history } = fresh();
    distance(store, 0, A);
    distance(store, 2, B);
    distance(store, 4, A);
    history.undo(); // the third is on the redo list now
    store.forgetPicks(inB);
    expect(store.state.value.chains.map((c) => c.pts[0]![0])).toEqual([0]);
    history.redo();
    expect(store.state.value.chains.map((c) => c.pts[0]![0])).toEqual([0, 4]);
    while (history.undo());
    expect(store.state.value.chains).toEqual([]);
    while (history.redo());
    expect(store.state.value.chains.map((c) => c.pts[0]![0])).toEqual([0, 4]);
  });

  test.each([
    ['on the removed model starts over', B, 0],
    ['on the other model goes on', A, 1],
  ])('a measurement in progress %s', (_, id, left) => {
    const { store } = fresh();
    store.start('distance');
    store.addPoint([0, 0, 0], A);
    store.addPoint([1, 0, 0], id);
    store.forgetPicks(inB);
    expect(store.state.value.points).toHaveLength(left * 2);
    store.addPoint([2, 0, 0], A);
    store.finishChain();
    expect(store.state.value.chains).toHaveLength(left);
  });

  test('bolt ids and a bolt plane on the removed model are dropped', () => {
    const { store } = fresh();
    store.start('bolt');
    store.setBolts([A, B]);
    store.setBoltPlane({ point: [0, 0, 0], normal: [0, 0, 1], entity: B });
    store.forgetPicks(inB);
    expect(store.state.value.boltIds).toEqual([A]);
    expect(store.state.value.boltPlane).toBeNull();
  });

  test('items without picks (a restored view, a free point) stay when a model goes', () => {
    const { store } = fresh();
    distance(store, 0, null);
    store.restoreState({ ...store.saved(), faces: [{ corners: [[0, 0, 0]], normal: [0, 0, 1] }] });
    expect(store.forgetPicks(() => true)).toBe(false);
    expect(items(store)).toBe(2);
  });

  test('a replaced scene clears every item and its undo steps; the tool keeps its mode', () => {
    const { store, history } = fresh();
    let markupUndone = 0;
    history.register('markup', { undo: () => markupUndone++, redo: () => {} });
    history.record('markup');
    for (const [, make] of MAKERS) make(store, A);
    store.setLabelOffset('c0:0', 1, 1);
    store.start('angle');
    store.addPoint([0, 0, 0], A);
    store.sceneReplaced();
    const s = store.state.value;
    expect(items(store)).toBe(0);
    expect(s).toMatchObject({
      active: true,
      type: 'angle',
      points: [],
      labelOffsets: {},
      boltIds: [],
      canUndo: false,
      canRedo: false,
    });
    // The markup's step is the only one left.
    expect(history.depth).toBe(1);
    history.undo();
    expect(markupUndone).toBe(1);
    expect(items(store)).toBe(0);
  });
});

describe('the measuring tool records where its picks came from', () => {
  const gone = (id: number) => id === 7;
  const corner = (store: MeasureStore): Vec3[] => store.state.value.chains.flatMap((c) => c.pts);

  test.each([
    [
      'distance',
      (tool: ReturnType<typeof measureCanvas>['tool']) => [
        tool.click(1, 1, false),
        tool.click(199, 99, false),
        tool.contextMenu(),
      ],
    ],
    ['face', (tool: ReturnType<typeof measureCanvas>['tool']) => [tool.click(50, 50, false)]],
  ] as const)('a %s measured on element 7 leaves with it', (type, clicks) => {
    const pieces = [
      {
        positions: new Float32Array([0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0]),
        indices: new Uint32Array([0, 1, 2, 0, 2, 3]),
      },
    ];
    const { store, tool } = measureCanvas({ entityPieces: () => pieces });
    store.start(type);
    clicks(tool);
    expect(items(store)).toBe(1);
    expect(store.forgetPicks((id) => id === 8)).toBe(false);
    expect(store.forgetPicks(gone)).toBe(true);
    expect(corner(store)).toEqual([]);
    expect(items(store)).toBe(0);
  });
});
