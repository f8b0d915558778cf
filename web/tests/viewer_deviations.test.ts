// Scan-to-model deviations: signed distances from points to the scene's triangles, through the
// scene store's own batches (flat and quantised), instanced occurrences and model placements.
import { describe, expect, test } from 'vitest';
import { computeDeviations, sceneTriangles } from '../src/viewer/renderer/deviations';
import { PointCloudStore } from '../src/viewer/renderer/point_clouds';
import { createScene } from '../src/viewer/renderer/scene';
import type { Vec3 } from '../src/panels/clash/types';
import type { MeshData } from '../src/viewer/types';
import { boxTriangles } from './clash/clash_fixture';

const FAR = 480_000; // a projected model: metres from its origin matter

/** An axis-aligned box with outward faces, positions relative to `origin`. */
function slab(id: number, min: Vec3, max: Vec3, origin: [number, number, number]): MeshData {
  const { positions, indices } = boxTriangles(min, max);
  return {
    expressId: id,
    positions,
    normals: new Float32Array(positions.length),
    indices,
    color: [0.5, 0.5, 0.5, 1],
    origin,
  };
}

function cloud(points: number[][], origin: [number, number, number]) {
  const store = new PointCloudStore();
  store.add([
    {
      expressId: 1,
      modelIndex: 9,
      origin,
      pointCount: points.length,
      positions: new Float32Array(points.flat()),
    },
  ]);
  return store;
}

describe('scan-to-model deviations', () => {
  // A 10 m × 10 m slab, 0.3 m thick, top at z = 0.3, far from the origin.
  const mesh = slab(100, [0, 0, 0], [10, 10, 0.3], [FAR, FAR, 0]);
  const points = [
    [5, 5, 0.32], // 0.02 above the top
    [5, 5, -0.005], // 0.005 below the bottom
    [5, 5, 0.25], // 0.05 inside, under the top
    [12, 5, 0.15], // 2 beside the slab
  ];
  const expected = [0.02, 0.005, -0.05, 2];

  test.each([
    ['flat batches', false],
    ['quantised batches', true],
  ])('%s: the distances and their sides', (_, quantized) => {
    const scene = createScene();
    scene.setQuantized(quantized);
    scene.addMeshes([mesh], false);
    expect(scene.batches()[0]!.quantized !== null).toBe(quantized);
    const soup = sceneTriangles(scene.batches(), scene.instanced(), (m) => scene.placement(m));
    expect(soup.count).toBe(12);
    const store = cloud(points, [FAR, FAR, 0]);
    const { report, values } = computeDeviations(soup, store.list());
    const got = [...values.values()][0]!;
    // Quantised positions snap to a 16-bit grid over the slab (10 m / 65535 per step).
    const tolerance = quantized ? 2e-4 : 1e-6;
    expected.forEach((d, i) => expect(Math.abs(got[i]! - d)).toBeLessThan(tolerance));
    expect(report.pointsProcessed).toBe(4);
    expect(report.bvhNodes).toBeGreaterThan(1);
    expect(report.suggestedHalfRange).toBeCloseTo(0.01, 9);
  });

  test('a moved model moves its triangles; the half range follows the extent', () => {
    const scene = createScene();
    const big = slab(100, [0, 0, 0], [40, 30, 1], [0, 0, 0]);
    big.modelIndex = 2;
    scene.addMeshes([big], false);
    scene.setModelTranslation(2, [0, 0, 5]);
    const soup = sceneTriangles(scene.batches(), scene.instanced(), (m) => scene.placement(m));
    const { report, values } = computeDeviations(soup, cloud([[20, 15, 6.5]], [0, 0, 0]).list());
    expect([...values.values()][0]![0]).toBeCloseTo(0.5, 6);
    expect(report.suggestedHalfRange).toBeCloseTo(0.04, 9);
  });

  test('instanced occurrences count as triangles where they are placed', () => {
    const scene = createScene();
    const template = slab(0, [0, 0, 0], [1, 1, 1], [0, 0, 0]);
    const at = (x: number) => new Float32Array([1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
    scene.addInstancedShard(
      {
        version: 1,
        templates: [
          {
            positions: template.positions,
            normals: template.normals,
            indices: template.indices,
            origin: [0, 0, 0],
          },
        ],
        instances: [
          { templateIndex: 0, entityId: 7, color: [1, 1, 1, 1], transform: at(0) },
          { templateIndex: 0, entityId: 8, color: [1, 1, 1, 1], transform: at(10) },
        ],
      },
      0,
    );
    const soup = sceneTriangles(scene.batches(), scene.instanced(), (m) => scene.placement(m));
    expect(soup.count).toBe(24);
    const { values } = computeDeviations(soup, cloud([[10.5, 0.5, 1.25]], [0, 0, 0]).list());
    expect([...values.values()][0]![0]).toBeCloseTo(0.25, 6);
  });

  test('without meshes every value is NaN and the half range is 0.05 m', () => {
    const soup = sceneTriangles([], [], () => ({ translation: [0, 0, 0], rotation: null }));
    const { report, values } = computeDeviations(soup, cloud([[0, 0, 0]], [0, 0, 0]).list());
    expect(Number.isNaN([...values.values()][0]![0])).toBe(true);
    expect(report).toEqual({ pointsProcessed: 1, bvhNodes: 0, suggestedHalfRange: 0.05 });
  });
});
