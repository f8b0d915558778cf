import { describe, expect, test } from 'vitest';
import {
  classifyTarget,
  constrainToAxis,
  nextEdgeLock,
  RELEASED_LOCK,
  snapCaptionKey,
} from '../src/viewer/measure/snap_choice';
import type { Vec3 } from '../src/viewer/math/vec3';

const EDGE: [Vec3, Vec3] = [
  [0, 0, 0],
  [10, 0, 0],
];

describe('snap classification', () => {
  test.each([
    [1, [0, 0, 0], 'vertex'],
    [1.79, [0, 0, 0], 'vertex'],
    [3, [3, 0, 0], 'edge'],
    [3.81, [5, 0, 0], 'mid'],
    [6.1, [5, 0, 0], 'mid'],
    [6.3, [6.3, 0, 0], 'edge'],
    [8.3, [10, 0, 0], 'vertex'],
    [-2, [0, 0, 0], 'vertex'],
  ])('a hit at x = %s on an edge gives %j (%s)', (x, point, kind) => {
    const r = classifyTarget({ type: 'edge', point: [x, 0, 0], edge: EDGE }, null)!;
    r.point.forEach((v, i) => expect(v).toBeCloseTo(point[i]!, 9));
    expect(r.kind).toBe(kind);
    expect(r.edge).toBe(EDGE);
  });

  test('other targets', () => {
    expect(classifyTarget({ type: 'vertex', point: [1, 2, 3] }, [0, 0, 0])).toEqual({
      point: [1, 2, 3],
      kind: 'vertex',
    });
    expect(classifyTarget({ type: 'point_cloud', point: [1, 2, 3] }, null)!.kind).toBe('point');
    expect(classifyTarget({ type: 'edge', point: [1, 2, 3] }, null)!.kind).toBe('edge');
    expect(classifyTarget(null, [4, 5, 6])).toEqual({ point: [4, 5, 6], kind: 'free' });
    expect(classifyTarget(null, null)).toBeNull();
  });

  test('captions name the kind, none for a free point', () => {
    expect(
      ['vertex', 'mid', 'edge', 'point', 'free'].map((k) => snapCaptionKey(k as never)),
    ).toEqual([
      'canvas.measure.snapCorner',
      'canvas.measure.snapMidpoint',
      'canvas.measure.snapEdge',
      'canvas.measure.snapScanPoint',
      null,
    ]);
  });
});

describe('edge lock', () => {
  test('a held edge grows by 0.1 up to 1.5, in either direction; a new one starts at 0.5', () => {
    let lock = nextEdgeLock(RELEASED_LOCK, { released: false, edge: EDGE, entity: 7 });
    expect(lock.strength).toBe(0.5);
    const reversed: [Vec3, Vec3] = [
      [10, 0, 0.00005],
      [0, 0, 0],
    ];
    for (let i = 0; i < 20; i++)
      lock = nextEdgeLock(lock, { released: false, edge: reversed, entity: 7 });
    expect(lock.strength).toBe(1.5);
    const other = nextEdgeLock(lock, {
      released: false,
      edge: [
        [10, 0, 0.001],
        [0, 0, 0],
      ],
      entity: 8,
    });
    expect(other).toMatchObject({ strength: 0.5, entity: 8 });
    expect(nextEdgeLock(lock, { released: true, edge: EDGE, entity: 7 })).toEqual(RELEASED_LOCK);
  });
});

describe('shift constraint', () => {
  test.each([
    [[5, 1, 2], [5, 0, 0], 'x'],
    [[1, 5, 2], [0, 5, 0], 'y'],
    [[1, 2, -5], [0, 0, -5], 'z'],
    [[3, 3, 3], [3, 0, 0], 'x'],
    [[0, 3, 3], [0, 3, 0], 'y'],
  ] as [Vec3, Vec3, string][])(
    'from the origin, %j is kept as %j on %s',
    (candidate, point, axis) => {
      expect(constrainToAxis(candidate, [0, 0, 0])).toEqual({ point, axis });
    },
  );
});
