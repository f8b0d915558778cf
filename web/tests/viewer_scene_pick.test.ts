import { describe, expect, test } from 'vitest';
import {
  createScene,
  decodePickId,
  instancePickValue,
  meshPickValue,
  pointPickValue,
} from '../src/viewer/renderer/scene';
import type { VisibilityInput } from '../src/viewer/renderer/scene_contract';
import type { DecodedInstancedShard, MeshPiece } from '../src/viewer/types';
import type { Mat4 } from '../src/viewer/math/mat4';
import { box, GREY } from './viewer_scene_fixture';

/** Row-major occurrence transform: uniform scale `s`, then translation `t`. */
function placed(s: number, t: [number, number, number]): Float32Array {
  return new Float32Array([s, 0, 0, t[0], 0, s, 0, t[1], 0, 0, s, t[2], 0, 0, 0, 1]);
}

/** A unit box template (origin 1, 0, 0) with two occurrences of entity 100 and one of 101. */
function shard(): DecodedInstancedShard {
  const b = box(0);
  return {
    version: 1,
    templates: [
      { positions: b.positions, normals: b.normals, indices: b.indices, origin: [1, 0, 0] },
    ],
    instances: [
      { templateIndex: 0, entityId: 100, color: GREY, transform: placed(1, [4, 0, 0]) },
      { templateIndex: 0, entityId: 100, color: GREY, transform: placed(2, [-2, 10, 0]) },
      { templateIndex: 0, entityId: 101, color: GREY, transform: placed(1, [0, 0, 20]) },
      // Skipped: no such template, and a transform too short to place anything.
      { templateIndex: 3, entityId: 102, color: GREY, transform: placed(1, [0, 0, 0]) },
      { templateIndex: 0, entityId: 103, color: GREY, transform: new Float32Array(4) },
    ],
  };
}

/** World points of a piece. */
function worldPoints(p: MeshPiece): number[][] {
  const o = p.origin ?? [0, 0, 0];
  return Array.from({ length: p.positions.length / 3 }, (_, v) =>
    [0, 1, 2].map((a) => p.positions[v * 3 + a]! + o[a]!),
  );
}

const boxOf = (
  b: { min: { x: number; y: number; z: number }; max: { x: number; y: number; z: number } } | null,
) => b && [b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z].map((v) => Number(v.toFixed(6)));

/** 90° about Y: (x, y, z) → (z, y, −x), column-major. */
const QUARTER_TURN: Mat4 = new Float64Array([0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1]);

describe('pick values', () => {
  test.each<[string, number, ReturnType<typeof decodePickId>]>([
    ['the cleared target', 0, null],
    ['a mesh', 5, { kind: 'mesh', meshNumber: 4 }],
    ['an instanced occurrence', (1 << 30) | 123, { kind: 'instance', expressId: 123 }],
    ['the largest occurrence id', 0x7fffffff, { kind: 'instance', expressId: 0x3fffffff }],
    ['a point', 0x80000000 + 77, { kind: 'point', expressId: 77 }],
    ['a point read as a signed word', -2147483648 | 9, { kind: 'point', expressId: 9 }],
    ['every bit', 0xffffffff, { kind: 'point', expressId: 0x7fffffff }],
  ])('%s', (_name, value, expected) => {
    expect(decodePickId(value)).toEqual(expected);
  });

  test.each([0, 1, 4711, 0x3fffffff])('an occurrence or a point of id %i decodes to it', (id) => {
    expect(decodePickId(instancePickValue(id))).toEqual({ kind: 'instance', expressId: id });
    expect(decodePickId(pointPickValue(id))).toEqual({ kind: 'point', expressId: id });
  });

  test.each([0, 4711, 0x3ffffffe])('mesh number %i decodes to itself', (n) => {
    expect(decodePickId(meshPickValue(n))).toEqual({ kind: 'mesh', meshNumber: n });
  });

  test('the scene names the entity and model behind a pick value', () => {
    const scene = createScene();
    scene.addMeshes([box(7, { modelIndex: 1 })], false);
    scene.addInstancedShard(shard(), 2);
    const vertexValue = new Uint32Array(scene.batches()[0]!.vertexData)[6]!;
    expect(scene.decodePick(vertexValue)).toEqual({ expressId: 7, modelIndex: 1, kind: 'mesh' });
    expect(scene.decodePick(instancePickValue(101))).toEqual({
      expressId: 101,
      modelIndex: 2,
      kind: 'instance',
    });
    expect(scene.decodePick(instancePickValue(999))).toBeNull();
    expect(scene.decodePick(vertexValue + 1)).toBeNull();
    scene.removeEntities([7, 101]);
    expect(scene.decodePick(vertexValue)).toBeNull();
    expect(scene.decodePick(instancePickValue(101))).toBeNull();
  });

  test('an occurrence of a model whose ids reach past bit 30 still names its full id', () => {
    const scene = createScene();
    const s = shard();
    const id = 1_500_000_123;
    s.instances[2] = { ...s.instances[2]!, entityId: id };
    scene.addInstancedShard(s, 4);
    expect(scene.decodePick(instancePickValue(id))).toEqual({
      expressId: id,
      modelIndex: 4,
      kind: 'instance',
    });
  });
});

describe('instanced templates', () => {
  test('bounds cover every occurrence and the radius is the largest one’s', () => {
    const scene = createScene();
    scene.addInstancedShard(shard(), 0);
    const [d] = scene.instanced();
    expect(d!.instances.map((r) => r.entityId)).toEqual([100, 100, 101]);
    // Template points span x 1..2; scaled by 2 and moved by −2 the second spans 0..2.
    expect(boxOf(d!.bounds)).toEqual([0, 0, 0, 6, 12, 21]);
    expect(d!.largestOccurrenceRadius).toBeCloseTo(Math.sqrt(12) / 2, 6);
    expect(d!.vertexCount).toBe(8);
    expect(scene.meshCount()).toBe(3);
    expect(scene.triangleCount()).toBe(36);
    expect([...scene.entityIds()].sort()).toEqual([100, 101]);
  });

  test('each occurrence is a pick piece in world coordinates with its own key', () => {
    const scene = createScene();
    scene.addInstancedShard(shard(), 0);
    const pieces = scene.pickPieces();
    expect(pieces.map((p) => p.occurrenceKey)).toEqual(['100:inst:0', '100:inst:1', '101:inst:0']);
    const pts = worldPoints(pieces[1]!);
    expect(pts[0]).toEqual([0, 10, 0]);
    expect(pts[7]).toEqual([2, 12, 2]);
  });

  test('removing an occurrence entity rebuilds the drawable and frees the old one', () => {
    const scene = createScene();
    scene.addInstancedShard(shard(), 0);
    const [old] = scene.instanced();
    scene.takeRemovedBatchUids();
    scene.removeEntities([100]);
    const [d] = scene.instanced();
    expect(d!.uid).not.toBe(old!.uid);
    expect(d!.instances.map((r) => r.entityId)).toEqual([101]);
    expect(scene.takeRemovedBatchUids()).toEqual([old!.uid]);
    expect(boxOf(scene.entityBounds([100]))).toBeNull();
    scene.removeEntities([101]);
    expect(scene.instanced()).toHaveLength(0);
  });
});

describe('placements', () => {
  test('a translation moves bounds and pick pieces, sharing the delivered positions', () => {
    const scene = createScene();
    const mesh = box(1, { modelIndex: 1, origin: [100, 0, 0] });
    scene.addMeshes([mesh, box(2)], false);
    const revision = scene.pickGeometryRevision;
    scene.setModelTranslation(1, [0, 5, 0]);
    expect(scene.pickGeometryRevision).toBeGreaterThan(revision);
    expect(boxOf(scene.bounds())).toEqual([0, 0, 0, 101, 6, 1]);
    expect(boxOf(scene.entityBounds([1]))).toEqual([100, 5, 0, 101, 6, 1]);
    const piece = scene.pickPieces().find((p) => p.expressId === 1)!;
    expect(piece.positions).toBe(mesh.positions);
    expect(piece.origin).toEqual([100, 5, 0]);
    // Batches stay in model space; the GPU side places them.
    expect(scene.batches().find((b) => b.modelIndex === 1)!.bounds.min.y).toBe(0);
    expect(scene.placement(1).translation).toEqual([0, 5, 0]);
  });

  test('a rotation turns bounds and pieces about the model origin, keeping the translation', () => {
    const scene = createScene();
    scene.addMeshes([box(1, { origin: [1000, 0, 0], at: [1, 0, 0] })], false);
    scene.setModelTranslation(0, [0, 0, 3]);
    scene.setModelRotation(0, QUARTER_TURN);
    // x 1001..1002 turns into z −1002..−1001, then moved by 3.
    expect(boxOf(scene.bounds())).toEqual([0, 0, -999, 1, 1, -998]);
    const [piece] = scene.pickPieces();
    const pts = worldPoints(piece!);
    expect(pts[0]!.map((v) => Number(v.toFixed(6)))).toEqual([0, 0, -998]);
    expect(pts[7]!.map((v) => Number(v.toFixed(6)))).toEqual([1, 1, -999]);
    scene.setModelRotation(0, null);
    expect(boxOf(scene.bounds())).toEqual([1001, 0, 3, 1002, 1, 4]);
  });

  test('placing instanced occurrences places their pieces and bounds too', () => {
    const scene = createScene();
    scene.addInstancedShard(shard(), 3);
    scene.setModelTranslation(3, [10, 0, 0]);
    expect(boxOf(scene.entityBounds([101]))).toEqual([11, 0, 20, 12, 1, 21]);
    const piece = scene.pickPieces().find((p) => p.expressId === 101)!;
    expect(worldPoints(piece)[0]).toEqual([11, 0, 20]);
  });

  test('the same placement again changes no revision', () => {
    const scene = createScene();
    scene.addMeshes([box(1)], false);
    scene.setModelTranslation(0, [1, 2, 3]);
    const revision = scene.pickGeometryRevision;
    scene.setModelTranslation(0, [1, 2, 3]);
    scene.setModelRotation(0, null);
    expect(scene.pickGeometryRevision).toBe(revision);
  });

  test('entity bounds of ids without geometry are null', () => {
    const scene = createScene();
    scene.addMeshes([box(1)], false);
    expect(scene.entityBounds([5, 6])).toBeNull();
    expect(scene.bounds()).not.toBeNull();
  });
});

describe('instanced visibility', () => {
  /** Occurrence rows: entity ids, alpha, kinds. */
  function rows(scene: ReturnType<typeof createScene>, input: VisibilityInput) {
    return scene.visibleInstanceDraws(input).map((d) => ({
      ids: [...d.occurrences].map((i) => d.drawable.instances[i]!.entityId),
      whole: d.whole,
      alpha: d.alpha,
      transparent: d.transparent,
      ghost: d.ghost,
    }));
  }

  function glassy(): ReturnType<typeof createScene> {
    const s = shard();
    s.instances[2] = { ...s.instances[2]!, color: [0.6, 0.8, 1, 0.4] };
    const scene = createScene();
    scene.addInstancedShard(s, 0);
    return scene;
  }

  test.each<[string, VisibilityInput, unknown[]]>([
    [
      'each occurrence takes its alpha from its own colour',
      {},
      [
        { ids: [100, 100], whole: false, alpha: 1, transparent: false, ghost: false },
        { ids: [101], whole: false, alpha: 0.4, transparent: true, ghost: false },
      ],
    ],
    [
      'hidden entities lose all their occurrences',
      { hiddenIds: new Set([101]) },
      [{ ids: [100, 100], whole: false, alpha: 1, transparent: false, ghost: false }],
    ],
    [
      'X-ray ghosts the occurrences of others',
      { ghostExceptIds: new Set([101]), transparencyOverrides: new Map([[101, 1]]) },
      [
        { ids: [101], whole: false, alpha: 1, transparent: false, ghost: false },
        { ids: [100, 100], whole: false, alpha: 0.12, transparent: true, ghost: true },
      ],
    ],
    [
      'one look for all is drawn whole',
      { transparencyOverrides: new Map([[101, 1]]) },
      [{ ids: [100, 100, 101], whole: true, alpha: 1, transparent: false, ghost: false }],
    ],
  ])('%s', (_name, input, expected) => {
    expect(rows(glassy(), input)).toEqual(expected);
  });
});

describe('pick pieces built in slices', () => {
  const many = (n: number, from = 0) =>
    Array.from({ length: n }, (_, i) => box(from + i + 1, { at: [i * 2, 0, 0] }));
  const keyOf = (p: MeshPiece) => `${p.expressId}:${p.occurrenceKey ?? ''}:${p.origin?.join(',')}`;

  test('the same pieces as built in one go, with the page given turns between slices', async () => {
    const scene = createScene();
    scene.addMeshes(many(300), false);
    scene.addInstancedShard(shard(), 0);
    let pauses = 0;
    // A slice of no time: every look at the clock gives the page its turn.
    const sliced = await scene.pickPiecesSliced!(async () => void pauses++, 0);
    expect(pauses).toBeGreaterThanOrEqual(4);
    const whole = createScene();
    whole.addMeshes(many(300), false);
    whole.addInstancedShard(shard(), 0);
    expect(sliced.map(keyOf)).toEqual(whole.pickPieces().map(keyOf));
    // Kept for the next reader, until the geometry changes.
    expect(scene.pickPieces()).toBe(sliced);
    expect(await scene.pickPiecesSliced!(async () => void pauses++, 0)).toBe(sliced);
  });

  test('meshes added while the pieces are gathered are in the list it answers', async () => {
    const scene = createScene();
    scene.addMeshes(many(200), false);
    let added = false;
    const sliced = await scene.pickPiecesSliced!(async () => {
      if (added) return;
      added = true;
      scene.addMeshes(many(3, 1000), false);
    }, 0);
    expect(sliced).toHaveLength(203);
    expect(sliced.map((p) => p.expressId)).toContain(1003);
  });

  test('a scene that keeps changing is finished in one go after a few tries', async () => {
    const scene = createScene();
    scene.addMeshes(many(200), false);
    let next = 5000;
    const sliced = await scene.pickPiecesSliced!(async () => {
      scene.addMeshes([box(next++)], false);
    }, 0);
    expect(sliced).toHaveLength(200 + (next - 5000));
  });
});
