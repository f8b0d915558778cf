// Builds packed geometry shards for tests: meshes back to back in their pools, offsets as running
// sums, every number little-endian.

export interface TestMesh {
  expressId: number;
  /** Number of position floats (3 per vertex); the normals pool gets as many. */
  positions: number;
  indices: number;
}

export function packShard(meshes: readonly TestMesh[], processed = 0, total = 0): ArrayBuffer {
  const p = meshes.reduce((s, m) => s + m.positions, 0);
  const i = meshes.reduce((s, m) => s + m.indices, 0);
  const bytes = 32 + 44 * meshes.length + 4 * (p + p + i);
  const view = new DataView(new ArrayBuffer(bytes));
  const words = [0x49464342, 1, meshes.length, p, p, i, processed, total];
  words.forEach((w, k) => view.setUint32(4 * k, w, true));
  let po = 0;
  let io = 0;
  meshes.forEach((m, k) => {
    const at = 32 + 44 * k;
    [m.expressId, po, m.positions, po, m.positions, io, m.indices].forEach((w, j) =>
      view.setUint32(at + 4 * j, w, true),
    );
    [0.8, 0.7, 0.6, 1].forEach((c, j) => view.setFloat32(at + 28 + 4 * j, c, true));
    po += m.positions;
    io += m.indices;
  });
  return view.buffer as ArrayBuffer;
}

/** A copy of `shard` with one u32 word (counted from the start) replaced. */
export function withWord(shard: ArrayBuffer, word: number, value: number): ArrayBuffer {
  const copy = shard.slice(0);
  new DataView(copy).setUint32(4 * word, value, true);
  return copy;
}

/** A cube's worth of mesh: 8 vertices, 12 triangles. */
export const CUBE: TestMesh = { expressId: 7, positions: 24, indices: 36 };

/** A mesh with real numbers, for tests that read the values back. */
export interface ValueMesh {
  expressId: number;
  positions: number[];
  normals: number[];
  indices: number[];
  color?: [number, number, number, number];
}

/** A packed shard holding exactly the given values. */
export function packValues(meshes: readonly ValueMesh[], processed = 0, total = 0): ArrayBuffer {
  const p = meshes.reduce((s, m) => s + m.positions.length, 0);
  const n = meshes.reduce((s, m) => s + m.normals.length, 0);
  const i = meshes.reduce((s, m) => s + m.indices.length, 0);
  const view = new DataView(new ArrayBuffer(32 + 44 * meshes.length + 4 * (p + n + i)));
  [0x49464342, 1, meshes.length, p, n, i, processed, total].forEach((w, k) =>
    view.setUint32(4 * k, w, true),
  );
  const pools = [32 + 44 * meshes.length, 0, 0];
  pools[1] = pools[0]! + 4 * p;
  pools[2] = pools[1] + 4 * n;
  const offsets = [0, 0, 0];
  meshes.forEach((m, k) => {
    const at = 32 + 44 * k;
    const arrays = [m.positions, m.normals, m.indices];
    view.setUint32(at, m.expressId, true);
    arrays.forEach((a, pool) => {
      view.setUint32(at + 4 + 8 * pool, offsets[pool]!, true);
      view.setUint32(at + 8 + 8 * pool, a.length, true);
      a.forEach((v, j) => {
        const byte = pools[pool]! + 4 * (offsets[pool]! + j);
        if (pool === 2) view.setUint32(byte, v, true);
        else view.setFloat32(byte, v, true);
      });
      offsets[pool]! += a.length;
    });
    (m.color ?? [0.8, 0.7, 0.6, 1]).forEach((c, j) => view.setFloat32(at + 28 + 4 * j, c, true));
  });
  return view.buffer as ArrayBuffer;
}

export interface InstancedTemplateSpec {
  positions: number[];
  normals: number[];
  indices: number[];
  origin?: [number, number, number];
}

export interface InstanceSpec {
  template: number;
  entityId: number;
  color?: [number, number, number, number];
  /** Row-major 4×4, translation in elements 3, 7 and 11; the identity when absent. */
  transform?: number[];
  itemId?: number;
  metallic?: number;
  roughness?: number;
}

export const IDENTITY_4X4 = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

/**
 * An instanced-shard blob. Version 1 has the 88-byte base record; a larger `stride` (version 2 or
 * later) adds the item id from 92 bytes and metallic and roughness from 100.
 */
export function packInstanced(
  templates: readonly InstancedTemplateSpec[],
  instances: readonly InstanceSpec[],
  { version = 1, stride = 88 }: { version?: number; stride?: number } = {},
): ArrayBuffer {
  const p = templates.reduce((s, t) => s + t.positions.length, 0);
  const n = templates.reduce((s, t) => s + t.normals.length, 0);
  const i = templates.reduce((s, t) => s + t.indices.length, 0);
  const instancesAt = 32 + 48 * templates.length;
  const poolsAt = instancesAt + stride * instances.length;
  const view = new DataView(new ArrayBuffer(poolsAt + 4 * (p + n + i)));
  [
    0x49464e53,
    version,
    templates.length,
    instances.length,
    p,
    n,
    i,
    version >= 2 ? stride : 0,
  ].forEach((w, k) => view.setUint32(4 * k, w, true));
  const pools = [poolsAt, poolsAt + 4 * p, poolsAt + 4 * (p + n)];
  const offsets = [0, 0, 0];
  templates.forEach((t, k) => {
    const at = 32 + 48 * k;
    [t.positions, t.normals, t.indices].forEach((a, pool) => {
      view.setUint32(at + 8 * pool, offsets[pool]!, true);
      view.setUint32(at + 8 * pool + 4, a.length, true);
      a.forEach((v, j) => {
        const byte = pools[pool]! + 4 * (offsets[pool]! + j);
        if (pool === 2) view.setUint32(byte, v, true);
        else view.setFloat32(byte, v, true);
      });
      offsets[pool]! += a.length;
    });
    (t.origin ?? [0, 0, 0]).forEach((v, j) => view.setFloat64(at + 24 + 8 * j, v, true));
  });
  instances.forEach((inst, k) => {
    const at = instancesAt + stride * k;
    view.setUint32(at, inst.template, true);
    view.setUint32(at + 4, inst.entityId, true);
    (inst.color ?? [0.5, 0.5, 0.5, 1]).forEach((c, j) => view.setFloat32(at + 8 + 4 * j, c, true));
    (inst.transform ?? IDENTITY_4X4).forEach((v, j) => view.setFloat32(at + 24 + 4 * j, v, true));
    if (stride >= 92) view.setUint32(at + 88, inst.itemId ?? 0, true);
    if (stride >= 100) {
      view.setFloat32(at + 92, inst.metallic ?? NaN, true);
      view.setFloat32(at + 96, inst.roughness ?? NaN, true);
    }
  });
  return view.buffer as ArrayBuffer;
}

/** One triangle in the z = 0 plane, facing +z. */
export const TRIANGLE: InstancedTemplateSpec = {
  positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
  normals: [0, 0, 1, 0, 0, 1, 0, 0, 1],
  indices: [0, 1, 2],
};
