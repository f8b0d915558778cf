import { describe, expect, test } from 'vitest';
import { createScene } from '../src/viewer/renderer/scene';
import { buildLevel1 } from '../src/viewer/renderer/scene/level1';
import type { Batch } from '../src/viewer/renderer/scene_contract';
import type { MeshData } from '../src/viewer/types';
import { grid } from './viewer_scene_fixture';

/** The first `triangles` triangles of a mesh. */
function cut(m: MeshData, triangles: number): MeshData {
  return { ...m, indices: m.indices.slice(0, triangles * 3) };
}

function batchOf(meshes: MeshData[]): Batch {
  const scene = createScene();
  scene.addMeshes(meshes, false);
  const [b] = scene.batches();
  return b!;
}

const pickValue = (b: Batch, v: number) => new Uint32Array(b.vertexData)[v * 7 + 6]!;

describe('level-1 index buffers', () => {
  test.each([
    [499, false],
    [500, true],
  ])('a dense batch of %i triangles gets one: %s', (triangles, made) => {
    // A strip of a 1 cm grid: far finer than the 2 % of its diagonal that the cells measure.
    const b = batchOf([cut(grid(1, 100), triangles)]);
    expect(b.lod1Indices !== null).toBe(made);
  });

  test('a dense grid keeps fewer than 75 % of its indices and only whole triangles', () => {
    const b = batchOf([grid(1, 100)]);
    const lod = b.lod1Indices!;
    expect(lod.length).toBeGreaterThan(0);
    expect(lod.length).toBeLessThan(0.75 * b.indices.length);
    expect(lod.length % 3).toBe(0);
    for (let i = 0; i < lod.length; i += 3) {
      const [a, c, d] = [lod[i]!, lod[i + 1]!, lod[i + 2]!];
      expect(a !== c && c !== d && a !== d).toBe(true);
      expect(Math.max(a, c, d)).toBeLessThan(b.vertexCount);
    }
  });

  test('a coarse mesh that would keep most of its triangles gets none', () => {
    // 16 quads a side over 1 m: each cell (2.8 cm) holds one vertex, nothing collapses.
    expect(batchOf([grid(1, 16)]).lod1Indices).toBeNull();
  });

  test('clusters never join two entities', () => {
    // Two entities on the same spot: each keeps its own coarse triangles.
    const b = batchOf([grid(1, 60), grid(2, 60)]);
    const lod = b.lod1Indices!;
    const seen = new Set<number>();
    for (let i = 0; i < lod.length; i += 3) {
      const values = [lod[i]!, lod[i + 1]!, lod[i + 2]!].map((v) => pickValue(b, v));
      expect(new Set(values).size).toBe(1);
      seen.add(values[0]!);
    }
    expect(seen.size).toBe(2);
  });

  test('vertices beyond the packed key range still cluster by their cell', () => {
    // Two 1 cm grids 10 m apart, clustered with 4 cm cells: the second lies 250 cells from the
    // first vertex's cell, outside the packed range.
    const near = grid(1, 50, { size: 0.5 });
    const far = grid(1, 50, { size: 0.5, at: [10, 0, 0] });
    const count = near.positions.length / 3;
    const positions = new Float32Array([...near.positions, ...far.positions]);
    const indices = new Uint32Array([...near.indices, ...far.indices.map((i) => i + count)]);
    const slots = new Uint32Array(2 * count);
    const lod = buildLevel1(positions, 3, 0, slots, indices, 2)!;
    const farTriangles = [];
    for (let i = 0; i < lod.length; i += 3) {
      const inFar = [lod[i]!, lod[i + 1]!, lod[i + 2]!].map((v) => v >= count);
      expect(new Set(inFar).size).toBe(1);
      if (inFar[0]) farTriangles.push(i);
    }
    expect(farTriangles.length).toBeGreaterThan(0);
    expect(farTriangles.length * 3).toBeLessThan(0.75 * far.indices.length);
  });

  test('streaming fragments go without one until the finish merges them', async () => {
    const scene = createScene();
    scene.addMeshes([grid(1, 100)], true);
    expect(scene.batches()[0]!.lod1Indices).toBeNull();
    await scene.finalizeStreaming(8);
    expect(scene.batches()[0]!.lod1Indices).not.toBeNull();
  });

  test('triangles inside one cell collapse and are dropped; the others are kept whole', () => {
    // Cells of 2 m (2 % of a 100 m diagonal): 400 slivers of 10 cm, each within one cell, and
    // 200 triangles whose corners sit in three different cells.
    const points: number[] = [];
    const indices: number[] = [];
    const add = (...p: number[][]) => {
      const first = points.length / 3;
      for (const q of p) points.push(...q);
      indices.push(first, first + 1, first + 2);
    };
    for (let i = 0; i < 400; i++) {
      const c = 2 * (i % 40) + 1;
      add([c, 1, 1], [c + 0.05, 1, 1], [c, 1.05, 1]);
    }
    for (let i = 0; i < 200; i++) add([i % 40, 20, 0], [(i % 40) + 6, 20, 0], [i % 40, 26, 0]);
    const lod = buildLevel1(
      new Float32Array(points),
      3,
      0,
      new Uint32Array(points.length / 3),
      new Uint32Array(indices),
      100,
    )!;
    expect(lod.length).toBe(200 * 3);
    expect(Math.min(...lod)).toBeGreaterThanOrEqual(400 * 3);
  });

  test('a batch whose every triangle collapses gets none', () => {
    const points: number[] = [];
    for (let i = 0; i < 500; i++) points.push(0, 0, 0, 0.01, 0, 0, 0, 0.01, 0);
    const indices = Uint32Array.from({ length: 1500 }, (_, i) => i);
    expect(
      buildLevel1(new Float32Array(points), 3, 0, new Uint32Array(1500), indices, 10),
    ).toBeNull();
  });

  test('a batch without extent gets none', () => {
    const flat = grid(1, 100, { size: 0 });
    expect(batchOf([flat]).lod1Indices).toBeNull();
  });
});
