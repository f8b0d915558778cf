import { describe, expect, test } from 'vitest';
import {
  buildPieceGeometry,
  pieceCacheKey,
  pieceTolerance,
  weldPoints,
} from '../src/viewer/raycast/geometry_cache';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { MeshPiece } from '../src/viewer/types';
import { boxPiece, trianglesPiece } from './raycast_scene';

const sorted = (vs: readonly Vec3[]) => vs.map((v) => v.join(',')).sort();

describe('geometry cache of a piece', () => {
  test('a cube welds to 8 corners and keeps its 12 edges, each end of valence 3', () => {
    const g = buildPieceGeometry(boxPiece(1, [0, 0, 0], [1, 1, 1]));
    expect(g.vertices).toHaveLength(8);
    expect(g.edges).toHaveLength(12);
    for (const e of g.edges) {
      expect(e.length).toBeCloseTo(1, 6);
      expect([e.v0Valence, e.v1Valence]).toEqual([3, 3]);
      expect(e.junctions).toEqual([]);
      // Stored lexicographically: v0 before v1.
      expect(e.v0.join() < e.v1.join() || e.v0[0] < e.v1[0]).toBe(true);
    }
    expect(g.edges.map((e) => e.index)).toEqual([...Array(12).keys()]);
  });

  test('a long wall face split into strips gives one edge per side, not one per strip', () => {
    const tris: Vec3[][] = [];
    for (let x = 0; x < 4; x++) {
      tris.push(
        [
          [x, 0, 0],
          [x + 1, 0, 0],
          [x + 1, 3, 0],
        ],
        [
          [x, 0, 0],
          [x + 1, 3, 0],
          [x, 3, 0],
        ],
      );
    }
    const g = buildPieceGeometry(trianglesPiece(2, tris));
    expect(g.vertices).toHaveLength(10);
    expect(g.edges.map((e) => [e.v0, e.v1])).toEqual(
      expect.arrayContaining([
        [
          [0, 0, 0],
          [4, 0, 0],
        ],
        [
          [0, 3, 0],
          [4, 3, 0],
        ],
        [
          [0, 0, 0],
          [0, 3, 0],
        ],
        [
          [4, 0, 0],
          [4, 3, 0],
        ],
      ]),
    );
    expect(g.edges).toHaveLength(4);
    // Points along a straight side are no meeting points.
    expect(g.edges.every((e) => e.junctions.length === 0)).toBe(true);
  });

  // Two triangles over the unit square sharing the diagonal; the second is tilted by lifting its
  // far corner, and its copy of the shared edge is shifted by `gap`.
  test.each([
    ['coplanar, exactly shared', 0, 0, 4],
    ['coplanar, wound against each other', 0, 0, 4, true],
    ['coplanar, shared within the weld tolerance', 0, 1e-5, 4],
    ['coplanar, apart by more than the tolerance', 0, 1e-4, 6],
    ['creased', 0.2, 0, 5],
    ['creased by less than the flatness limit', 1e-7, 0, 4],
  ])('%s: %s lift, %s gap gives %s edges', (_name, lift, gap, edges, against = false) => {
    const second: Vec3[] = [
      [gap, gap, 0],
      [1 + gap, 1 + gap, 0],
      [0, 1, lift],
    ];
    if (against) second.reverse();
    const g = buildPieceGeometry(
      trianglesPiece(3, [
        [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
        second,
      ]),
    );
    expect(g.edges).toHaveLength(edges);
  });

  test('welding joins the nearest earlier point, ties to the lower id, and skips non-finite points', () => {
    const tol = 0.1;
    const { ids, points } = weldPoints(
      [0, 0, 0, 0.15, 0, 0, 0.08, 0, 0, NaN, 0, 0, 0.3, 0, 0],
      tol,
    );
    // Visited by x: 0 starts id 0, 0.08 joins it, 0.15 is more than tol from id 0 (which keeps
    // its first position) and starts id 1, 0.3 starts id 2.
    expect(points[0]).toEqual([0, 0, 0]);
    expect(ids[2]).toBe(0);
    expect(ids[1]).toBe(1);
    expect(ids[3]).toBe(-1);
    expect(ids[4]).toBe(2);
    // (0.25, 0.25) lies as far from (0, 0) as from (0, 0.5): the lower id wins.
    const tie = weldPoints([0, 0.5, 0, 0, 0, 0, 0.25, 0.25, 0], 0.4);
    expect(tie.ids[1]).toBe(0);
    expect(tie.ids[0]).toBe(1);
    expect(tie.ids[2]).toBe(0);
  });

  test('a T: a fin standing on the middle of a plate makes its foot a junction of the plate side', () => {
    const plate: Vec3[][] = [
      [
        [0, 0, 0],
        [1, 0, 0],
        [1, 0, 1],
      ],
      [
        [0, 0, 0],
        [1, 0, 1],
        [0, 0, 1],
      ],
      [
        [1, 0, 0],
        [2, 0, 0],
        [2, 0, 1],
      ],
      [
        [1, 0, 0],
        [2, 0, 1],
        [1, 0, 1],
      ],
    ];
    const fin: Vec3[][] = [
      [
        [1, 0, 0],
        [1, 1, 0],
        [1, 1, 1],
      ],
      [
        [1, 0, 0],
        [1, 1, 1],
        [1, 0, 1],
      ],
    ];
    const g = buildPieceGeometry(trianglesPiece(4, [...plate, ...fin]));
    const side = g.edges.find((e) => e.v0.join() === '0,0,0' && e.v1.join() === '2,0,0');
    expect(side).toBeDefined();
    expect(side!.junctions).toHaveLength(1);
    const j = side!.junctions[0]!;
    expect(j.point).toEqual([1, 0, 0]);
    expect(j.t).toBeCloseTo(0.5, 12);
    // Along the side, across the plate, up the fin.
    expect(j.valence).toBe(3);
    // The plate's middle line carries three triangles: kept, with the fin's foot on it.
    expect(g.edges.some((e) => e.v0.join() === '1,0,0' && e.v1.join() === '1,0,1')).toBe(true);
    expect(sorted(g.vertices)).toContain('1,1,1');
  });

  test('degenerate triangles add no edges, and a piece without indices keeps its vertices', () => {
    const sliver = buildPieceGeometry(
      trianglesPiece(5, [
        [
          [0, 0, 0],
          [1, 0, 0],
          [2, 0, 0],
        ],
      ]),
    );
    expect(sliver.edges).toEqual([]);
    const bare = buildPieceGeometry({
      expressId: 6,
      modelIndex: 0,
      positions: new Float32Array([0, 0, 0, 1, 0, 0]),
      indices: new Uint32Array(0),
    });
    expect(bare.vertices).toHaveLength(2);
    expect(bare.edges).toEqual([]);
  });

  test('world coordinates include the origin, and the tolerance follows the largest stored value', () => {
    const piece = boxPiece(7, [1000, 0, 0], [1001, 1, 1], { origin: [1000, 0, 0] });
    const g = buildPieceGeometry(piece);
    expect(sorted(g.vertices)).toContain('1001,1,1');
    expect(g.tolerance).toBe(1 / 65536);
    expect(pieceTolerance(new Float32Array([1, -8192, Infinity, NaN]))).toBe(8192 / 4_194_304);
  });
});

describe('cache key of a piece', () => {
  const piece = (extra: Partial<MeshPiece>): MeshPiece => ({
    expressId: 42,
    modelIndex: 0,
    positions: new Float32Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]),
    indices: new Uint32Array([0, 1, 2, 0, 2, 3]),
    ...extra,
  });
  test.each([
    ['no origin', {}, '42:12:6:0,0,0:0,1,2:6,7,8:9,10,11'],
    [
      'an origin',
      { origin: [1.5, -2, 3] as [number, number, number] },
      '42:12:6:1.5,-2,3:0,1,2:6,7,8:9,10,11',
    ],
    ['an occurrence key', { occurrenceKey: 'occ-9' }, 'occ-9'],
  ])('with %s', (_name, extra, key) => {
    expect(pieceCacheKey(piece(extra))).toBe(key);
  });
});
