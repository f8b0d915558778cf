import { describe, expect, test } from 'vitest';
import { f32Down, f32Up, PieceBVH, rayMeetsBox } from '../src/viewer/raycast/bvh';
import { Raycaster } from '../src/viewer/raycast/raycaster';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { Ray } from '../src/viewer/types';
import { boxPiece, makeEngine, seeded } from './raycast_scene';

describe('outward rounding to 32-bit floats', () => {
  test.each([0.1, -0.1, 1 / 3, -1e7 - 0.3, 5_000_000.2, 1e-50, -1e-50, 0.5, 0])('%s', (x) => {
    const lo = f32Down(x);
    const hi = f32Up(x);
    expect(Math.fround(lo)).toBe(lo);
    expect(Math.fround(hi)).toBe(hi);
    expect(lo).toBeLessThanOrEqual(x);
    expect(hi).toBeGreaterThanOrEqual(x);
    if (Math.fround(x) === x) {
      expect([lo, hi]).toEqual([x, x]);
    } else {
      // Neighbours: no 32-bit float lies strictly between them.
      const mid = Math.fround((lo + hi) / 2);
      expect(mid === lo || mid === hi).toBe(true);
    }
  });
});

describe('slab test', () => {
  const box = [0, 0, 0, 1, 1, 1];
  test.each<[string, Ray, number, boolean]>([
    ['straight through', { origin: [0.5, 0.5, 5], direction: [0, 0, -1] }, Infinity, true],
    [
      'beside it, parallel to an axis',
      { origin: [1.5, 0.5, 5], direction: [0, 0, -1] },
      Infinity,
      false,
    ],
    ['on its face, parallel to it', { origin: [1, 0.5, 5], direction: [0, 0, -1] }, Infinity, true],
    ['wholly behind the origin', { origin: [0.5, 0.5, 5], direction: [0, 0, 1] }, Infinity, false],
    ['from inside', { origin: [0.5, 0.5, 0.5], direction: [0, 0, 1] }, Infinity, true],
    ['beyond the distance', { origin: [0.5, 0.5, 5], direction: [0, 0, -1] }, 3.9, false],
    [
      'diagonal miss',
      { origin: [3, 0, 0.5], direction: [-Math.SQRT1_2, -Math.SQRT1_2, 0] },
      Infinity,
      false,
    ],
  ])('%s', (_name, ray, max, meets) => {
    expect(rayMeetsBox(ray, box, 0, max)).toBe(meets);
  });
});

function randomScene(n: number, random: () => number) {
  const pieces = [];
  for (let i = 0; i < n; i++) {
    const c: Vec3 = [random() * 40 - 20, random() * 40 - 20, random() * 40 - 20];
    const h: Vec3 = [0.2 + random() * 2, 0.2 + random() * 2, 0.2 + random() * 2];
    pieces.push(
      boxPiece(
        1000 + i,
        [c[0] - h[0], c[1] - h[1], c[2] - h[2]],
        [c[0] + h[0], c[1] + h[1], c[2] + h[2]],
        {
          origin: [Math.round(c[0]), 0, Math.round(c[2])],
        },
      ),
    );
  }
  return pieces;
}

function randomRays(count: number, random: () => number): Ray[] {
  const rays: Ray[] = [];
  for (let i = 0; i < count; i++) {
    const origin: Vec3 = [random() * 80 - 40, random() * 80 - 40, random() * 80 - 40];
    const toward: Vec3 = [random() * 30 - 15, random() * 30 - 15, random() * 30 - 15];
    const d: Vec3 = [toward[0] - origin[0], toward[1] - origin[1], toward[2] - origin[2]];
    const l = Math.hypot(...d);
    rays.push({ origin, direction: [d[0] / l, d[1] / l, d[2] / l] });
  }
  // Axis-aligned rays exercise the zero-direction slabs.
  for (let i = 0; i < 30; i++) {
    const axis = i % 3;
    const origin: [number, number, number] = [
      random() * 40 - 20,
      random() * 40 - 20,
      random() * 40 - 20,
    ];
    origin[axis] = 50;
    const direction: [number, number, number] = [0, 0, 0];
    direction[axis] = -1;
    rays.push({ origin, direction });
  }
  return rays;
}

describe('piece hierarchy', () => {
  test('above 100 pieces it gives the same hits as the whole list', () => {
    const random = seeded(79);
    const pieces = randomScene(400, random);
    const { engine } = makeEngine(pieces);
    const flat = new Raycaster();
    let hits = 0;
    for (const ray of randomRays(300, random)) {
      const expected = flat.intersect(ray, pieces);
      const got = engine.castWorldRay(ray, Infinity);
      expect(got?.expressId ?? null).toBe(expected?.expressId ?? null);
      if (expected) {
        hits++;
        expect(got!.distance).toBe(expected.distance);
      }
    }
    // The table is only worth something when many rays hit.
    expect(hits).toBeGreaterThan(100);
  });

  test.each([
    [100, false],
    [101, true],
  ])('with %s pieces the hierarchy narrows the candidates: %s', (n, narrowed) => {
    const { engine } = makeEngine(randomScene(n, seeded(n)));
    const ray: Ray = { origin: [0, 100, 0], direction: [0, -1, 0] };
    const candidates = engine.flatIndex.candidates(ray, Infinity, () => true);
    expect(candidates.length < n).toBe(narrowed);
    // Hidden pieces never become candidates either way.
    expect(engine.flatIndex.candidates(ray, Infinity, () => false)).toEqual([]);
  });

  test('median splits stop at leaves of at most 8 pieces', () => {
    const pieces = randomScene(1000, seeded(5));
    const bvh = new PieceBVH(pieces);
    // Halving 1000 pieces seven times leaves 7 or 8 per leaf: 255 nodes (4 per leaf would give 511).
    expect(bvh.nodeTotal).toBe(255);
    // A ray through everything returns each piece it meets once.
    const all = bvh.query({ origin: [-100, 0, 0], direction: [1, 0, 0] }, Infinity, []);
    expect(new Set(all).size).toBe(all.length);
    const small = new PieceBVH(randomScene(3, seeded(6)));
    expect([small.nodeTotal, small.nodeCapacity]).toEqual([1, 3]);
  });
});
