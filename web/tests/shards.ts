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
