// Reads a packed geometry shard far enough to count what it holds, checking every length the
// header and the mesh table claim, so that a damaged or foreign blob is refused before anything
// trusts its numbers.
//
// Layout (little-endian, no padding): a header of eight u32 words (magic, version, n meshes, P
// position floats, N normal floats, I indices, jobs done, jobs total), n mesh records of eleven
// words (express id, then offset and length in the positions, normals and indices pools, then
// four f32 colour components), then the three pools back to back.

export const SHARD_MAGIC = 0x49464342;
export const SHARD_VERSION = 1;
export const SHARD_HEADER_BYTES = 32;
export const SHARD_RECORD_BYTES = 44;

/** A rejection, as a translation key and the values its text needs. */
export interface ShardProblem {
  key: string;
  values: Record<string, string | number>;
}

export interface ShardCounts {
  meshes: number;
  /** Position floats / 3, summed per mesh. */
  vertices: number;
  /** Indices / 3, summed per mesh. */
  triangles: number;
  /** Engine jobs done and in total when the batch was delivered. */
  processed: number;
  total: number;
}

export type ShardReading = { ok: true; counts: ShardCounts } | { ok: false; problem: ShardProblem };

function refuse(key: string, values: Record<string, string | number> = {}): ShardReading {
  return { ok: false, problem: { key: `loader.stream.shard.${key}`, values } };
}

function bytesOf(payload: unknown): DataView | null {
  if (payload instanceof ArrayBuffer) return new DataView(payload);
  if (ArrayBuffer.isView(payload))
    return new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
  return null;
}

function kindOf(payload: unknown): string {
  if (payload === null) return 'null';
  if (Array.isArray(payload)) return 'array';
  return typeof payload === 'object' ? (payload.constructor?.name ?? 'object') : typeof payload;
}

/** Validates a shard and counts its meshes, vertices and triangles. */
export function readPackedShard(payload: unknown): ShardReading {
  const view = bytesOf(payload);
  if (!view) return refuse('payload', { type: kindOf(payload) });
  if (view.byteLength < SHARD_HEADER_BYTES) return refuse('tooSmall');
  const word = (i: number): number => view.getUint32(i * 4, true);
  if (word(0) !== SHARD_MAGIC) return refuse('magic');
  const version = word(1);
  if (version !== SHARD_VERSION) return refuse('version', { version });
  const n = word(2);
  const pools = [word(3), word(4), word(5)] as const;
  // Every term is below 2^36, so the sum stays exact in a double.
  const need = SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * n + 4 * (pools[0] + pools[1] + pools[2]);
  if (view.byteLength < need) return refuse('truncated', { have: view.byteLength, need });

  let vertices = 0;
  let triangles = 0;
  for (let i = 0; i < n; i++) {
    const base = SHARD_HEADER_BYTES / 4 + 11 * i;
    for (let pool = 0; pool < 3; pool++) {
      const offset = word(base + 1 + 2 * pool);
      const length = word(base + 2 + 2 * pool);
      if (offset + length > pools[pool]!) return refuse('outOfBounds', { mesh: i });
    }
    vertices += Math.floor(word(base + 2) / 3);
    triangles += Math.floor(word(base + 6) / 3);
  }
  return {
    ok: true,
    counts: { meshes: n, vertices, triangles, processed: word(6), total: word(7) },
  };
}
