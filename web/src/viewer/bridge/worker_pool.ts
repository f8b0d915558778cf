// The pool of page workers that meshes large model bytes with the engine compiled for the web
// view. One pre-pass worker scans the file and lists the jobs; the process workers mesh them in
// parallel, all reading one shared copy of the bytes. For large files the process workers first
// scan equal byte ranges of the file each, and the page stitches their indexes so that the
// pre-pass does not scan the whole file alone.
//
// Everything here runs on the page's event loop: worker messages push events into one queue,
// which the generator drains in order.

import {
  DEFAULT_ENGINE_SETTINGS,
  type EngineSettings,
  type EntityIndexColumns,
  type FrameMeta,
  type ShardScanResult,
} from '../../workers/engine_abi';
import { csgFailures, mergeDiagnostics } from '../../workers/diagnostics';
import { unpackMeshes } from '../../workers/geometry_core';
import {
  PREPASS_CHUNK_SIZE,
  type Diagnostics,
  type GeometryWorkerToHost,
  type HostToGeometryWorker,
  type HostToPrepassWorker,
  type InitMessage,
  type PrepassStreamEvent,
  type PrepassWorkerToHost,
  type SettingMessage,
} from '../../workers/pool_protocol';
import type { CoordinateInfo, GeometryEvent, OmittedTypeSummary, Point3 } from '../types';
import { pageClock, type BridgeClock } from './clock';
import type { CoordinateHandler } from './coordinate_handler';
import { shardRanges, stitchShards, type ShardRange } from './shard_stitch';
import type { PoolTuning } from './tuning';
import { computeWorkerCount, MAX_WORKERS, type WorkerCount } from './worker_count';

/** What the pool needs of a worker; `Worker` through `wrapWorker`, a fake in tests. */
export interface PoolWorker {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

export type WorkerKind = 'geometry' | 'prepass';
export type WorkerFactory = (kind: WorkerKind) => PoolWorker;

export interface PoolLog {
  info(line: string): void;
  warn(line: string): void;
}

export interface ProcessParallelOptions {
  /** The bytes already in shared memory (used when its length matches). */
  sharedBuffer?: SharedArrayBuffer;
  /** Z up: the frame of a model already loaded, so that this one lines up with it. */
  sharedRtcOffset?: Point3;
  signal?: AbortSignal;
  workerCountOverride?: number;
  sourceFingerprint?: string;
  /** Called with the file's entity index once it is known. */
  onEntityIndex?: (index: EntityIndexColumns) => void;
  /** Where the workers compile the engine themselves if the page could not. */
  engineUrl?: string;
}

export interface PoolDeps {
  coordinates: CoordinateHandler;
  settings?: EngineSettings;
  createWorker?: WorkerFactory;
  /** The page's one compile of the engine module, shared by every worker. */
  compileModule: () => Promise<WebAssembly.Module>;
  tuning?: PoolTuning;
  hardware?: { processors?: number; deviceMemoryGiB?: number };
  clock?: BridgeClock;
  log?: PoolLog;
}

export const POOL_ERRORS = {
  earlyBatch: () => 'Geometry worker emitted a batch before the RTC frame was resolved',
  worker: (message: string) => `Geometry worker error: ${message}`,
  scriptFailed: () =>
    'Geometry worker failed: worker script failed to load (possibly a stale deployment)',
  terminated: () => 'Geometry worker failed: worker terminated unexpectedly',
  prepass: (message: string) => `Pre-pass worker error: ${message}`,
  prepassFailed: (reason: string) => `Pre-pass worker failed: ${reason}`,
  streamEnd: (message: string) =>
    `Geometry worker failed: stream-end could not be delivered (${message})`,
  dispatch: (message: string) => `Failed to dispatch jobs chunk: ${message}`,
  aborted: () => 'The geometry load was aborted',
} as const;

/** A file this large with a single worker waits for the pre-pass (and its copy) to end. */
export const HOLD_BYTES = 536_870_912;
/** The sharded scan pays off from this size up. */
export const SHARD_SCAN_BYTES = 8 * 1024 * 1024;
const MIB = 1024 * 1024;
const OMITTED_SAMPLE = 32;

/** How long the page waits for the shard scans before scanning serially. */
export function shardScanTimeoutMs(fileBytes: number): number {
  return Math.max(15_000, 15_000 + (fileBytes / MIB) * 30);
}

/** Wraps a module worker in the pool's face. */
export function wrapWorker(worker: Worker): PoolWorker {
  const face: PoolWorker = {
    postMessage: (message, transfer) => worker.postMessage(message, transfer ?? []),
    terminate: () => worker.terminate(),
    onmessage: null,
    onerror: null,
  };
  worker.onmessage = (event) => face.onmessage?.(event);
  worker.onerror = (event) => {
    event.preventDefault();
    face.onerror?.({ message: event.message });
  };
  worker.onmessageerror = () => face.onerror?.({ message: 'a worker message could not be read' });
  return face;
}

export const moduleWorkerFactory: WorkerFactory = (kind) =>
  wrapWorker(
    kind === 'geometry'
      ? new Worker(new URL('../../workers/geometry_worker.ts', import.meta.url), { type: 'module' })
      : new Worker(new URL('../../workers/prepass_worker.ts', import.meta.url), { type: 'module' }),
  );

let sessionCounter = 0;
let compileFailureLogged = false;
let lastPanic: { location: string; at: number } | null = null;

/** Where and when the engine last panicked in a worker, for the crash report. */
export function lastWorkerPanic(): { location: string; at: number } | null {
  return lastPanic;
}

/** The bytes in shared memory: the caller's own when they already are, else one copy. */
export function sharedSource(bytes: Uint8Array, given?: SharedArrayBuffer): SharedArrayBuffer {
  if (given && given.byteLength === bytes.byteLength) return given;
  const buffer = bytes.buffer;
  if (
    buffer instanceof SharedArrayBuffer &&
    bytes.byteOffset === 0 &&
    bytes.byteLength === buffer.byteLength
  )
    return buffer;
  const shared = new SharedArrayBuffer(bytes.byteLength);
  new Uint8Array(shared).set(bytes);
  return shared;
}

export function settingMessages(settings: EngineSettings): SettingMessage[] {
  return [
    { type: 'set-merge-layers', value: settings.mergeLayers },
    { type: 'set-instancing-enabled', value: settings.instancing },
    { type: 'set-compute-geometry-hashes', value: settings.computeGeometryHashes },
    { type: 'set-tessellation-quality', value: settings.tessellationQuality },
    { type: 'set-skip-small-cuts', value: settings.skipSmallCuts },
    { type: 'set-skip-voids', value: settings.skipVoids },
  ];
}

/** The events of model bytes meshed in the pool. */
export async function* processParallel(
  bytes: Uint8Array,
  options: ProcessParallelOptions,
  deps: PoolDeps,
): AsyncGenerator<GeometryEvent, void, undefined> {
  const run = new PoolRun(bytes, options, deps);
  try {
    yield { type: 'start', totalEstimate: bytes.byteLength / 1000 };
    yield { type: 'model-open', modelID: 0 };
    run.begin();
    for (;;) {
      const item = await run.next();
      if (item.kind === 'event') yield item.event;
      else if (item.kind === 'error') throw item.error;
      else return;
    }
  } finally {
    run.shutdown();
  }
}

type Item =
  { kind: 'event'; event: GeometryEvent } | { kind: 'error'; error: Error } | { kind: 'done' };

interface Slot {
  index: number;
  worker: PoolWorker;
  ready: boolean;
  completed: boolean;
  processed: number;
  queued: number;
}

interface JobChunk {
  jobs: Uint32Array;
  affinity?: Uint32Array;
}

class PoolRun {
  private readonly bytes: Uint8Array;
  private readonly options: ProcessParallelOptions;
  private readonly deps: PoolDeps;
  private readonly clock: BridgeClock;
  private readonly log: PoolLog;
  private readonly coordinates: CoordinateHandler;
  private readonly sessionId = `geometry-source-${++sessionCounter}`;
  private readonly items: Item[] = [];
  private wake: (() => void) | null = null;
  private finished = false;

  private shared: SharedArrayBuffer | null = null;
  private setup: (InitMessage | SettingMessage)[] = [];
  private slots: Slot[] = [];
  private prepass: PoolWorker | null = null;
  private prepassReady = false;
  private prepassDone = false;
  private cancelTimer: (() => void) | null = null;
  private scan: {
    ranges: ShardRange[];
    results: (ShardScanResult | null)[];
    open: boolean;
  } | null = null;

  private frame: FrameMeta | null = null;
  private streamStarted = false;
  private indexSent = false;
  private held = false;
  private readonly queue: JobChunk[] = [];
  private endSent = false;
  private seq = 0;
  private readonly affinity = new Map<number, number>();
  private nextAffinityWorker = 0;

  private totalJobs = 0;
  private totalMeshes = 0;
  private omitted: OmittedTypeSummary | null = null;
  private diagnostics: Diagnostics | undefined;
  private readonly onAbort = (): void => this.fail(abortError(this.options.signal));
  private readonly times = { started: 0, scanEnd: 0, prepassEnd: 0, lastBatch: 0 };

  constructor(bytes: Uint8Array, options: ProcessParallelOptions, deps: PoolDeps) {
    this.bytes = bytes;
    this.options = options;
    this.deps = deps;
    this.clock = deps.clock ?? pageClock;
    this.log = deps.log ?? { info: (l) => console.info(l), warn: (l) => console.warn(l) };
    this.coordinates = deps.coordinates;
  }

  next(): Promise<Item> {
    const item = this.items.shift();
    if (item) return Promise.resolve(item);
    return new Promise((resolve) => {
      this.wake = () => {
        this.wake = null;
        resolve(this.items.shift()!);
      };
    });
  }

  begin(): void {
    const signal = this.options.signal;
    if (signal?.aborted) {
      this.fail(abortError(signal));
      return;
    }
    signal?.addEventListener('abort', this.onAbort);
    this.times.started = this.clock.now();
    this.start().catch((err: unknown) =>
      this.fail(err instanceof Error ? err : new Error(String(err))),
    );
  }

  private async start(): Promise<void> {
    const count = this.workerCount();
    this.log.info(
      `[tessik] ${count.count} geometry worker${count.count === 1 ? '' : 's'} (${count.reason})`,
    );
    const compiling = this.deps.compileModule().catch((err: unknown) => {
      if (!compileFailureLogged) {
        compileFailureLogged = true;
        this.log.warn(
          `[tessik] The shared engine compile failed (${err instanceof Error ? err.message : String(err)}); each worker loads the engine itself`,
        );
      }
      return null;
    });
    this.shared = sharedSource(this.bytes, this.options.sharedBuffer);
    const module = await compiling;
    if (this.finished) return;
    const init: InitMessage = module ? { type: 'init', module } : { type: 'init' };
    if (!module && this.options.engineUrl) init.url = this.options.engineUrl;
    this.setup = [init, ...settingMessages(this.deps.settings ?? DEFAULT_ENGINE_SETTINGS)];
    for (let i = 0; i < count.count; i++) this.slots.push(this.spawnSlot(i));
    this.held = this.bytes.byteLength >= HOLD_BYTES && count.count === 1;

    const tuning = this.deps.tuning ?? { shardScan: true };
    if (tuning.shardScan && this.bytes.byteLength >= SHARD_SCAN_BYTES && count.count >= 2)
      this.startShardScan();
    else this.startPrepass(null);
  }

  private workerCount(): { count: number; reason: WorkerCount['reason'] | 'override' } {
    const override = this.options.workerCountOverride;
    if (override !== undefined && override >= 1)
      return { count: Math.min(MAX_WORKERS, Math.floor(override)), reason: 'override' };
    const nav = globalThis.navigator as (Navigator & { deviceMemory?: number }) | undefined;
    const hardware = this.deps.hardware ?? {};
    const input: Parameters<typeof computeWorkerCount>[0] = { fileBytes: this.bytes.byteLength };
    const processors = hardware.processors ?? nav?.hardwareConcurrency;
    const memory = hardware.deviceMemoryGiB ?? nav?.deviceMemory;
    if (processors !== undefined) input.processors = processors;
    if (memory !== undefined) input.deviceMemoryGiB = memory;
    return computeWorkerCount(input);
  }

  // ------------------------------------------------------------------------------------------
  // Workers

  private spawn(kind: WorkerKind): PoolWorker {
    const worker = (this.deps.createWorker ?? moduleWorkerFactory)(kind);
    for (const message of this.setup) worker.postMessage(message);
    return worker;
  }

  private spawnSlot(index: number): Slot {
    const slot: Slot = {
      index,
      worker: this.spawn('geometry'),
      ready: false,
      completed: false,
      processed: 0,
      queued: 0,
    };
    this.attach(slot);
    return slot;
  }

  private attach(slot: Slot): void {
    const worker = slot.worker;
    worker.onmessage = (event) => {
      if (slot.worker === worker) this.onWorkerMessage(slot, event.data as GeometryWorkerToHost);
    };
    worker.onerror = () => {
      if (slot.worker !== worker || slot.completed) return;
      this.fail(new Error(slot.ready ? POOL_ERRORS.terminated() : POOL_ERRORS.scriptFailed()));
    };
  }

  /** A silent worker is ended and a new one takes its place with the same set-up. */
  private replace(slot: Slot): void {
    terminate(slot.worker, this.log);
    slot.worker = this.spawn('geometry');
    slot.ready = false;
    this.attach(slot);
  }

  private toWorker(slot: Slot, message: HostToGeometryWorker, transfer?: Transferable[]): void {
    slot.worker.postMessage(message, transfer);
  }

  private broadcast(message: HostToGeometryWorker): void {
    for (const slot of this.slots) this.toWorker(slot, message);
  }

  // ------------------------------------------------------------------------------------------
  // Sharded scan

  private startShardScan(): void {
    const ranges = shardRanges(this.bytes.byteLength, this.slots.length);
    this.scan = { ranges, results: ranges.map(() => null), open: true };
    ranges.forEach((range, shardIndex) =>
      this.toWorker(this.slots[shardIndex]!, {
        type: 'scan-shard',
        sessionId: this.sessionId,
        sharedBuffer: this.shared!,
        shardIndex,
        start: range.start,
        end: range.end,
      }),
    );
    this.cancelTimer = this.clock.setTimer(
      () => this.shardScanTimedOut(),
      shardScanTimeoutMs(this.bytes.byteLength),
    );
  }

  private shardResult(message: Extract<GeometryWorkerToHost, { type: 'shard-result' }>): void {
    const scan = this.scan;
    if (!scan?.open || message.shardIndex >= scan.results.length) return;
    const { type: _type, shardIndex, ...result } = message;
    scan.results[shardIndex] = result;
    if (scan.results.some((r) => r === null)) return;
    scan.open = false;
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.times.scanEnd = this.clock.now();
    const stitched = stitchShards(scan.results as ShardScanResult[], scan.ranges);
    if (!stitched.ok) {
      this.log.warn(`[stream][shard] stitch fallback (${stitched.reason}) — serial pre-pass`);
      this.startPrepass(null);
      return;
    }
    this.sendIndex(stitched.index);
    this.startPrepass(stitched.index);
  }

  private shardScanTimedOut(): void {
    const scan = this.scan;
    if (!scan?.open || this.finished) return;
    scan.open = false;
    this.cancelTimer = null;
    this.times.scanEnd = this.clock.now();
    const silent = this.slots.filter((_, i) => scan.results[i] === null);
    for (const slot of silent) this.replace(slot);
    this.addIssue(
      'shard-scan-timeout',
      silent.map((s) => s.index),
    );
    this.log.warn(
      `[stream][shard] ${silent.length} shard scan(s) did not answer in time — serial pre-pass`,
    );
    this.startPrepass(null);
  }

  private addIssue(reason: string, workers: number[]): void {
    this.diagnostics = mergeDiagnostics(this.diagnostics, { poolIssues: [{ reason, workers }] });
  }

  private sendIndex(index: EntityIndexColumns): void {
    if (this.indexSent) return;
    this.indexSent = true;
    this.broadcast({ type: 'set-entity-index', sessionId: this.sessionId, index });
    this.options.onEntityIndex?.(index);
  }

  // ------------------------------------------------------------------------------------------
  // Pre-pass

  private startPrepass(index: EntityIndexColumns | null): void {
    if (this.finished) return;
    const worker = this.spawn('prepass');
    this.prepass = worker;
    worker.onmessage = (event) => {
      if (this.prepass === worker) this.onPrepassMessage(event.data as PrepassWorkerToHost);
    };
    worker.onerror = (event) => {
      if (this.prepass !== worker) return;
      const reason =
        event.message ||
        (this.prepassReady
          ? 'worker terminated unexpectedly'
          : 'worker script failed to load (possibly a stale deployment)');
      this.fail(new Error(POOL_ERRORS.prepassFailed(reason)));
    };
    const filter = this.deps.tuning?.visibilityFilter;
    const base = {
      sharedBuffer: this.shared!,
      chunkSize: PREPASS_CHUNK_SIZE,
      ...(this.options.sourceFingerprint
        ? { sourceFingerprint: this.options.sourceFingerprint }
        : {}),
      ...(filter?.disabledTypes ? { disabledTypes: filter.disabledTypes } : {}),
      ...(filter?.skipTypeGeometry !== undefined
        ? { skipTypeGeometry: filter.skipTypeGeometry }
        : {}),
    };
    const message: HostToPrepassWorker = index
      ? { type: 'prepass-streaming-sharded', ...base, entityIndex: index }
      : { type: 'prepass-streaming', ...base };
    worker.postMessage(message);
  }

  private onPrepassMessage(message: PrepassWorkerToHost): void {
    if (this.finished) return;
    switch (message.type) {
      case 'ready':
        this.prepassReady = true;
        return;
      case 'prepass-progress':
        this.emit({ type: 'progress', phase: 'prepass' });
        return;
      case 'error':
        if (message.panic) lastPanic = message.panic;
        this.fail(new Error(POOL_ERRORS.prepass(message.message)));
        return;
      case 'prepass-stream':
        this.onPrepassEvent(message.event);
        return;
    }
  }

  private onPrepassEvent(event: PrepassStreamEvent): void {
    switch (event.type) {
      case 'meta':
        this.setFrame(event.meta);
        break;
      case 'entity-index': {
        const index: EntityIndexColumns = {
          ids: event.ids,
          starts: event.starts,
          lengths: event.lengths,
        };
        if (event.classes) index.classes = event.classes;
        this.sendIndex(index);
        break;
      }
      case 'jobs': {
        const chunk: JobChunk = { jobs: event.jobs };
        if (event.affinity) chunk.affinity = event.affinity;
        this.queue.push(chunk);
        break;
      }
      case 'complete':
        this.totalJobs = event.totalJobs;
        this.omitted = {
          count: event.omittedTypeRecords.length,
          ids: Array.from(event.omittedTypeRecords.subarray(0, OMITTED_SAMPLE)),
        };
        this.prepassDone = true;
        this.times.prepassEnd = this.clock.now();
        if (this.prepass) terminate(this.prepass, this.log);
        this.prepass = null;
        this.held = false;
        break;
    }
    this.pump();
  }

  private setFrame(meta: FrameMeta): void {
    const caller = this.options.sharedRtcOffset;
    const frame: FrameMeta = caller
      ? { ...meta, rtcOffset: [caller.x, caller.y, caller.z], needsShift: true }
      : meta;
    this.frame = frame;
    const [x, y, z] = frame.rtcOffset;
    const metadata: Parameters<CoordinateHandler['setEngineMetadata']>[0] = {
      rtcApplied: frame.needsShift,
      rtcOffset: { x, y, z },
      lengthUnitScale: frame.unitScale,
    };
    if (frame.siteOrigin) {
      const [sx, sy, sz] = frame.siteOrigin;
      metadata.siteOrigin = { x: sx, y: sy, z: sz };
    }
    this.coordinates.setEngineMetadata(metadata);
    this.emit({ type: 'rtcOffset', rtcOffset: { x, y, z }, hasRtc: frame.needsShift });
    if (frame.unitRefused) this.emit({ type: 'unitRefused' });
    const batchSizing = this.deps.tuning?.batchSizing;
    this.broadcast({
      type: 'stream-start',
      sessionId: this.sessionId,
      sharedBuffer: this.shared!,
      meta: frame,
      fileBytes: this.bytes.byteLength,
      ...(batchSizing ? { batchSizing } : {}),
    });
    this.streamStarted = true;
  }

  // ------------------------------------------------------------------------------------------
  // Dispatch

  private pump(): void {
    if (this.finished || !this.streamStarted || !this.indexSent || this.held) return;
    while (this.queue.length > 0) {
      if (!this.dispatch(this.queue.shift()!)) return;
    }
    if (this.prepassDone && !this.endSent) {
      this.endSent = true;
      for (const slot of this.slots) {
        try {
          this.toWorker(slot, { type: 'stream-end' });
        } catch (err) {
          this.fail(new Error(POOL_ERRORS.streamEnd(messageOf(err))));
          return;
        }
      }
    }
  }

  private dispatch(chunk: JobChunk): boolean {
    const n = this.slots.length;
    const count = Math.floor(chunk.jobs.length / 3);
    const owner = new Uint32Array(count);
    const sizes = new Array<number>(n).fill(0);
    for (let j = 0; j < count; j++) {
      let w: number;
      const key = chunk.affinity?.[j];
      if (key !== undefined) {
        w = this.affinity.get(key) ?? this.nextAffinityWorker++ % n;
        this.affinity.set(key, w);
      } else {
        w = j % n;
      }
      owner[j] = w;
      sizes[w]!++;
    }
    const shares = sizes.map((size) => new Uint32Array(size * 3));
    const filled = new Array<number>(n).fill(0);
    for (let j = 0; j < count; j++) {
      const w = owner[j]!;
      shares[w]!.set(chunk.jobs.subarray(j * 3, j * 3 + 3), filled[w]! * 3);
      filled[w]!++;
    }
    try {
      shares.forEach((jobs, w) => {
        if (jobs.length === 0) return;
        const slot = this.slots[w]!;
        slot.queued += jobs.length / 3;
        this.toWorker(slot, { type: 'stream-chunk', jobs, seq: ++this.seq }, [jobs.buffer]);
      });
    } catch (err) {
      this.fail(new Error(POOL_ERRORS.dispatch(messageOf(err))));
      return false;
    }
    return true;
  }

  // ------------------------------------------------------------------------------------------
  // Results

  private onWorkerMessage(slot: Slot, message: GeometryWorkerToHost): void {
    if (this.finished) return;
    switch (message.type) {
      case 'ready':
        slot.ready = true;
        return;
      case 'shard-result':
        this.shardResult(message);
        return;
      case 'progress': {
        slot.processed = message.processedJobs;
        if (message.diagnostics)
          this.diagnostics = mergeDiagnostics(this.diagnostics, message.diagnostics);
        const processed = this.slots.reduce((sum, s) => sum + s.processed, 0);
        const total = Math.max(
          this.totalJobs,
          this.slots.reduce((sum, s) => sum + s.queued, 0),
        );
        this.emit({ type: 'progress', phase: 'workers', processed, total });
        return;
      }
      case 'slice-done':
        return;
      case 'batch':
        this.batch(message);
        return;
      case 'memory':
        this.emit({
          type: 'workerMemory',
          workerIndex: slot.index,
          heapBytes: message.heapBytes,
          meshBytes: message.meshBytes,
        });
        return;
      case 'complete':
        if (message.diagnostics)
          this.diagnostics = mergeDiagnostics(this.diagnostics, message.diagnostics);
        slot.completed = true;
        terminate(slot.worker, this.log);
        this.maybeFinish();
        return;
      case 'error':
        if (message.panic) lastPanic = message.panic;
        this.fail(new Error(POOL_ERRORS.worker(message.message)));
        return;
    }
  }

  private batch(message: Extract<GeometryWorkerToHost, { type: 'batch' }>): void {
    if (!this.frame) {
      this.fail(new Error(POOL_ERRORS.earlyBatch()));
      return;
    }
    const meshes = unpackMeshes(message);
    this.coordinates.processMeshesIncremental(meshes);
    let instances = 0;
    for (const shard of message.instancedShards) instances += instanceCount(shard);
    this.totalMeshes += meshes.length + instances;
    this.times.lastBatch = this.clock.now();
    this.emit({
      type: 'batch',
      meshes,
      totalSoFar: this.totalMeshes,
      coordinateInfo: this.withRotation(this.coordinates.getCurrentCoordinateInfo()),
      ...(message.instancedShards.length > 0 ? { instancedShards: message.instancedShards } : {}),
    });
  }

  private withRotation(info: CoordinateInfo): CoordinateInfo {
    const rotation = this.frame?.buildingRotation;
    if (rotation !== undefined) info.buildingRotation = rotation;
    return info;
  }

  private maybeFinish(): void {
    if (!this.prepassDone || !this.endSent || this.queue.length > 0) return;
    if (!this.slots.every((s) => s.completed)) return;
    const { failures, products } = csgFailures(this.diagnostics);
    if (failures > 0)
      this.log.warn(
        `[tessik] ${failures} CSG failure(s) across ${products} product(s) this load - see diagnostics.failuresByReason; not every reason leaves an opening/void uncut`,
      );
    const t = this.times;
    const scanMs = t.scanEnd > 0 ? t.scanEnd - t.started : 0;
    this.log.info(
      `[tessik] pool timings: scan ${Math.round(scanMs)} ms, pre-pass ${Math.round(t.prepassEnd - t.started - scanMs)} ms, meshing ${Math.round(Math.max(t.lastBatch, t.prepassEnd) - t.prepassEnd)} ms`,
    );
    const complete: GeometryEvent = {
      type: 'complete',
      totalMeshes: this.totalMeshes,
      coordinateInfo: this.withRotation(this.coordinates.getFinalCoordinateInfo()),
    };
    if (this.diagnostics) complete.diagnostics = this.diagnostics;
    if (this.omitted) complete.omittedTypeRecords = this.omitted;
    this.emit(complete);
    this.finished = true;
    this.push({ kind: 'done' });
    this.shutdown();
  }

  // ------------------------------------------------------------------------------------------
  // Queue and end

  private emit(event: GeometryEvent): void {
    if (!this.finished) this.push({ kind: 'event', event });
  }

  private push(item: Item): void {
    this.items.push(item);
    this.wake?.();
  }

  fail(error: Error): void {
    if (this.finished) return;
    this.finished = true;
    this.push({ kind: 'error', error });
    this.shutdown();
  }

  /** Ends every worker; safe to call more than once. */
  shutdown(): void {
    this.finished = true;
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.options.signal?.removeEventListener('abort', this.onAbort);
    for (const slot of this.slots) {
      if (!slot.completed) {
        slot.completed = true;
        terminate(slot.worker, this.log);
      }
    }
    if (this.prepass) terminate(this.prepass, this.log);
    this.prepass = null;
  }
}

function terminate(worker: PoolWorker, log: PoolLog): void {
  worker.onmessage = null;
  worker.onerror = null;
  try {
    worker.terminate();
  } catch (err) {
    log.warn(`[tessik] A geometry worker could not be terminated: ${messageOf(err)}`);
  }
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function abortError(signal?: AbortSignal): Error {
  if (signal?.reason instanceof Error) return signal.reason;
  const error = new Error(POOL_ERRORS.aborted());
  error.name = 'AbortError';
  return error;
}

/** Occurrences in an instanced-shard blob (its header's fourth u32). */
function instanceCount(shard: Uint8Array): number {
  if (shard.byteLength < 16) return 0;
  return new DataView(shard.buffer, shard.byteOffset, shard.byteLength).getUint32(12, true);
}
