import { afterEach, describe, expect, test } from 'vitest';
import { AnnotationHistory, SnapshotHistory } from '../src/viewer/measure/history';
import { PRECISE_STORAGE_KEY, readPrecise, writePrecise } from '../src/viewer/measure/precise';
import { boltEntities, boltFaceClick, MeasureStore } from '../src/viewer/measure/store';
import type { Vec3 } from '../src/viewer/math/vec3';

afterEach(() => window.localStorage.clear());

function fresh(): { store: MeasureStore; history: AnnotationHistory } {
  const history = new AnnotationHistory();
  return { store: new MeasureStore(history), history };
}

function addDistance(store: MeasureStore, x: number): void {
  store.start('distance');
  store.addPoint([x, 0, 0]);
  store.addPoint([x + 1, 0, 0]);
  store.finishChain();
}

describe('measurement store', () => {
  test.each([
    ['xyz', 2],
    ['angle', 3],
    ['radius', 3],
  ] as const)('%s finishes by itself at %s points', (type, n) => {
    const { store } = fresh();
    store.start(type);
    for (let i = 0; i < n - 1; i++) store.addPoint([i, i * i, 0]);
    expect(store.state.value.chains).toHaveLength(0);
    store.addPoint([9, 1, 0]);
    expect(store.state.value.chains).toHaveLength(1);
    expect(store.state.value.chains[0]!.type).toBe(type);
    expect(store.state.value.points).toEqual([]);
  });

  test('distance keeps adding points until finished; one point finishes nothing', () => {
    const { store } = fresh();
    store.start('distance');
    for (let i = 0; i < 5; i++) store.addPoint([i, 0, 0]);
    expect(store.state.value.chains).toHaveLength(0);
    store.finishChain();
    expect(store.state.value.chains[0]!.pts).toHaveLength(5);
    store.addPoint([0, 0, 0]);
    store.finishChain();
    expect(store.state.value.chains).toHaveLength(1);
    expect(store.state.value.points).toEqual([]);
  });

  test('a second plane face tilted past |dot| 0.9998 is refused, a parallel one finishes', () => {
    const { store } = fresh();
    store.start('plane');
    expect(store.addPlane([0, 0, 0], [0, 1, 0])).toBe(true);
    const a = (1.2 * Math.PI) / 180;
    expect(store.addPlane([0, 3, 0], [Math.sin(a), Math.cos(a), 0])).toBe(false);
    expect(store.state.value.chains).toHaveLength(0);
    expect(store.state.value.points).toHaveLength(1);
    expect(store.addPlane([0, 3, 0], [0, -1, 0])).toBe(true);
    expect(store.state.value.chains).toEqual([
      {
        pts: [
          [0, 0, 0],
          [0, 3, 0],
        ],
        type: 'plane',
        normal: [0, 1, 0],
      },
    ]);
  });

  test('a new type drops the measurement in progress, not finished items', () => {
    const { store } = fresh();
    addDistance(store, 0);
    store.addPoint([5, 5, 5]);
    store.addAngleLines([
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.setType('angle2');
    expect(store.state.value.points).toEqual([]);
    expect(store.state.value.firstLine).toBeNull();
    expect(store.state.value.chains).toHaveLength(1);
  });

  test('turning off finishes the chain; escape drops progress first, then clears', () => {
    const { store } = fresh();
    store.start('distance');
    store.addPoint([0, 0, 0]);
    store.addPoint([1, 0, 0]);
    store.setPreview([2, 0, 0]);
    store.toggle();
    expect(store.state.value).toMatchObject({ active: false, preview: null });
    expect(store.state.value.chains).toHaveLength(1);
    store.start('distance');
    store.addPoint([3, 0, 0]);
    store.cancelOrClear();
    expect(store.state.value.points).toEqual([]);
    expect(store.state.value.chains).toHaveLength(1);
    store.cancelOrClear();
    expect(store.state.value.chains).toHaveLength(0);
  });

  test('deleting chain c1 of three moves the label offsets of c2 to c1', () => {
    const { store } = fresh();
    for (let i = 0; i < 3; i++) addDistance(store, i * 10);
    store.addFace({ corners: [], normal: [0, 1, 0] });
    store.setLabelOffset('c0:0', 1, 1);
    store.setLabelOffset('c1:0', 2, 2);
    store.setLabelOffset('c2:0', 3, 3);
    store.setLabelOffset('c2:1', 4, 4);
    store.setLabelOffset('f0:0', 5, 5);
    store.selectOwner('c1');
    store.deleteSelected();
    const s = store.state.value;
    expect(s.chains.map((c) => c.pts[0]![0])).toEqual([0, 20]);
    expect(s.labelOffsets).toEqual({
      'c0:0': { dx: 1, dy: 1 },
      'c1:0': { dx: 3, dy: 3 },
      'c1:1': { dx: 4, dy: 4 },
      'f0:0': { dx: 5, dy: 5 },
    });
    expect(s.selectedOwner).toBeNull();
    store.undo();
    expect(store.state.value.chains).toHaveLength(3);
    expect(store.state.value.labelOffsets['c2:1']).toEqual({ dx: 4, dy: 4 });
  });

  test('after 100 changes the oldest undo snapshot is gone', () => {
    const { store } = fresh();
    for (let i = 0; i < 101; i++) addDistance(store, i);
    let undone = 0;
    while (store.undo()) undone++;
    expect(undone).toBe(100);
    // The first chain stays: its snapshot (the empty store) was dropped.
    expect(store.state.value.chains.map((c) => c.pts[0]![0])).toEqual([0]);
    expect(store.state.value.canUndo).toBe(false);
    expect(store.state.value.canRedo).toBe(true);
  });

  test('a new change after undo clears redo', () => {
    const { store } = fresh();
    addDistance(store, 0);
    addDistance(store, 1);
    store.undo();
    expect(store.state.value.canRedo).toBe(true);
    addDistance(store, 2);
    expect(store.redo()).toBe(false);
    expect(store.state.value.chains.map((c) => c.pts[0]![0])).toEqual([0, 2]);
  });

  test('restoring a saved view clears both histories', () => {
    const { store, history } = fresh();
    addDistance(store, 0);
    store.addDimBox({ corners: [], length: 1, width: 1, height: 1, volume: 1, count: 1 });
    const saved = store.saved();
    expect(saved).not.toHaveProperty('dimBoxes');
    store.restoreState(saved);
    expect(store.state.value.dimBoxes).toEqual([]);
    expect(store.state.value.chains).toHaveLength(1);
    expect(store.state.value.canUndo).toBe(false);
    expect(history.canUndo).toBe(false);
  });
});

describe('bolt selection', () => {
  const plane = { point: [0, 0, 0] as Vec3, normal: [0, 1, 0] as Vec3, entity: 3 };

  test('only fasteners and openings become bolt ids', () => {
    expect(
      boltEntities([
        { id: 1, typeName: 'IfcMechanicalFastener' },
        { id: 2, typeName: 'IfcWall' },
        { id: 3, typeName: 'IFCOPENINGELEMENT' },
        { id: 4, typeName: 'IfcFastener' },
      ]),
    ).toEqual([1, 3, 4]);
  });

  test('without fasteners or openings the ids stay empty and a face click selects', () => {
    const { store } = fresh();
    store.start('bolt');
    const ids = boltEntities([{ id: 2, typeName: 'IfcBeam' }]);
    if (ids.length > 0) store.setBolts(ids);
    expect(store.state.value.boltIds).toEqual([]);
    expect(boltFaceClick(store, plane, [[0, 0, 0]])).toBe('select');
    expect(store.state.value.bolts).toEqual([]);
  });

  test('with bolt ids a face click commits the centres, or stores the plane without any', () => {
    const { store } = fresh();
    store.start('bolt');
    store.setBolts([1]);
    expect(boltFaceClick(store, plane, [])).toBe('plane');
    expect(store.state.value.boltPlane).toEqual(plane);
    expect(boltFaceClick(store, plane, [[1, 0, 1]])).toBe('committed');
    expect(store.state.value.bolts).toEqual([{ centers: [[1, 0, 1]], plane }]);
    expect(store.state.value.boltPlane).toBeNull();
  });
});

describe('shared annotation history', () => {
  test('undo and redo go through the domains, a batch as one entry in reverse order', () => {
    const history = new AnnotationHistory();
    const log: string[] = [];
    history.register('measure', {
      undo: () => log.push('u:measure'),
      redo: () => log.push('r:measure'),
    });
    history.register('markup', {
      undo: () => log.push('u:markup'),
      redo: () => log.push('r:markup'),
    });
    history.record('markup');
    history.batch(() => {
      history.record('measure');
      history.record('markup');
    });
    expect(history.depth).toBe(2);
    history.undo();
    history.redo();
    history.undo();
    history.undo();
    expect(log).toEqual([
      'u:markup',
      'u:measure',
      'r:measure',
      'r:markup',
      'u:markup',
      'u:measure',
      'u:markup',
    ]);
    expect(history.undo()).toBe(false);
  });

  test('keeps 100 entries', () => {
    const history = new AnnotationHistory();
    for (let i = 0; i < 150; i++) history.record('measure');
    expect(history.depth).toBe(100);
  });

  test('Ctrl+Z through the history undoes the store without recording a new change', () => {
    const { store, history } = fresh();
    addDistance(store, 0);
    addDistance(store, 1);
    expect(history.depth).toBe(2);
    history.undo();
    expect(store.state.value.chains).toHaveLength(1);
    expect(history.depth).toBe(1);
    history.redo();
    expect(store.state.value.chains).toHaveLength(2);
    expect(history.canRedo).toBe(false);
  });

  test('the snapshot list drops its oldest entry past its limit', () => {
    const h = new SnapshotHistory<number>(3);
    for (let i = 0; i < 5; i++) h.push(i);
    expect([h.undo(9), h.undo(9), h.undo(9), h.undo(9)]).toEqual([4, 3, 2, null]);
  });
});

describe('precise mode', () => {
  test.each([
    [null, false],
    ['1', true],
    ['0', false],
    ['true', false],
    ['', false],
  ])('stored %j reads as %s', (stored, on) => {
    if (stored !== null) window.localStorage.setItem(PRECISE_STORAGE_KEY, stored);
    expect(readPrecise()).toBe(on);
  });

  test('the choice is stored as "1" or "0"', () => {
    writePrecise(true);
    expect(window.localStorage.getItem('norvel:precise')).toBe('1');
    writePrecise(false);
    expect(window.localStorage.getItem('norvel:precise')).toBe('0');
  });
});
