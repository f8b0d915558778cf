import { describe, expect, test } from 'vitest';
import {
  boltAxes,
  boltCentres,
  faceOutline,
  type MeshPiece,
} from '../src/viewer/measure/mesh_features';
import { faceArea } from '../src/viewer/measure/geometry';
import { dot, type Vec3 } from '../src/viewer/math/vec3';

/** A mesh from a vertex list and triangles. */
function mesh(vs: Vec3[], tris: number[][], instanced = false): MeshPiece {
  return { positions: vs.flat(), indices: tris.flat(), instanced };
}

/** An axis-aligned cube of side `size` at `at`, 12 triangles. */
function cube(at: Vec3, size: number): MeshPiece {
  const vs: Vec3[] = [];
  for (let i = 0; i < 8; i++)
    vs.push([at[0] + (i & 1 ? size : 0), at[1] + (i & 2 ? size : 0), at[2] + (i & 4 ? size : 0)]);
  const quads = [
    [0, 2, 3, 1],
    [4, 5, 7, 6],
    [0, 1, 5, 4],
    [2, 6, 7, 3],
    [0, 4, 6, 2],
    [1, 3, 7, 5],
  ];
  return mesh(
    vs,
    quads.flatMap(([a, b, c, d]) => [
      [a!, b!, c!],
      [a!, c!, d!],
    ]),
  );
}

describe('face outline', () => {
  test('a face split into fans keeps only its corners', () => {
    // 2 × 1 rectangle in plan at height 3, with a vertex in the middle of each long side.
    const vs: Vec3[] = [
      [0, 3, 0],
      [1, 3, 0],
      [2, 3, 0],
      [2, 3, 1],
      [1, 3, 1],
      [0, 3, 1],
    ];
    const piece = mesh(vs, [
      [0, 4, 1],
      [0, 5, 4],
      [1, 4, 3],
      [1, 3, 2],
    ]);
    const outline = faceOutline([piece], [0.5, 3, 0.5], [0, 1, 0])!;
    expect(outline).toHaveLength(4);
    expect(faceArea(outline)).toBeCloseTo(2, 9);
  });

  test('the top of a cube gives its square; triangles off the plane are ignored', () => {
    const outline = faceOutline([cube([0, 0, 0], 2)], [1, 2, 1], [0, 1, 0])!;
    expect(outline).toHaveLength(4);
    for (const p of outline) expect(p[1]).toBe(2);
    expect(faceArea(outline)).toBeCloseTo(4, 9);
  });

  test('vertices of a split mesh weld within 0.1 mm', () => {
    const a = mesh(
      [
        [0, 0, 0],
        [1, 0, 0],
        [1, 0, 1],
      ],
      [[0, 2, 1]],
    );
    const b = mesh(
      [
        [0, 0, 0.00002],
        [1.00002, 0, 1],
        [0, 0, 1],
      ],
      [[0, 2, 1]],
    );
    const outline = faceOutline([a, b], [0.5, 0, 0.5], [0, 1, 0])!;
    expect(outline).toHaveLength(4);
  });

  test('no in-plane triangles, no outline', () => {
    expect(faceOutline([cube([0, 0, 0], 1)], [0, 5, 0], [0, 1, 0])).toBeNull();
  });
});

describe('bolt centres', () => {
  test('an entity with two holes gives two centres; small fragments do not count', () => {
    const fragment = mesh(
      [
        [9, 9, 9],
        [9.1, 9, 9],
        [9, 9.1, 9],
      ],
      [[0, 1, 2]],
    );
    const centres = boltCentres([cube([0, 0, 0], 0.02), cube([0.1, 0, 0], 0.02), fragment]);
    expect(centres).toHaveLength(2);
    const xs = centres.map((c) => c[0]).sort((a, b) => a - b);
    expect(xs[0]).toBeCloseTo(0.01, 9);
    expect(xs[1]).toBeCloseTo(0.11, 9);
  });

  test('an instanced piece gives the centre of its box', () => {
    const piece = { ...cube([1, 1, 1], 2), instanced: true };
    expect(boltCentres([piece])).toEqual([[2, 2, 2]]);
  });

  test('principal axes follow a diagonal row of centres', () => {
    const centres: Vec3[] = [0, 1, 2, 3].map((i) => [i, 0, i]);
    const axes = boltAxes(centres, [0, 0, 0], [1, 0, 0], [0, 0, 1]);
    expect(Math.abs(dot(axes.u, [Math.SQRT1_2, 0, Math.SQRT1_2]))).toBeCloseTo(1, 9);
    expect(dot(axes.u, axes.v)).toBeCloseTo(0, 9);
    axes.origin.forEach((v, i) => expect(v).toBeCloseTo([1.5, 0, 1.5][i]!, 9));
  });
});
