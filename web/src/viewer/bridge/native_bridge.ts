// The bridge to the native engine: model bytes meshed in one `get_geometry` call, and the packed
// shard stream of a model opened from a path, polled while the engine runs and woken early by
// "native-shard-ready".

import type {
  CoordinateInfo,
  DecodedInstancedShard,
  GeometryStats,
  MeshData,
  Point3,
  Rgba,
} from '../types';
import type { ProducerCallbacks } from './batch_queue';
import { pageClock, type BridgeClock } from './clock';
import { errorText } from '../../platform/ipc';
import { asError, BRIDGE_ERRORS } from './errors';
import { shellGeometryIpc, SHARD_READY_EVENT, type GeometryIpc, type Unlisten } from './native_ipc';
import { decodeInstancedShard } from './instanced_shard';
import { decodePackedShard, payloadView } from './packed_shard';
import { statsFromStreamReply } from './stats';
import type { NativeTelemetry } from '../types';

/** Longest wait between two status requests. */
export const POLL_MS = 50;
/** A stream that delivers no shard for longer than this has stalled. */
export const STALL_MS = 60_000;
/** An origin shift component beyond this makes the coordinates large (the desktop's rule). */
export const LARGE_OFFSET = 1e-6;

export interface BridgeLog {
  warn(...args: unknown[]): void;
}

export interface NativeBridgeOptions {
  /** The IPC face; the shell's own when absent. */
  ipc?: GeometryIpc;
  clock?: BridgeClock;
  log?: BridgeLog;
}

export type PathStreamCallbacks = Partial<ProducerCallbacks>;

/** An instanced shard fetched from a stream: null when that batch had no instanced geometry. */
export type InstancedFetch =
  { ok: true; shard: DecodedInstancedShard | null } | { ok: false; error: string };

export interface NativeGeometryResult {
  meshes: MeshData[];
  totalVertices: number;
  totalTriangles: number;
  coordinateInfo: CoordinateInfo;
}

interface StreamStatus {
  readyShardCount: number;
  done: boolean;
  failed: boolean;
  errorMessage: string | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const record = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function parseStatus(value: unknown): StreamStatus | null {
  const s = record(value);
  if (!s) return null;
  return {
    readyShardCount: finite(s.readyShardCount) ? s.readyShardCount : 0,
    done: s.done === true,
    failed: s.failed === true,
    errorMessage: typeof s.errorMessage === 'string' && s.errorMessage ? s.errorMessage : null,
  };
}

function parsePoint(v: unknown): Point3 {
  const p = record(v);
  const c = (k: string): number => (p && finite(p[k]) ? (p[k] as number) : 0);
  return { x: c('x'), y: c('y'), z: c('z') };
}

/** True when any component of the shift exceeds 1e-6 in magnitude. */
export function isLargeOffset(shift: Point3): boolean {
  return [shift.x, shift.y, shift.z].some((v) => Math.abs(v) > LARGE_OFFSET);
}

function parseCoordinateInfo(v: unknown): CoordinateInfo {
  const c = record(v) ?? {};
  const bounds = (b: unknown) => {
    const r = record(b) ?? {};
    return { min: parsePoint(r.min), max: parsePoint(r.max) };
  };
  const originShift = parsePoint(c.originShift);
  return {
    originShift,
    originalBounds: bounds(c.originalBounds),
    shiftedBounds: bounds(c.shiftedBounds),
    hasLargeCoordinates:
      typeof c.hasLargeCoordinates === 'boolean'
        ? c.hasLargeCoordinates
        : isLargeOffset(originShift),
  };
}

function numbers(v: unknown): number[] | null {
  return Array.isArray(v) && v.every((x) => typeof x === 'number') ? (v as number[]) : null;
}

function parseMesh(v: unknown): MeshData | null {
  const m = record(v);
  if (!m || !finite(m.expressId)) return null;
  const positions = numbers(m.positions);
  const normals = numbers(m.normals);
  const indices = numbers(m.indices);
  if (!positions || !normals || !indices) return null;
  const color = numbers(m.color);
  const mesh: MeshData = {
    expressId: m.expressId,
    positions: Float32Array.from(positions),
    normals: Float32Array.from(normals),
    indices: Uint32Array.from(indices),
    color: color && color.length === 4 ? (color.slice() as Rgba) : [0.8, 0.8, 0.8, 1],
  };
  if (typeof m.ifcType === 'string') mesh.ifcType = m.ifcType;
  return mesh;
}

type Reply =
  { state: 'pending' } | { state: 'ok'; value: unknown } | { state: 'error'; error: unknown };

export class NativeBridge {
  private ipc: GeometryIpc | null;
  private readonly clock: BridgeClock;
  private readonly log: BridgeLog;

  constructor(options: NativeBridgeOptions = {}) {
    this.ipc = options.ipc ?? null;
    this.clock = options.clock ?? pageClock;
    this.log = options.log ?? { warn: (...args) => console.warn(...args) };
  }

  /** Takes the shell's IPC function and its event API. Fails outside the desktop window shell. */
  async init(): Promise<void> {
    if (!this.ipc) {
      const found = shellGeometryIpc();
      if (!found.ok) throw new Error(found.error);
      this.ipc = found.ipc;
    }
    if (!this.ipc.listen)
      this.log.warn('[NativeBridge] Event API not available, streaming will be limited');
  }

  /** Meshes model bytes (or STEP text, sent as UTF-8) in one `get_geometry` call. */
  async processGeometry(input: Uint8Array | ArrayBuffer | string): Promise<NativeGeometryResult> {
    const ipc = this.requireIpc();
    const bytes =
      typeof input === 'string'
        ? new TextEncoder().encode(input)
        : input instanceof Uint8Array
          ? input
          : new Uint8Array(input);
    const reply = record(await ipc.getGeometry(bytes));
    if (!reply || !Array.isArray(reply.meshes)) throw new Error(BRIDGE_ERRORS.badGeometryReply());
    const meshes: MeshData[] = [];
    for (const raw of reply.meshes) {
      const mesh = parseMesh(raw);
      if (!mesh) throw new Error(BRIDGE_ERRORS.badGeometryReply());
      meshes.push(mesh);
    }
    return {
      meshes,
      totalVertices: finite(reply.totalVertices) ? reply.totalVertices : 0,
      totalTriangles: finite(reply.totalTriangles) ? reply.totalTriangles : 0,
      coordinateInfo: parseCoordinateInfo(reply.coordinateInfo),
    };
  }

  /**
   * Streams the model at `path` through the packed-shard cache under the stream name `cacheKey`.
   * Every decoded shard goes to `onBatch` in order; resolves with the statistics record. Any
   * failure calls `onError` and rejects.
   */
  async processGeometryStreamingPath(
    path: string,
    callbacks: PathStreamCallbacks,
    cacheKey: string,
  ): Promise<GeometryStats> {
    try {
      if (!cacheKey) throw new Error(BRIDGE_ERRORS.noCacheKey());
      const stats = await this.followStream(this.requireIpc(), path, callbacks, cacheKey);
      callbacks.onComplete?.(stats);
      return stats;
    } catch (err) {
      const error = asError(err);
      callbacks.onError?.(error);
      throw error;
    }
  }

  /**
   * Takes the instanced blob of one batch of a stream from the desktop (it is handed out once and
   * lives only in memory there). An empty reply means the batch had none.
   */
  async fetchInstancedShard(cacheKey: string, shardIndex: number): Promise<InstancedFetch> {
    let bytes: unknown;
    try {
      bytes = await this.requireIpc().instancedShard(cacheKey, shardIndex);
    } catch (err) {
      return { ok: false, error: errorText(err) };
    }
    if (payloadView(bytes)?.byteLength === 0) return { ok: true, shard: null };
    const decoded = decodeInstancedShard(bytes);
    return decoded.ok ? { ok: true, shard: decoded.shard } : decoded;
  }

  planMapConversionNormalization(): Promise<never> {
    return Promise.reject(new Error(BRIDGE_ERRORS.mapNormalization()));
  }

  /** The web engine's API: the native bridge has none. */
  getApi(): null {
    return null;
  }

  private requireIpc(): GeometryIpc {
    if (this.ipc) return this.ipc;
    const found = shellGeometryIpc();
    if (!found.ok) throw new Error(found.error);
    this.ipc = found.ipc;
    return found.ipc;
  }

  private async followStream(
    ipc: GeometryIpc,
    path: string,
    callbacks: PathStreamCallbacks,
    cacheKey: string,
  ): Promise<GeometryStats> {
    const clock = this.clock;
    const startedAt = clock.now();

    // The wake-up: an event that comes while shards are fetched still cuts the next wait short.
    let woken = false;
    let wake: (() => void) | null = null;
    const nudge = (): void => {
      woken = true;
      wake?.();
    };
    const pause = (): Promise<void> =>
      new Promise((resolve) => {
        if (woken) {
          woken = false;
          return resolve();
        }
        const done = (): void => {
          cancel();
          wake = null;
          woken = false;
          resolve();
        };
        const cancel = clock.setTimer(done, POLL_MS);
        wake = done;
      });

    // Subscribed before the command starts: a replay announces all its shards before it replies.
    let unlisten: Unlisten | null = null;
    if (ipc.listen) unlisten = ipc.listen(SHARD_READY_EVENT, nudge);

    const settled: { reply: Reply } = { reply: { state: 'pending' } };
    const replied = ipc.streamFromPath(path, cacheKey).then(
      (value) => {
        settled.reply = { state: 'ok', value };
        nudge();
      },
      (error: unknown) => {
        settled.reply = { state: 'error', error };
        nudge();
      },
    );

    let firstTelemetry: NativeTelemetry | undefined;
    try {
      let read = 0;
      let ready = 0;
      let processed = 0;
      let lastShardAt = startedAt;
      for (;;) {
        // The command failed before the stream could record it (a refused path, say): its
        // message is the stream's, and no status will ever come.
        const reply = settled.reply;
        if (reply.state === 'error') throw asError(reply.error);
        const status = parseStatus(await ipc.streamStatus(cacheKey));
        if (status) {
          if (status.failed)
            throw new Error(status.errorMessage ?? BRIDGE_ERRORS.streamFailed(cacheKey));
          ready = status.readyShardCount;
          while (read < ready) {
            const bytes = await ipc.packedShard(cacheKey, read);
            const decoded = decodePackedShard(bytes, clock.now() - startedAt, read + 1);
            if (!decoded.ok) throw new Error(decoded.error);
            read++;
            processed = Math.max(processed, decoded.batch.progress.processed);
            lastShardAt = clock.now();
            firstTelemetry ??= decoded.batch.nativeTelemetry;
            callbacks.onBatch?.(decoded.batch);
          }
          if (status.done) break;
        } else if (settled.reply.state === 'ok') {
          // The command has answered, yet no stream of this name exists.
          throw new Error(BRIDGE_ERRORS.streamFailed(cacheKey));
        }
        if (clock.now() - lastShardAt > STALL_MS)
          throw new Error(BRIDGE_ERRORS.streamStalled(cacheKey, read, ready, processed));
        await pause();
      }
    } finally {
      if (unlisten) {
        try {
          unlisten();
        } catch (err) {
          this.log.warn(
            '[NativeBridge] Failed to unlisten a geometry stream event:',
            errorText(err),
          );
        }
      }
    }

    await replied;
    const final = settled.reply;
    if (final.state === 'error') throw asError(final.error);
    const stats = final.state === 'ok' ? statsFromStreamReply(final.value, firstTelemetry) : null;
    if (!stats) throw new Error(BRIDGE_ERRORS.badStreamReply(cacheKey));
    return stats;
  }
}
