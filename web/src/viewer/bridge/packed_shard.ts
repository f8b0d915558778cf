// The packed geometry shard: one engine batch as a table of meshes over three flat pools.
//
// Layout (little-endian, no padding): a header of eight u32 words (magic, version, n meshes, P
// position floats, N normal floats, I indices, jobs done, jobs total), n mesh records of eleven
// words (express id, then offset and length in the positions, normals and indices pools, then
// four f32 colour components), then the three pools back to back. The blob is exactly
// 32 + 44·n + 4·(P + N + I) bytes long; offsets count elements of their pool.
//
// `inspectPackedShard` is the one place that checks those numbers; the decoder below and the
// stream monitor's counter both stand on it.

import type { MeshData, NativeTelemetry, Rgba } from '../types';
import { BRIDGE_ERRORS } from './errors';

export const SHARD_MAGIC = 0x49464342;
export const SHARD_VERSION = 1;
export const SHARD_HEADER_BYTES = 32;
export const SHARD_RECORD_BYTES = 44;
const RECORD_WORDS = 11;

export interface ShardHeader {
  meshCount: number;
  positionsLength: number;
  normalsLength: number;
  indicesLength: number;
  /** Engine jobs done and in total when the batch was delivered. */
  processed: number;
  total: number;
}

/** Why a blob is not a shard. The kinds name the monitor's translation keys. */
export type ShardFault =
  | { kind: 'payload'; type: string }
  | { kind: 'tooSmall' }
  | { kind: 'magic' }
  | { kind: 'version'; version: number }
  | { kind: 'truncated'; have: number; need: number }
  | { kind: 'outOfBounds'; mesh: number };

export type ShardInspection =
  { ok: true; view: DataView; header: ShardHeader } | { ok: false; fault: ShardFault };

export function payloadKind(payload: unknown): string {
  if (payload === null) return 'null';
  if (Array.isArray(payload)) return 'array';
  return typeof payload === 'object' ? (payload.constructor?.name ?? 'object') : typeof payload;
}

function numberArrayBytes(payload: unknown): Uint8Array<ArrayBuffer> | null {
  if (!Array.isArray(payload) || !payload.every((v) => typeof v === 'number')) return null;
  return Uint8Array.from(payload as number[]);
}

/** The payload's bytes without copying where they can be read in place. */
export function payloadView(payload: unknown): DataView | null {
  if (payload instanceof ArrayBuffer) return new DataView(payload);
  if (ArrayBuffer.isView(payload))
    return new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
  const copied = numberArrayBytes(payload);
  return copied ? new DataView(copied.buffer) : null;
}

/** The payload as a whole buffer of its own, so that typed views into it start aligned. */
export function payloadBuffer(payload: unknown): ArrayBuffer | null {
  if (payload instanceof ArrayBuffer) return payload;
  if (ArrayBuffer.isView(payload)) {
    const { buffer, byteOffset, byteLength } = payload;
    if (buffer instanceof ArrayBuffer && byteOffset === 0 && byteLength === buffer.byteLength)
      return buffer;
    return new Uint8Array(buffer, byteOffset, byteLength).slice().buffer as ArrayBuffer;
  }
  return numberArrayBytes(payload)?.buffer ?? null;
}

/** Checks the header, the announced length and every mesh's pool ranges. */
export function inspectPackedShard(view: DataView): ShardInspection {
  if (view.byteLength < SHARD_HEADER_BYTES) return { ok: false, fault: { kind: 'tooSmall' } };
  const word = (i: number): number => view.getUint32(i * 4, true);
  if (word(0) !== SHARD_MAGIC) return { ok: false, fault: { kind: 'magic' } };
  const version = word(1);
  if (version !== SHARD_VERSION) return { ok: false, fault: { kind: 'version', version } };
  const header: ShardHeader = {
    meshCount: word(2),
    positionsLength: word(3),
    normalsLength: word(4),
    indicesLength: word(5),
    processed: word(6),
    total: word(7),
  };
  const pools = [header.positionsLength, header.normalsLength, header.indicesLength];
  // Every term is below 2^38, so the sum stays exact in a double.
  const need =
    SHARD_HEADER_BYTES +
    SHARD_RECORD_BYTES * header.meshCount +
    4 * (pools[0]! + pools[1]! + pools[2]!);
  if (view.byteLength < need)
    return { ok: false, fault: { kind: 'truncated', have: view.byteLength, need } };
  for (let i = 0; i < header.meshCount; i++) {
    const base = SHARD_HEADER_BYTES / 4 + RECORD_WORDS * i;
    for (let pool = 0; pool < 3; pool++) {
      const offset = word(base + 1 + 2 * pool);
      const length = word(base + 2 + 2 * pool);
      if (offset + length > pools[pool]!)
        return { ok: false, fault: { kind: 'outOfBounds', mesh: i } };
    }
  }
  return { ok: true, view, header };
}

export function shardFaultText(fault: ShardFault): string {
  switch (fault.kind) {
    case 'payload':
      return BRIDGE_ERRORS.shardPayload(fault.type);
    case 'tooSmall':
      return BRIDGE_ERRORS.shardTooSmall();
    case 'magic':
      return BRIDGE_ERRORS.shardMagic();
    case 'version':
      return BRIDGE_ERRORS.shardVersion(fault.version);
    case 'truncated':
      return BRIDGE_ERRORS.shardTruncated(fault.have, fault.need);
    case 'outOfBounds':
      return BRIDGE_ERRORS.shardOutOfBounds(fault.mesh);
  }
}

/** One decoded shard, ready to be a `batch` event. */
export interface PackedBatch {
  meshes: MeshData[];
  progress: { processed: number; total: number; currentType: 'cached' };
  nativeTelemetry: NativeTelemetry;
}

export type PackedShardDecoding = { ok: true; batch: PackedBatch } | { ok: false; error: string };

/**
 * Decodes a shard. `receivedMs` is the time from the stream's start to the shard's arrival and
 * `sequence` the batch's number (shard index + 1). The meshes' arrays are views into the shard's
 * buffer: nothing is copied unless the payload had to be made a buffer of its own first.
 */
export function decodePackedShard(
  payload: unknown,
  receivedMs: number,
  sequence: number,
): PackedShardDecoding {
  const buffer = payloadBuffer(payload);
  if (!buffer) return { ok: false, error: BRIDGE_ERRORS.shardPayload(payloadKind(payload)) };
  const inspected = inspectPackedShard(new DataView(buffer));
  if (!inspected.ok) return { ok: false, error: shardFaultText(inspected.fault) };
  const { view, header } = inspected;
  const tableEnd = SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * header.meshCount;
  const positions = new Float32Array(buffer, tableEnd, header.positionsLength);
  const normals = new Float32Array(
    buffer,
    positions.byteOffset + positions.byteLength,
    header.normalsLength,
  );
  const indices = new Uint32Array(
    buffer,
    normals.byteOffset + normals.byteLength,
    header.indicesLength,
  );

  const meshes: MeshData[] = new Array(header.meshCount);
  for (let i = 0; i < header.meshCount; i++) {
    const at = SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * i;
    const u = (k: number): number => view.getUint32(at + 4 * k, true);
    const f = (k: number): number => view.getFloat32(at + 4 * k, true);
    const color: Rgba = [f(7), f(8), f(9), f(10)];
    meshes[i] = {
      expressId: u(0),
      positions: positions.subarray(u(1), u(1) + u(2)),
      normals: normals.subarray(u(3), u(3) + u(4)),
      indices: indices.subarray(u(5), u(5) + u(6)),
      color,
    };
  }
  return {
    ok: true,
    batch: {
      meshes,
      progress: { processed: header.processed, total: header.total, currentType: 'cached' },
      nativeTelemetry: {
        batchSequence: sequence,
        payloadKind: 'packed-cache-shard',
        meshCount: header.meshCount,
        positionsLen: header.positionsLength,
        normalsLen: header.normalsLength,
        indicesLen: header.indicesLength,
        chunkReadyTimeMs: 0,
        packTimeMs: 0,
        emitTimeMs: 0,
        emittedTimeMs: 0,
        jsReceivedTimeMs: receivedMs,
      },
    },
  };
}
