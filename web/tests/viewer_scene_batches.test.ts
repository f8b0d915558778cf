import { describe, expect, test, vi } from 'vitest';
import { createScene, SCENE_MESSAGES } from '../src/viewer/renderer/scene';
import {
  FLAT_VERTEX_STRIDE,
  QUANTIZED_VERTEX_STRIDE,
  type Batch,
} from '../src/viewer/renderer/scene_contract';
import type { MeshData } from '../src/viewer/types';
import { box, GREY, RED, type BoxOptions } from './viewer_scene_fixture';

/** World-free (batch-origin-added) positions of a flat batch, in f64. */
function flatPositions(b: Batch): number[][] {
  const f = new Float32Array(b.vertexData);
  const words = FLAT_VERTEX_STRIDE / 4;
  const out: number[][] = [];
  for (let v = 0; v < b.vertexCount; v++) {
    out.push([0, 1, 2].map((a) => f[v * words + a]! + b.origin[a]!));
  }
  return out;
}

function pickValues(b: Batch): number[] {
  const u = new Uint32Array(b.vertexData);
  const words = FLAT_VERTEX_STRIDE / 4;
  return Array.from({ length: b.vertexCount }, (_, v) => u[v * words + 6]!);
}

/** Every input vertex (positions + origin) in f64, in input order. */
function inputPositions(meshes: MeshData[]): number[][] {
  return meshes.flatMap((m) => {
    const o = m.origin ?? [0, 0, 0];
    return Array.from({ length: m.positions.length / 3 }, (_, v) =>
      [0, 1, 2].map((a) => m.positions[v * 3 + a]! + o[a]!),
    );
  });
}

function maxError(a: number[][], b: number[][]): number {
  expect(a.length).toBe(b.length);
  let e = 0;
  a.forEach((p, i) => p.forEach((v, k) => (e = Math.max(e, Math.abs(v - b[i]![k]!)))));
  return e;
}

describe('buckets', () => {
  test.each<[string, BoxOptions, BoxOptions, number]>([
    ['same colour and model', {}, { at: [5, 0, 0] }, 1],
    ['another colour', {}, { color: RED }, 2],
    ['a colour the screen cannot tell apart', {}, { color: [0.5001, 0.5, 0.5, 1] }, 1],
    ['another alpha', {}, { color: [0.5, 0.5, 0.5, 0.5] }, 2],
    ['another model', {}, { modelIndex: 1 }, 2],
    [
      'another finish',
      { material: { metallic: 0, roughness: 0.5 } },
      { material: { metallic: 1, roughness: 0.5 } },
      2,
    ],
    ['a finish against none', {}, { material: { metallic: 0, roughness: 0.5 } }, 2],
  ])('%s', (_name, a, b, batches) => {
    const scene = createScene();
    scene.addMeshes([box(1, a), box(2, b)], false);
    expect(scene.batches()).toHaveLength(batches);
  });

  test('a batch records its model and its key colour', () => {
    const scene = createScene();
    scene.addMeshes([box(1, { modelIndex: 2, color: RED })], false);
    const [b] = scene.batches();
    expect(b!.modelIndex).toBe(2);
    expect(b!.color).toEqual(RED);
  });

  test.each<[string, [number, number, number], [number, number, number], number]>([
    ['one cell', [1, 0, 1], [20, 0, 20], 1],
    ['neighbouring cells along x', [1, 0, 1], [40, 0, 1], 2],
    ['either side of zero', [1, 0, 1], [-3, 0, 1], 2],
    ['another cell in height', [1, 0, 1], [1, 33, 1], 2],
  ])('chunking by 32 m cells: %s', (_name, a, b, batches) => {
    const scene = createScene();
    scene.setSpatialChunking({ cellSize: 32 });
    scene.addMeshes([box(1, { at: a }), box(2, { at: b })], false);
    expect(scene.batches()).toHaveLength(batches);
  });

  test('a mesh sits in the cell of its centre, whatever cell its corner is in', () => {
    const scene = createScene();
    scene.setSpatialChunking({ cellSize: 32 });
    // Corner in cell 0, centre (33.5) in cell 1, together with a box wholly in cell 1.
    scene.addMeshes([box(1, { at: [31, 0, 0], size: 5 }), box(2, { at: [40, 0, 0] })], false);
    expect(scene.batches()).toHaveLength(1);
  });

  test('turning chunking off merges the cells and frees their batches', () => {
    const scene = createScene();
    scene.setSpatialChunking({ cellSize: 32 });
    scene.addMeshes([box(1), box(2, { at: [100, 0, 0] })], false);
    const before = scene.batches().map((b) => b.uid);
    scene.takeRemovedBatchUids();
    scene.setSpatialChunking(null);
    expect(scene.batches()).toHaveLength(1);
    expect(scene.takeRemovedBatchUids().sort()).toEqual([...before].sort());
  });

  test.each([1, 2])('meshes of geometry class %i are not drawn', (geometryClass) => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { geometryClass })], false);
    expect(scene.batches()).toHaveLength(1);
    expect([...scene.entityIds()]).toEqual([1]);
    expect(scene.meshCount()).toBe(1);
  });
});

describe('merged vertex data', () => {
  test('a model a thousand kilometres out keeps its vertices to f32 precision of its size', () => {
    const far = 1e6;
    const meshes = [
      box(1, { origin: [far, 10, far], at: [0.123, 0, 0.456], size: 2.5 }),
      box(2, { origin: [far + 7.25, 10, far - 3.5], at: [0.001, 0.002, 0.003], size: 1 }),
    ];
    const scene = createScene();
    scene.addMeshes(meshes, false);
    const [b] = scene.batches();
    // Relative to the batch origin the numbers are metres, so f32 keeps about a micrometre; the
    // same data narrowed in world coordinates would be off by centimetres.
    expect(maxError(flatPositions(b!), inputPositions(meshes))).toBeLessThan(5e-6);
    expect(Math.abs(b!.origin[0] - far)).toBeLessThan(10);
  });

  test('normals and pick values travel with their vertices', () => {
    const scene = createScene();
    const a = box(1);
    scene.addMeshes([a, box(2, { at: [3, 0, 0] })], false);
    const [b] = scene.batches();
    const f = new Float32Array(b!.vertexData);
    for (let v = 0; v < 8; v++) {
      expect([f[v * 7 + 3], f[v * 7 + 4], f[v * 7 + 5]]).toEqual([
        ...a.normals.subarray(v * 3, v * 3 + 3),
      ]);
    }
    const values = pickValues(b!);
    expect(new Set(values.slice(0, 8)).size).toBe(1);
    expect(scene.decodePick(values[0]!)).toEqual({ expressId: 1, modelIndex: 0, kind: 'mesh' });
    expect(scene.decodePick(values[8]!)).toEqual({ expressId: 2, modelIndex: 0, kind: 'mesh' });
  });

  test('an entity with meshes arriving apart owns one contiguous range', () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { at: [2, 0, 0] }), box(1, { at: [4, 0, 0] })], false);
    const [b] = scene.batches();
    expect(b!.ranges.map((r) => [r.id, r.firstIndex, r.indexCount])).toEqual([
      [1, 0, 72],
      [2, 72, 36],
    ]);
    expect([...b!.slotIds]).toEqual([1, 2]);
    // Entity 1's range names only entity 1's vertices.
    const values = pickValues(b!);
    for (const i of b!.indices.subarray(0, 72))
      expect(scene.decodePick(values[i]!)!.expressId).toBe(1);
    expect(b!.triangleCount).toBe(36);
  });

  test('broken index lists lose only their broken triangles', () => {
    const m = box(1);
    // A triangle naming vertex 99 and a trailing partial triangle.
    m.indices = new Uint32Array([...m.indices, 0, 1, 99, 2, 3]);
    const scene = createScene();
    scene.addMeshes([m, box(2, { at: [2, 0, 0] })], false);
    const [b] = scene.batches();
    expect(b!.indices.length).toBe(72);
    expect(Math.max(...b!.indices)).toBeLessThan(b!.vertexCount);
  });

  test('quantised positions are within half a step of the input, normals within 1/127', () => {
    const far = 5e5;
    const meshes = [
      box(1, { origin: [far, 0, -far], at: [0.3, 0.1, 0.7], size: 3.3 }),
      box(2, { origin: [far, 0, -far], at: [10, 4, 2], size: 0.2 }),
    ];
    const scene = createScene();
    scene.setQuantized(true);
    scene.addMeshes(meshes, false);
    const [b] = scene.batches();
    expect(b!.quantized).not.toBeNull();
    expect(b!.vertexData.byteLength).toBe(b!.vertexCount * QUANTIZED_VERTEX_STRIDE);
    const { min, step } = b!.quantized!;
    const q = new Uint16Array(b!.vertexData);
    const s8 = new Int8Array(b!.vertexData);
    const got = Array.from({ length: b!.vertexCount }, (_, v) =>
      [0, 1, 2].map((a) => b!.origin[a]! + min[a]! + q[v * 8 + a]! * step[a]!),
    );
    const halfStep = Math.max(...step) / 2;
    expect(maxError(got, inputPositions(meshes))).toBeLessThanOrEqual(halfStep + 1e-9);
    const normals = meshes.flatMap((m) => [...m.normals]);
    for (let v = 0; v < b!.vertexCount; v++) {
      for (let a = 0; a < 3; a++) {
        expect(Math.abs(s8[v * 16 + 8 + a]! / 127 - normals[v * 3 + a]!)).toBeLessThanOrEqual(
          1 / 127,
        );
      }
    }
    const u = new Uint32Array(b!.vertexData);
    expect(scene.decodePick(u[3]!)!.expressId).toBe(1);
  });

  test.each([
    ['60 m wide is quantised', 60, true],
    ['70 m wide keeps f32 positions rather than steps over a millimetre', 70, false],
  ])('a batch %s', (_name, width, quantised) => {
    const scene = createScene();
    scene.setQuantized(true);
    scene.addMeshes([box(1), box(2, { at: [width - 1, 0, 0] })], false);
    const [b] = scene.batches();
    expect(b!.quantized !== null).toBe(quantised);
    const stride = quantised ? QUANTIZED_VERTEX_STRIDE : FLAT_VERTEX_STRIDE;
    expect(b!.vertexData.byteLength).toBe(b!.vertexCount * stride);
  });

  test('switching quantisation rebuilds every batch in the other layout', () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { color: RED })], false);
    const flat = scene.batches().map((b) => b.uid);
    scene.takeRemovedBatchUids();
    scene.setQuantized(true);
    expect(scene.batches().every((b) => b.quantized !== null)).toBe(true);
    expect(scene.takeRemovedBatchUids().sort()).toEqual([...flat].sort());
  });
});

describe('streaming', () => {
  test('streamed meshes draw at once as fragments and the finish merges them per bucket', async () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { color: RED })], true);
    scene.addMeshes([box(3, { at: [2, 0, 0] })], true);
    const fragments = scene.batches();
    expect(fragments).toHaveLength(3);
    expect(fragments.every((b) => b.fragment)).toBe(true);
    scene.takeRemovedBatchUids();
    await scene.finalizeStreaming(8);
    const final = scene.batches();
    expect(final).toHaveLength(2);
    expect(final.every((b) => !b.fragment)).toBe(true);
    const grey = final.find((b) => b.color[0] === GREY[0])!;
    expect([...grey.slotIds].sort()).toEqual([1, 3]);
    expect(scene.takeRemovedBatchUids().sort()).toEqual(fragments.map((b) => b.uid).sort());
  });

  test('the finish merges one group of buckets at a time and yields between groups', async () => {
    const scene = createScene();
    const colours: [number, number, number, number][] = [
      [1, 0, 0, 1],
      [0, 1, 0, 1],
      [0, 0, 1, 1],
    ];
    scene.addMeshes(
      colours.map((color, i) => box(i + 1, { color })),
      true,
    );
    const revision = scene.batchRevision;
    const done = scene.finalizeStreaming(1);
    // The first group is merged before the first pause; the others wait for the page.
    expect(scene.batches().filter((b) => b.fragment)).toHaveLength(2);
    expect(scene.batchRevision).toBeGreaterThan(revision);
    await done;
    expect(scene.batches().filter((b) => b.fragment)).toHaveLength(0);
    expect(scene.batches()).toHaveLength(3);
  });

  test.each<[string, (scene: ReturnType<typeof createScene>) => void, number[]]>([
    ['a mesh added outright', (s) => s.addMeshes([box(3, { at: [4, 0, 0] })], false), [1, 2, 3]],
    ['a removal', (s) => s.removeEntities([1]), [2]],
  ])('%s in a streaming bucket merges its fragments at once', (_name, change, ids) => {
    const scene = createScene();
    scene.addMeshes([box(1)], true);
    scene.addMeshes([box(2, { at: [2, 0, 0] })], true);
    change(scene);
    const batches = scene.batches();
    expect(batches).toHaveLength(1);
    expect(batches[0]!.fragment).toBe(false);
    expect([...batches[0]!.slotIds].sort()).toEqual(ids);
  });

  test('a clear during the finish ends it without bringing the old meshes back', async () => {
    const scene = createScene();
    scene.addMeshes([box(1, { color: RED }), box(2)], true);
    const done = scene.finalizeStreaming(1);
    scene.clear();
    await done;
    expect(scene.batches()).toHaveLength(0);
  });
});

describe('removal and clearing', () => {
  test('removing an entity rebuilds its batch and frees the old one', () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { at: [2, 0, 0] }), box(3, { color: RED })], false);
    const before = scene.batches();
    const grey = before.find((b) => b.slotIds.includes(1))!;
    scene.takeRemovedBatchUids();
    const revision = scene.pickGeometryRevision;
    scene.removeEntities([1]);
    expect(scene.takeRemovedBatchUids()).toEqual([grey.uid]);
    const rebuilt = scene.batches().find((b) => b.slotIds.includes(2))!;
    expect(rebuilt.uid).not.toBe(grey.uid);
    expect([...rebuilt.slotIds]).toEqual([2]);
    expect(scene.pickGeometryRevision).toBeGreaterThan(revision);
    expect([...scene.entityIds()].sort()).toEqual([2, 3]);
    expect(scene.triangleCount()).toBe(24);
  });

  test('removing the last entity of a bucket drops its batch', () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(3, { color: RED })], false);
    const red = scene.batches().find((b) => b.slotIds.includes(3))!;
    scene.takeRemovedBatchUids();
    scene.removeEntities([3]);
    expect(scene.batches().map((b) => b.uid)).not.toContain(red.uid);
    expect(scene.takeRemovedBatchUids()).toEqual([red.uid]);
  });

  test('removing an id without geometry changes nothing', () => {
    const scene = createScene();
    scene.addMeshes([box(1)], false);
    scene.batches();
    const revisions = [scene.batchRevision, scene.pickGeometryRevision];
    scene.removeEntities([42]);
    expect([scene.batchRevision, scene.pickGeometryRevision]).toEqual(revisions);
    expect(scene.takeRemovedBatchUids()).toEqual([]);
  });

  test('clearing frees every batch, fragment and instanced drawable', () => {
    const scene = createScene();
    scene.addMeshes([box(1)], false);
    scene.addMeshes([box(2, { color: RED })], true);
    scene.addInstancedShard(
      {
        version: 1,
        templates: [{ ...box(0), origin: [0, 0, 0] }],
        instances: [
          {
            templateIndex: 0,
            entityId: 9,
            color: GREY,
            transform: new Float32Array([1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),
          },
        ],
      },
      0,
    );
    const uids = [...scene.batches().map((b) => b.uid), ...scene.instanced().map((d) => d.uid)];
    scene.takeRemovedBatchUids();
    scene.clear();
    expect(scene.takeRemovedBatchUids().sort()).toEqual(uids.sort());
    expect(scene.batches()).toHaveLength(0);
    expect(scene.instanced()).toHaveLength(0);
    expect(scene.bounds()).toBeNull();
    expect(scene.meshCount()).toBe(0);
  });
});

describe('budgets', () => {
  test('crossing a budget is logged once with the sizes in MiB, again after going back below', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const scene = createScene();
    const MiB = 1024 * 1024;
    scene.setResidencyBudgets({ gpuBytes: 0.5 * MiB, hostBytes: 64 * MiB });
    // 20,000 boxes of 8 vertices (28 bytes) and 36 indices: about 7 MiB merged.
    const boxes = Array.from({ length: 20_000 }, (_, i) => box(i + 1, { at: [i * 2, 0, 0] }));
    scene.addMeshes(boxes, false);
    scene.batches();
    const held = (scene.stats().batchBytes / MiB).toFixed(1);
    expect(warn.mock.calls).toEqual([[SCENE_MESSAGES.gpuBudget(held, '0.5')]]);
    scene.addMeshes([box(99_999)], false);
    scene.batches();
    expect(warn).toHaveBeenCalledTimes(1);
    scene.removeEntities(boxes.map((b) => b.expressId));
    scene.batches();
    scene.addMeshes(boxes, false);
    scene.batches();
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe('bounds of many entities at once', () => {
  test('each entity gets the bounds it gets alone: meshes, instances, placements, none', () => {
    const scene = createScene();
    scene.addMeshes([box(1), box(2, { color: RED })], false);
    // Entity 2 also has an occurrence, entity 9 only occurrences (two of them).
    const at = (x: number) => new Float32Array([1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
    scene.addInstancedShard(
      {
        version: 1,
        templates: [{ ...box(0), origin: [0, 0, 0] }],
        instances: [
          { templateIndex: 0, entityId: 9, color: GREY, transform: at(5) },
          { templateIndex: 0, entityId: 9, color: GREY, transform: at(-7) },
          { templateIndex: 0, entityId: 2, color: GREY, transform: at(20) },
        ],
      },
      1,
    );
    scene.setModelTranslation(1, [0, 3, 0]);
    const each = scene.entityBoundsEach([1, 2, 9, 77]);
    expect([...each.keys()].sort((a, b) => a - b)).toEqual([1, 2, 9]);
    for (const id of [1, 2, 9]) expect(each.get(id)).toEqual(scene.entityBounds([id]));
    expect(each.get(9)!.max.x - each.get(9)!.min.x).toBeGreaterThan(12);
  });
});
