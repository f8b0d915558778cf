import { describe, expect, it } from 'vitest';

import { PointCloudSpatialIndex } from '../../src/data/pointclouds/spatial_index';
import { nearestPoint, type PointCloudSet } from '../../src/viewer/raycast/point_clouds';
import type { Mat4 } from '../../src/viewer/math/mat4';
import type { Vec3 } from '../../src/viewer/math/vec3';
import { boxPiece, makeEngine } from '../raycast_scene';

const chunk = (pts: number[][], classes?: number[]) => ({
  positions: new Float32Array(pts.flat()),
  classifications: classes ? new Uint8Array(classes) : undefined,
  count: pts.length,
  firstId: 0,
});

const query = (over: Partial<Parameters<PointCloudSpatialIndex['raycast']>[0]> = {}) => ({
  origin: [0, 0, 0] as const,
  direction: [1, 0, 0] as const,
  maxDistance: Infinity,
  radiusAt: () => 0.05,
  accept: () => true,
  ...over,
});

describe('PointCloudSpatialIndex', () => {
  it('finds the nearest point along the ray within the radius', () => {
    const index = new PointCloudSpatialIndex();
    index.append(
      chunk([
        [5, 0.01, 0],
        [3, 0.2, 0],
        [4, -0.02, 0.02],
        [-2, 0, 0],
      ]),
    );
    expect(index.raycast(query())).toEqual({
      point: [4, Math.fround(-0.02), Math.fround(0.02)],
      distance: 4,
    });
    expect(index.raycast(query({ maxDistance: 3.9 }))).toBeNull();
    // A wider radius takes the point off to the side, which is nearer along the ray.
    expect(index.raycast(query({ radiusAt: () => 0.3 }))!.distance).toBe(3);
  });

  it('closes at a tiny cap, logs once and ignores later points', () => {
    for (const [what, options, text] of [
      ['points', { maxPoints: 2 }, 'points limit (2 points in 2 cells, cell size 0.5 m)'],
      ['cells', { maxCells: 1 }, 'cells limit (1 points in 1 cells, cell size 0.5 m)'],
    ] as const) {
      const logs: string[] = [];
      const index = new PointCloudSpatialIndex({ ...options, log: (t) => logs.push(t) });
      index.append(
        chunk([
          [0, 0, 0],
          [10, 0, 0],
          [20, 0, 0],
        ]),
      );
      index.append(chunk([[30, 0, 0]]));
      expect(logs.length, what).toBe(1);
      expect(logs[0], what).toBe(
        `[PointCloudSpatialIndex] measure-snap index closed at its ${text}. Later points still render, but the measure tool cannot snap to them.`,
      );
      expect(index.raycast(query({ origin: [25, 0, 0] })), what).toBeNull();
    }
  });

  it('walks at most min(8192, 8 + 3 ceil(length / cell)) steps', () => {
    const index = new PointCloudSpatialIndex();
    index.append(
      chunk([
        [0, 0, 0],
        [10, 0, 0],
      ]),
    );
    // No point on this line: the walk runs its whole budget over the grown bounds (12 m).
    index.raycast(query({ origin: [-2, 1.5, 0] }));
    expect(index.lastWalkSteps).toBeGreaterThan(10);
    expect(index.lastWalkSteps).toBeLessThanOrEqual(8 + 3 * Math.ceil(16 / 0.5));
    const far = new PointCloudSpatialIndex({ cellSize: 0.001 });
    far.append(
      chunk([
        [0, 0, 0],
        [100, 0, 0],
      ]),
    );
    far.raycast(query({ origin: [-1, 0.003, 0], radiusAt: () => 0.0001 }));
    expect(far.lastWalkSteps).toBe(8192);
  });

  it('skips masked classes and points the clip state removes', () => {
    const index = new PointCloudSpatialIndex();
    index.append(
      chunk(
        [
          [2, 0, 0],
          [3, 0, 0],
          [4, 0, 0],
        ],
        [2, 6, 9],
      ),
    );
    const set: PointCloudSet = {
      expressId: 7,
      modelIndex: 0,
      index,
      model: null,
      classMask: new Uint32Array([~(1 << 2) >>> 0]),
    };
    const ray = {
      origin: [0, 0, 0] as [number, number, number],
      direction: [1, 0, 0] as [number, number, number],
    };
    const hit = nearestPoint(
      ray,
      [set],
      Infinity,
      () => 0.05,
      () => true,
      (p) => p[0] > 3.5,
    );
    expect(hit?.point[0]).toBe(4);
    expect(hit?.expressId).toBe(7);
  });

  it('searches a placed set in its frame', () => {
    const index = new PointCloudSpatialIndex();
    index.append(chunk([[1, 0, 0]]));
    // Placed 10 m along y, scaled by 2.
    const model: Mat4 = new Float64Array([2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 10, 0, 1]);
    const set: PointCloudSet = { expressId: 1, modelIndex: 0, index, model };
    const ray = {
      origin: [0, 10, 0] as [number, number, number],
      direction: [1, 0, 0] as [number, number, number],
    };
    const hit = nearestPoint(
      ray,
      [set],
      Infinity,
      () => 0.05,
      () => true,
      () => true,
    );
    expect(hit?.point).toEqual([2, 10, 0]);
    expect(hit?.distance).toBeCloseTo(2, 9);
  });
});

describe('snapping to indexed points', () => {
  // A wall face at z = 1 seen from z = 10: the hit is 9 away, where 8 px are 0.36.
  it.each<[string, Vec3, boolean]>([
    ['1 cm in front of the wall', [0.2, 0.1, 1.01], false],
    ['clearly in front', [0.2, 0.1, 2], true],
  ])('a point %s wins: %s', (_name, point, wins) => {
    const s = makeEngine([boxPiece(1, [-5, -5, 0], [5, 5, 1])]);
    s.aim([0.2, 0.1, 10], [0.2, 0.1, 0]);
    const index = new PointCloudSpatialIndex();
    index.append(chunk([[...point]]));
    s.engine.setPointCloudProvider(() => [{ expressId: 50, modelIndex: 1, index, model: null }]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null);
    expect(r.snapTarget?.type).toBe(wins ? 'point_cloud' : 'face');
  });
});
