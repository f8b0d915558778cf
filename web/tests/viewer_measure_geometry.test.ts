import { describe, expect, test } from 'vitest';
import {
  angleAt,
  angleBetweenEdges,
  circleThrough,
  clusterValues,
  combinedBox,
  faceArea,
  facesParallel,
  footOnLine,
  orientedBox,
  planeBasis,
  planFootToAxis,
  radiusDrawing,
  xyzLegs,
} from '../src/viewer/measure/geometry';
import { dot, length, type Vec3 } from '../src/viewer/math/vec3';

const close = (a: readonly number[], b: readonly number[], digits = 9) =>
  a.forEach((v, i) => expect(v).toBeCloseTo(b[i]!, digits));

describe('plane-to-plane check', () => {
  const tilt = (deg: number): Vec3 => [
    Math.sin((deg * Math.PI) / 180),
    Math.cos((deg * Math.PI) / 180),
    0,
  ];
  test.each([
    [0, true],
    [1.1, true],
    [1.2, false],
    [5, false],
    [180, true],
    [178.8, false],
  ])('a face tilted by %s° is parallel: %s', (deg, ok) => {
    expect(facesParallel([0, 1, 0], tilt(deg))).toBe(ok);
  });

  test('normals of any length are compared as directions', () => {
    expect(facesParallel([0, 3, 0], [0, -0.2, 0])).toBe(true);
  });
});

describe('circle through three points', () => {
  test('three points of a circle give its centre and radius', () => {
    const c = circleThrough([3, 1, 0], [1, 3, 0], [-1, 1, 0])!;
    close(c.center, [1, 1, 0]);
    expect(c.radius).toBeCloseTo(2, 9);
  });

  test('a tilted circle keeps its plane', () => {
    const c = circleThrough([1, 0, 0], [0, Math.SQRT1_2, Math.SQRT1_2], [-1, 0, 0])!;
    close(c.center, [0, 0, 0]);
    expect(c.radius).toBeCloseTo(1, 9);
    expect(Math.abs(dot(c.normal, [0, 1, -1]) / Math.SQRT2)).toBeCloseTo(1, 9);
  });

  test.each([
    [
      [0, 0, 0],
      [1, 1, 1],
      [2, 2, 2],
    ],
    [
      [0, 0, 0],
      [1, 0, 0],
      [1000, 1e-6, 0],
    ],
    [
      [0, 0, 0],
      [0, 0, 0],
      [1, 0, 0],
    ],
  ] as [Vec3, Vec3, Vec3][])('collinear points %j %j %j have no circle', (a, b, c) => {
    expect(circleThrough(a, b, c)).toBeNull();
  });

  test('a collinear radius measurement draws a plain segment from the first to the third point', () => {
    expect(
      radiusDrawing([
        [0, 0, 0],
        [1, 0, 0],
        [2, 0, 0],
      ]),
    ).toEqual({
      kind: 'segment',
      from: [0, 0, 0],
      to: [2, 0, 0],
    });
    expect(
      radiusDrawing([
        [1, 0, 0],
        [0, 1, 0],
        [-1, 0, 0],
      ]).kind,
    ).toBe('circle');
    expect(
      radiusDrawing([
        [1, 0, 0],
        [0, 1, 0],
      ]),
    ).toEqual({
      kind: 'segments',
      points: [
        [1, 0, 0],
        [0, 1, 0],
      ],
    });
  });
});

describe('angles', () => {
  test('A-V-B gives the angle at the middle point; a zero leg gives none', () => {
    expect(angleAt([1, 0, 0], [0, 0, 0], [0, 0, 1])).toBeCloseTo(90, 9);
    expect(angleAt([1, 0, 0], [0, 0, 0], [-1, 1e-9, 0])).toBeCloseTo(180, 6);
    expect(angleAt([0.00005, 0, 0], [0, 0, 0], [0, 0, 1])).toBeNull();
  });

  test('edges meeting at a corner give the angle between their directions toward the edges', () => {
    // Both edges point away from the corner, even though the second is given toward it.
    const a = angleBetweenEdges(
      [
        [0, 0, 0],
        [1, 0, 0],
      ],
      [
        [1, 1, 0],
        [0, 0, 0],
      ],
    )!;
    close(a.vertex, [0, 0, 0]);
    expect(a.degrees).toBeCloseTo(45, 9);
  });

  test('skew edges meet at the midpoint of their closest points', () => {
    const a = angleBetweenEdges(
      [
        [0, 0, 0],
        [2, 0, 0],
      ],
      [
        [0, 1, 0],
        [0, 1, 2],
      ],
    )!;
    close(a.vertex, [0, 0.5, 0]);
    expect(a.degrees).toBeCloseTo(90, 9);
  });

  test('parallel edges use the midpoint of the two midpoints', () => {
    const a = angleBetweenEdges(
      [
        [0, 0, 0],
        [2, 0, 0],
      ],
      [
        [0, 2, 0],
        [4, 2, 0],
      ],
    )!;
    close(a.vertex, [1.5, 1, 0]);
    expect(Number.isFinite(a.degrees)).toBe(true);
  });
});

describe('feet of perpendiculars', () => {
  test('the foot on an edge line beyond the edge extends the guide to it', () => {
    const f = footOnLine([3, 1, 0], [0, 0, 0], [1, 0, 0]);
    close(f.foot, [3, 0, 0]);
    expect(f.distance).toBeCloseTo(1, 9);
    expect(f.guide).toEqual([
      [0, 0, 0],
      [3, 0, 0],
    ]);
  });

  test('the plan foot to a grid axis stays at the point height', () => {
    const f = planFootToAxis([2, 5, 3], [0, 0, 0], [10, 0, 0]);
    close(f.foot, [2, 5, 0]);
    expect(f.distance).toBeCloseTo(3, 9);
    expect(f.guide).toEqual([
      [0, 5, 0],
      [10, 5, 0],
    ]);
    const before = planFootToAxis([-4, 1, 1], [0, 0, 0], [10, 0, 0]);
    close(before.guide[0], [-4, 1, 0]);
  });

  test('a vertical axis falls back to the 3-D foot', () => {
    const f = planFootToAxis([1, 2, 0], [0, 0, 0], [0, 10, 0]);
    close(f.foot, [0, 2, 0]);
    expect(f.distance).toBeCloseTo(1, 9);
  });
});

describe('face area, legs, clusters and boxes', () => {
  test('the area of a 2 × 0.25 rectangle out of plan is 0.5', () => {
    expect(
      faceArea([
        [0, 0, 0],
        [2, 0, 0],
        [2, 0.25, 0.25],
        [0, 0.25, 0.25],
      ]),
    ).toBeCloseTo(0.25 * Math.SQRT2 * 2, 9);
    expect(
      faceArea([
        [5, 5, 5],
        [7, 5, 5],
        [7, 5, 6],
        [5, 5, 6],
      ]),
    ).toBeCloseTo(2, 9);
  });

  test('xyz legs: the vertical leg is labelled Z and legs under 0.1 mm are left out', () => {
    const legs = xyzLegs([0, 0, 0], [1, 2, 3]);
    expect(legs.map((l) => [l.label, l.length])).toEqual([
      ['X', 1],
      ['Y', 3],
      ['Z', 2],
    ]);
    expect(legs[1]!.to).toEqual([1, 0, 3]);
    expect(xyzLegs([0, 0, 0], [1, 0.00009, 0]).map((l) => l.label)).toEqual(['X']);
  });

  test('cluster values join within 5 mm', () => {
    expect(clusterValues([0.1, 0, 0.004, 0.104, 0.2])).toEqual(
      [0.002, 0.102, 0.2].map((v) => expect.closeTo(v, 9)),
    );
    expect(clusterValues([])).toEqual([]);
  });

  test.each([[[0, 1, 0]], [[0.95, 0.1, 0]], [[0.3, 0.3, 0.9]]] as [Vec3][])(
    'the plane basis of %j is orthonormal',
    (n) => {
      const [r, s] = planeBasis(n);
      expect(length(r)).toBeCloseTo(1, 9);
      expect(length(s)).toBeCloseTo(1, 9);
      expect(dot(r, s)).toBeCloseTo(0, 9);
      expect(dot(r, n)).toBeCloseTo(0, 9);
    },
  );

  test('the combined box takes Y as height and the larger plan side as length', () => {
    const box = combinedBox([
      { min: [0, 0, 0], max: [1, 3, 2] },
      { min: [-1, 0, 0], max: [0, 1, 4] },
    ])!;
    expect([box.length, box.width, box.height, box.volume, box.count]).toEqual([4, 2, 3, 24, 2]);
    expect(box.corners).toHaveLength(8);
  });

  test('the oriented box of a rotated beam gives its own length, width and height', () => {
    const c = Math.SQRT1_2;
    // Rotated 45° about Y: its local X runs along the plan diagonal.
    const transform = [c, 0, -c, 0, 0, 1, 0, 0, c, 0, c, 0, 0, 0, 0, 1];
    const local: Vec3[] = [];
    for (const x of [0, 4])
      for (const y of [0, 0.5]) for (const z of [0, 0.2]) local.push([x, y, z]);
    const world = local.map(([x, y, z]): Vec3 => [c * x + c * z, y, -c * x + c * z]);
    const box = orientedBox(transform, world, { min: [0, 0, 0], max: [1, 1, 1] });
    expect(box.length).toBeCloseTo(4, 9);
    expect(box.width).toBeCloseTo(0.2, 9);
    expect(box.height).toBeCloseTo(0.5, 9);
    expect(box.volume).toBeCloseTo(0.4, 9);
    const plain = orientedBox(null, world, { min: [0, 0, 0], max: [2, 1, 3] });
    expect([plain.length, plain.width, plain.height]).toEqual([3, 2, 1]);
  });
});
