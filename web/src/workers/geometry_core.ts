// What a process worker does with its messages, apart from the worker itself so that it runs in
// tests without one: shard scans, and the batch loop that meshes the jobs of each `stream-chunk`
// in engine calls of adaptive size. A call that fails is split in halves until the one product
// that fails is found and skipped; its neighbours are still meshed.

import type { MeshData, TextureRgba } from './mesh_data';
import type { EngineInstance, FrameMeta } from './engine_abi';
import {
  EngineHolder,
  isSharedViewFailure,
  isTrap,
  messageOf,
  type EngineFactory,
} from './engine_holder';
import { mergeDiagnostics } from './diagnostics';
import { meshSplitting } from './split_batch';
import {
  DEFAULT_BATCH_SIZING,
  type BatchSizing,
  type Diagnostics,
  type GeometryWorkerToHost,
  type HostToGeometryWorker,
  type PackedMeshRecord,
} from './pool_protocol';

export type Post = (message: GeometryWorkerToHost, transfer?: Transferable[]) => void;

export interface GeometryCoreDeps {
  post: Post;
  /** Makes an engine instance from the module given in `init` (or compiled from its URL). */
  engineFactory(init: { module?: WebAssembly.Module; url?: string }): Promise<EngineFactory>;
  now?: () => number;
  warn?: (line: string) => void;
}

// A trap in a file this size whose text speaks of memory is the page running out of it.
const OOM_FILE_BYTES = 1_000_000_000;
const MEMORY_EXHAUSTED =
  /out of memory|memory access out of bounds|could not allocate|allocation failed|grow memory|memory exhausted/i;

export function outOfMemoryMessage(fileBytes: number): string {
  const gb = (fileBytes / 1e9).toFixed(1);
  return `The page ran out of memory meshing this ${gb} GB model. Open a smaller model, or use the desktop program's native tools for models this large.`;
}

interface Session {
  id: string;
  meta: FrameMeta;
  fileBytes: number;
  sizing: BatchSizing;
  processedJobs: number;
  totalJobs: number;
  totalMeshes: number;
  meshBytes: number;
  diagnostics: Diagnostics | undefined;
}

interface CallOutput {
  meshes: MeshData[];
  instancedShards: Uint8Array[];
}

export class GeometryWorkerCore {
  private readonly deps: GeometryCoreDeps;
  private readonly now: () => number;
  private readonly warn: (line: string) => void;
  private readonly holder: EngineHolder;
  private session: Session | null = null;
  private failed = false;

  constructor(deps: GeometryCoreDeps) {
    this.deps = deps;
    this.now = deps.now ?? (() => performance.now());
    this.warn = deps.warn ?? ((line) => console.warn(line));
    this.holder = new EngineHolder(this.warn);
  }

  /** Handles one message; the caller awaits it before handing over the next. */
  async handle(message: HostToGeometryWorker): Promise<void> {
    if (this.failed) return;
    try {
      await this.dispatch(message);
    } catch (err) {
      // One error message per worker: the page fails the load on it.
      this.failed = true;
      this.holder.discard();
      const panic =
        err instanceof Error && 'panic' in err ? (err as { panic?: unknown }).panic : undefined;
      const reply: GeometryWorkerToHost = { type: 'error', message: messageOf(err) };
      if (isPanic(panic)) reply.panic = panic;
      this.deps.post(reply);
    }
  }

  private async dispatch(message: HostToGeometryWorker): Promise<void> {
    switch (message.type) {
      case 'init':
        this.holder.setFactory(await this.deps.engineFactory(message));
        this.deps.post({ type: 'ready' });
        return;
      case 'set-merge-layers':
      case 'set-instancing-enabled':
      case 'set-compute-geometry-hashes':
      case 'set-tessellation-quality':
      case 'set-skip-small-cuts':
      case 'set-skip-voids':
        this.holder.apply(message);
        return;
      case 'scan-shard': {
        this.holder.useSource(message.sharedBuffer);
        const engine = await this.holder.engine();
        const r = engine.scanShard(message.start, message.end);
        this.deps.post(
          {
            type: 'shard-result',
            shardIndex: message.shardIndex,
            ids: r.ids,
            starts: r.starts,
            lengths: r.lengths,
            classes: r.classes,
            handoff: r.handoff,
            oversizedIdStarts: r.oversizedIdStarts,
            malformedStart: r.malformedStart,
          },
          transferables([r.ids, r.starts, r.lengths, r.classes, r.oversizedIdStarts]),
        );
        return;
      }
      case 'stream-start':
        // The bytes go into the engine with the first chunk, not now: a pool held back until
        // the pre-pass ends must not hold a second copy meanwhile.
        this.holder.useSource(message.sharedBuffer);
        this.session = {
          id: message.sessionId,
          meta: message.meta,
          fileBytes: message.fileBytes,
          sizing: message.batchSizing ?? DEFAULT_BATCH_SIZING,
          processedJobs: 0,
          totalJobs: 0,
          totalMeshes: 0,
          meshBytes: 0,
          diagnostics: undefined,
        };
        return;
      case 'set-entity-index':
        this.holder.useIndex(message.index);
        return;
      case 'stream-chunk':
        await this.chunk(message.jobs, message.seq, message.maxBatchJobs);
        return;
      case 'stream-end':
        this.end();
        return;
    }
  }

  private async chunk(jobs: Uint32Array, seq: number, maxBatchJobs?: number): Promise<void> {
    const session = this.requireSession();
    const sizing = session.sizing;
    const cap = Math.max(1, Math.min(sizing.maxJobs, maxBatchJobs ?? Infinity));
    const count = Math.floor(jobs.length / 3);
    session.totalJobs += count;
    let callJobs = cap;
    for (let first = 0; first < count;) {
      const size = Math.min(callJobs, count - first);
      this.post({
        type: 'progress',
        processedJobs: session.processedJobs,
        totalJobs: session.totalJobs,
        seq,
        callJobs: size,
        ...this.takeDiagnostics(),
      });
      const started = this.now();
      const out = await this.mesh(jobs.subarray(first * 3, (first + size) * 3));
      const elapsed = this.now() - started;
      this.sendBatch(out);
      first += size;
      session.processedJobs += size;
      const perJob = elapsed / size;
      const next = perJob > 0 ? Math.round(sizing.targetMs / perJob) : sizing.maxJobs;
      callJobs = Math.min(cap, Math.max(sizing.minJobs, Math.min(sizing.maxJobs, next)));
      callJobs = Math.max(1, callJobs);
    }
    this.post({ type: 'slice-done', seq });
  }

  /** One engine call over the jobs, split in halves on failure down to single products. */
  private async mesh(jobs: Uint32Array): Promise<CallOutput> {
    const session = this.requireSession();
    // An engine that cannot be made or given the bytes fails the load; only calls are split.
    await this.holder.engine();
    const results = await meshSplitting(jobs, {
      call: async (part) => (await this.holder.engine()).meshBatch(part, session.meta),
      recover: (err) => {
        // Any failed call leaves the instance suspect: the next call gets a fresh one.
        this.holder.discard();
        const message = messageOf(err);
        if (isTrap(err) && session.fileBytes >= OOM_FILE_BYTES && MEMORY_EXHAUSTED.test(message))
          throw new Error(outOfMemoryMessage(session.fileBytes));
        if (isSharedViewFailure(err) && this.holder.switchToPrivateCopy()) {
          this.warn(
            `[Worker] Reading the shared model bytes failed (${message}); retrying with a private copy`,
          );
          return true;
        }
        return false;
      },
      warn: this.warn,
    });
    const out: CallOutput = { meshes: [], instancedShards: [] };
    for (const result of results) {
      const part = this.collect(result);
      out.meshes.push(...part.meshes);
      out.instancedShards.push(...part.instancedShards);
    }
    return out;
  }

  private collect(result: ReturnType<EngineInstance['meshBatch']>): CallOutput {
    const session = this.requireSession();
    if (result.diagnostics)
      session.diagnostics = mergeDiagnostics(session.diagnostics, result.diagnostics);
    return {
      meshes: result.meshes,
      instancedShards:
        result.instancedShard && result.instancedShard.byteLength > 0
          ? [result.instancedShard]
          : [],
    };
  }

  private sendBatch(out: CallOutput): void {
    if (out.meshes.length === 0 && out.instancedShards.length === 0) return;
    const session = this.requireSession();
    const packed = packMeshes(out.meshes);
    session.totalMeshes += out.meshes.length;
    session.meshBytes +=
      packed.positions.byteLength +
      packed.normals.byteLength +
      packed.indices.byteLength +
      (packed.uvs?.byteLength ?? 0) +
      (packed.textures ?? []).reduce((sum, t) => sum + t.data.byteLength, 0);
    const shards = out.instancedShards.map((s) =>
      s.byteOffset === 0 && s.byteLength === s.buffer.byteLength && s.buffer instanceof ArrayBuffer
        ? s
        : s.slice(),
    );
    this.post({ type: 'batch', ...packed, instancedShards: shards }, [
      packed.positions.buffer,
      packed.normals.buffer,
      packed.indices.buffer,
      ...(packed.uvs ? [packed.uvs.buffer] : []),
      ...(packed.textures ?? []).map((t) => t.data.buffer as ArrayBuffer),
      ...shards.map((s) => s.buffer as ArrayBuffer),
    ]);
  }

  private end(): void {
    const session = this.session;
    this.session = null;
    if (!session) {
      this.post({ type: 'complete', totalMeshes: 0 });
      return;
    }
    this.post({ type: 'memory', meshBytes: session.meshBytes, heapBytes: this.holder.heapBytes() });
    this.holder.endSession();
    this.post({
      type: 'complete',
      totalMeshes: session.totalMeshes,
      ...this.diagnosticsOf(session),
    });
  }

  private takeDiagnostics(): { diagnostics?: Diagnostics } {
    const session = this.requireSession();
    return this.diagnosticsOf(session);
  }

  private diagnosticsOf(session: Session): { diagnostics?: Diagnostics } {
    const d = session.diagnostics;
    session.diagnostics = undefined;
    return d ? { diagnostics: d } : {};
  }

  private requireSession(): Session {
    if (!this.session) throw new Error('jobs arrived outside a stream session');
    return this.session;
  }

  private post(message: GeometryWorkerToHost, transfer?: Transferable[]): void {
    this.deps.post(message, transfer);
  }
}

function isPanic(value: unknown): value is { location: string; at: number } {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as { location?: unknown; at?: unknown };
  return typeof v.location === 'string' && typeof v.at === 'number';
}

/** The buffers of these arrays that may be moved to the page: whole plain ArrayBuffers only. */
function transferables(arrays: ArrayBufferView[]): Transferable[] {
  const out = new Set<ArrayBuffer>();
  for (const a of arrays) {
    if (
      a.buffer instanceof ArrayBuffer &&
      a.byteOffset === 0 &&
      a.byteLength === a.buffer.byteLength
    )
      out.add(a.buffer);
  }
  return [...out];
}

/** The batch's meshes in three pools, so that three buffers move to the page instead of three
 * per mesh; textured meshes add a pool of coordinates and one image per texture. Nothing is left
 * a view into the engine's result: a cloned view would carry its whole buffer along. */
export function packMeshes(meshes: readonly MeshData[]): {
  meshes: PackedMeshRecord[];
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  uvs?: Float32Array;
  textures?: TextureRgba[];
} {
  let p = 0;
  let n = 0;
  let i = 0;
  let u = 0;
  for (const m of meshes) {
    p += m.positions.length;
    n += m.normals.length;
    i += m.indices.length;
    if (m.uvs) u += m.uvs.length;
  }
  const positions = new Float32Array(p);
  const normals = new Float32Array(n);
  const indices = new Uint32Array(i);
  const uvs = new Float32Array(u);
  const images = new Map<TextureRgba, number>();
  const textures: TextureRgba[] = [];
  const records: PackedMeshRecord[] = [];
  p = n = i = u = 0;
  for (const m of meshes) {
    const { positions: mp, normals: mn, indices: mi, uvs: mu, textureRgba, ...fields } = m;
    positions.set(mp, p);
    normals.set(mn, n);
    indices.set(mi, i);
    const record: PackedMeshRecord = {
      fields,
      positions: [p, mp.length],
      normals: [n, mn.length],
      indices: [i, mi.length],
    };
    if (mu) {
      uvs.set(mu, u);
      record.uvs = [u, mu.length];
      u += mu.length;
    }
    if (textureRgba) {
      let at = images.get(textureRgba);
      if (at === undefined) {
        at = textures.length;
        images.set(textureRgba, at);
        const { width, height, data } = textureRgba;
        textures.push({ width, height, data: data.slice() });
      }
      record.texture = at;
    }
    records.push(record);
    p += mp.length;
    n += mn.length;
    i += mi.length;
  }
  return {
    meshes: records,
    positions,
    normals,
    indices,
    ...(u > 0 ? { uvs } : {}),
    ...(textures.length > 0 ? { textures } : {}),
  };
}

/** The page's side of `packMeshes`: views into the pools, no copies. */
export function unpackMeshes(batch: {
  meshes: readonly PackedMeshRecord[];
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  uvs?: Float32Array;
  textures?: readonly TextureRgba[];
}): MeshData[] {
  return batch.meshes.map((r) => {
    const mesh: MeshData = {
      ...r.fields,
      positions: batch.positions.subarray(r.positions[0], r.positions[0] + r.positions[1]),
      normals: batch.normals.subarray(r.normals[0], r.normals[0] + r.normals[1]),
      indices: batch.indices.subarray(r.indices[0], r.indices[0] + r.indices[1]),
    };
    if (r.uvs && batch.uvs) mesh.uvs = batch.uvs.subarray(r.uvs[0], r.uvs[0] + r.uvs[1]);
    const image = r.texture === undefined ? undefined : batch.textures?.[r.texture];
    if (image) mesh.textureRgba = image;
    return mesh;
  });
}
