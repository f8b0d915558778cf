// Reads a packed geometry shard far enough to count what it holds, so that the stream monitor
// refuses a damaged or foreign blob before anything trusts its numbers. The checks themselves
// are the geometry bridge's (`inspectPackedShard`); this module words their refusals for the
// monitor, in the user's language.

import {
  inspectPackedShard,
  payloadKind,
  payloadView,
  SHARD_HEADER_BYTES,
  SHARD_RECORD_BYTES,
} from './bridge/packed_shard';

export {
  SHARD_HEADER_BYTES,
  SHARD_MAGIC,
  SHARD_RECORD_BYTES,
  SHARD_VERSION,
} from './bridge/packed_shard';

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

/** Validates a shard and counts its meshes, vertices and triangles. */
export function readPackedShard(payload: unknown): ShardReading {
  const view = payloadView(payload);
  if (!view) return refuse('payload', { type: payloadKind(payload) });
  const inspected = inspectPackedShard(view);
  if (!inspected.ok) {
    const { kind, ...values } = inspected.fault;
    return refuse(kind, values);
  }
  const { header } = inspected;
  let vertices = 0;
  let triangles = 0;
  for (let i = 0; i < header.meshCount; i++) {
    const at = SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * i;
    vertices += Math.floor(view.getUint32(at + 8, true) / 3);
    triangles += Math.floor(view.getUint32(at + 24, true) / 3);
  }
  return {
    ok: true,
    counts: {
      meshes: header.meshCount,
      vertices,
      triangles,
      processed: header.processed,
      total: header.total,
    },
  };
}
