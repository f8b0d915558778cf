// The geometry engine compiled for the web view, as the `GeometryProcessor` uses it: small model
// bytes meshed at once in the page's own thread, larger ones streamed from the page's thread in
// batches (when workers cannot share memory) or meshed by the pool of page workers.

import {
  DEFAULT_ENGINE_SETTINGS,
  EngineCallError,
  ENGINE_MODULE_URL,
  type EngineInstance,
  type EngineSettings,
  type EntityIndexColumns,
  type FrameMeta,
  type PoolMesh,
  type PrepassOptions,
  type SimplifyFrame,
  type SimplifyRequest,
  type SimplifyResult,
} from '../../workers/engine_abi';
import { meshSplitting } from '../../workers/split_batch';
import { TESSELLATION_LEVELS } from '../../workers/pool_protocol';
import { compileEngineModule, createEngine } from '../../workers/tessik_bridge';
import type { GeometryEvent, MeshData, Point3 } from '../types';
import { pageClock, type BridgeClock } from './clock';
import { CoordinateHandler, type EngineFrameMetadata } from './coordinate_handler';
import { readPoolTuning, type PoolTuning } from './tuning';
import {
  processParallel,
  type PoolLog,
  type ProcessParallelOptions,
  type WorkerFactory,
} from './worker_pool';

export interface WebEngineOptions {
  mergeLayers: boolean;
  enableInstancing: boolean;
  tessellationQuality?: string;
  skipSmallCuts: boolean;
  skipVoids: boolean;
}

export interface WebStreamOptions {
  batchSize: number;
  /** The file's entity index when the caller has it, so the engine need not scan again. */
  entityIndex?: unknown;
  /** Z up: the frame of a model already loaded, which this one lines up with. */
  sharedRtcOffset?: Point3;
  signal?: AbortSignal;
  /** The processor's handler; a private one when absent. */
  coordinates?: CoordinateHandler;
}

export interface WebPrepassResult {
  meshes: MeshData[];
  buildingRotation?: number;
  /** What the engine applied, for the coordinate handler. */
  frame: EngineFrameMetadata;
}

export interface WebEngine {
  /** Meshes small model bytes in the page's own thread, in one go. */
  prepass(bytes: Uint8Array, options?: { sharedRtcOffset?: Point3 }): Promise<WebPrepassResult>;
  /** Streams model bytes from the page's own thread. */
  stream(bytes: Uint8Array, options: WebStreamOptions): AsyncIterable<GeometryEvent>;
  /** Streams model bytes through the pool of page workers. */
  workerPool(
    bytes: Uint8Array,
    options: WebStreamOptions & Record<string, unknown>,
  ): AsyncIterable<GeometryEvent>;
  /** A binary glTF of meshes the page already holds (Y up). */
  assembleGlb(meshes: readonly PoolMesh[]): Promise<Uint8Array>;
  /** Simplifies the requested elements of meshes the page holds, on the page's thread. */
  simplifyMeshes(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame?: SimplifyFrame,
  ): Promise<SimplifyResult>;
  dispose(): void;
}

export type WebEngineLoad = { ok: true; engine: WebEngine } | { ok: false; error: string };

export type WebEngineLoader = (options: WebEngineOptions) => Promise<WebEngineLoad>;

export interface WebEngineDeps {
  compileModule?: (caller: string, url?: string) => Promise<WebAssembly.Module>;
  createInstance?: (
    module: WebAssembly.Module,
    settings: EngineSettings,
  ) => Promise<EngineInstance>;
  createWorker?: WorkerFactory;
  tuning?: () => PoolTuning;
  hardware?: { processors?: number; deviceMemoryGiB?: number };
  clock?: BridgeClock;
  log?: PoolLog;
  engineUrl?: string;
}

const CALLER = 'model bytes meshing in the page';

/** The engine's settings for the processor's options. */
export function engineSettings(options: WebEngineOptions): EngineSettings {
  const settings: EngineSettings = {
    ...DEFAULT_ENGINE_SETTINGS,
    mergeLayers: options.mergeLayers,
    instancing: options.enableInstancing,
    skipSmallCuts: options.skipSmallCuts,
    skipVoids: options.skipVoids,
  };
  const level = options.tessellationQuality?.toLowerCase();
  if (level !== undefined && level in TESSELLATION_LEVELS)
    settings.tessellationQuality = TESSELLATION_LEVELS[level]!;
  return settings;
}

/** The frame with a caller's offset, which takes precedence and always counts as a shift. */
export function frameWithOffset(meta: FrameMeta, offset?: Point3): FrameMeta {
  return offset ? { ...meta, rtcOffset: [offset.x, offset.y, offset.z], needsShift: true } : meta;
}

export function frameMetadata(meta: FrameMeta): EngineFrameMetadata {
  const [x, y, z] = meta.rtcOffset;
  const out: EngineFrameMetadata = {
    rtcApplied: meta.needsShift,
    rtcOffset: { x, y, z },
    lengthUnitScale: meta.unitScale,
  };
  if (meta.siteOrigin) {
    const [sx, sy, sz] = meta.siteOrigin;
    out.siteOrigin = { x: sx, y: sy, z: sz };
  }
  return out;
}

function asIndex(value: unknown): EntityIndexColumns | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const v = value as Partial<EntityIndexColumns>;
  return v.ids instanceof Uint32Array &&
    v.starts instanceof Uint32Array &&
    v.lengths instanceof Uint32Array
    ? (v as EntityIndexColumns)
    : undefined;
}

const isTrap = (err: unknown): boolean => err instanceof EngineCallError && err.trap;

class PageEngine implements WebEngine {
  private instance: EngineInstance | null = null;
  private disposed = false;
  private readonly module: WebAssembly.Module;
  private readonly settings: EngineSettings;
  private readonly deps: WebEngineDeps;
  private readonly clock: BridgeClock;
  private readonly log: PoolLog;

  constructor(module: WebAssembly.Module, settings: EngineSettings, deps: WebEngineDeps) {
    this.module = module;
    this.settings = settings;
    this.deps = deps;
    this.clock = deps.clock ?? pageClock;
    this.log = deps.log ?? { info: (l) => console.info(l), warn: (l) => console.warn(l) };
  }

  async prepass(
    bytes: Uint8Array,
    options: { sharedRtcOffset?: Point3 } = {},
  ): Promise<WebPrepassResult> {
    const run = await this.session(bytes);
    try {
      const pre = run.engine.prepass();
      const meta = frameWithOffset(pre.meta, options.sharedRtcOffset);
      const meshes = await this.meshJobs(bytes, pre.entityIndex, pre.jobs, meta);
      const result: WebPrepassResult = { meshes, frame: frameMetadata(meta) };
      if (meta.buildingRotation !== undefined) result.buildingRotation = meta.buildingRotation;
      return result;
    } catch (err) {
      this.failed(err);
      throw err;
    } finally {
      this.endSession();
    }
  }

  async *stream(
    bytes: Uint8Array,
    options: WebStreamOptions,
  ): AsyncGenerator<GeometryEvent, void, undefined> {
    const coordinates = options.coordinates ?? new CoordinateHandler();
    yield { type: 'start', totalEstimate: bytes.byteLength / 1000 };
    const run = await this.session(bytes);
    try {
      const prepassOptions: PrepassOptions = {};
      const index = asIndex(options.entityIndex);
      if (index) prepassOptions.entityIndex = index;
      const pre = run.engine.prepass(prepassOptions);
      const meta = frameWithOffset(pre.meta, options.sharedRtcOffset);
      coordinates.setEngineMetadata(frameMetadata(meta));
      yield { type: 'model-open', modelID: 0 };
      const [x, y, z] = meta.rtcOffset;
      yield { type: 'rtcOffset', rtcOffset: { x, y, z }, hasRtc: meta.needsShift };
      if (meta.unitRefused) yield { type: 'unitRefused' };
      const total = Math.floor(pre.jobs.length / 3);
      const size = Math.max(options.batchSize, Math.ceil(total / 30));
      let delivered = 0;
      for (let first = 0; first < total; first += size) {
        stopIfAborted(options.signal);
        const jobs = pre.jobs.subarray(first * 3, Math.min(total, first + size) * 3);
        const meshes = await this.meshJobs(bytes, pre.entityIndex, jobs, meta);
        if (meshes.length > 0) {
          coordinates.processMeshesIncremental(meshes);
          delivered += meshes.length;
          const coordinateInfo = coordinates.getCurrentCoordinateInfo();
          if (meta.buildingRotation !== undefined)
            coordinateInfo.buildingRotation = meta.buildingRotation;
          yield { type: 'batch', meshes, totalSoFar: delivered, coordinateInfo };
        }
        // Input and painting get their turn between batches.
        await this.clock.yieldToLoop();
      }
      const coordinateInfo = coordinates.getFinalCoordinateInfo();
      if (meta.buildingRotation !== undefined)
        coordinateInfo.buildingRotation = meta.buildingRotation;
      yield { type: 'complete', totalMeshes: delivered, coordinateInfo };
    } catch (err) {
      this.failed(err);
      throw err;
    } finally {
      this.endSession();
    }
  }

  workerPool(
    bytes: Uint8Array,
    options: WebStreamOptions & Record<string, unknown>,
  ): AsyncIterable<GeometryEvent> {
    const pool: ProcessParallelOptions = {};
    if (options.sharedBuffer instanceof SharedArrayBuffer) pool.sharedBuffer = options.sharedBuffer;
    if (options.sharedRtcOffset) pool.sharedRtcOffset = options.sharedRtcOffset;
    if (options.signal) pool.signal = options.signal;
    if (typeof options.workerCountOverride === 'number')
      pool.workerCountOverride = options.workerCountOverride;
    if (typeof options.sourceFingerprint === 'string')
      pool.sourceFingerprint = options.sourceFingerprint;
    if (typeof options.entityIndex === 'function')
      pool.onEntityIndex = options.entityIndex as (index: EntityIndexColumns) => void;
    const assets = options.engineAssets as { wasmUrl?: unknown } | undefined;
    const url = typeof assets?.wasmUrl === 'string' ? assets.wasmUrl : this.deps.engineUrl;
    pool.engineUrl = absoluteUrl(url ?? ENGINE_MODULE_URL);
    const deps: Parameters<typeof processParallel>[2] = {
      coordinates: options.coordinates ?? new CoordinateHandler(),
      settings: this.settings,
      compileModule: () => Promise.resolve(this.module),
      tuning: (this.deps.tuning ?? readPoolTuning)(),
      clock: this.clock,
      log: this.log,
    };
    if (this.deps.createWorker) deps.createWorker = this.deps.createWorker;
    if (this.deps.hardware) deps.hardware = this.deps.hardware;
    return processParallel(bytes, pool, deps);
  }

  async assembleGlb(meshes: readonly PoolMesh[]): Promise<Uint8Array> {
    const engine = await this.engine();
    try {
      return engine.assembleGlb(meshes);
    } catch (err) {
      this.failed(err);
      throw err;
    }
  }

  async simplifyMeshes(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame?: SimplifyFrame,
  ): Promise<SimplifyResult> {
    const engine = await this.engine();
    try {
      return engine.simplify(meshes, requests, frame);
    } catch (err) {
      this.failed(err);
      throw err;
    }
  }

  dispose(): void {
    this.disposed = true;
    this.discard();
  }

  private async session(bytes: Uint8Array): Promise<{ engine: EngineInstance }> {
    const engine = await this.engine();
    engine.installSource(bytes);
    return { engine };
  }

  private async engine(): Promise<EngineInstance> {
    if (this.disposed) throw new Error('The web engine was disposed');
    // The page's own instance comes through the bridge, which turns a trap while the engine
    // starts into the unrecoverable error that asks for a reload (and tells the shell).
    this.instance ??= await (this.deps.createInstance
      ? this.deps.createInstance(this.module, this.settings)
      : createEngine(CALLER, this.settings, { url: this.deps.engineUrl ?? ENGINE_MODULE_URL }));
    return this.instance;
  }

  /** Every job, one call where it works; a failing product is skipped alone. */
  private async meshJobs(
    bytes: Uint8Array,
    index: EntityIndexColumns,
    jobs: Uint32Array,
    meta: FrameMeta,
  ): Promise<MeshData[]> {
    const results = await meshSplitting(jobs, {
      call: async (part) => {
        const engine = await this.engine();
        // A fresh instance (after a failed call) gets the bytes and the index again.
        if (!engine.hasSource()) {
          engine.installSource(bytes);
          engine.setEntityIndex(index);
        }
        return engine.meshBatch(part, meta);
      },
      recover: () => {
        this.discard();
        return false;
      },
      warn: (line) => this.log.warn(line),
    });
    return results.flatMap((r) => r.meshes);
  }

  private failed(err: unknown): void {
    if (isTrap(err)) this.discard();
  }

  /** The engine forgets the source and the pre-pass built over it. */
  private endSession(): void {
    try {
      this.instance?.dropSource();
    } catch {
      this.discard();
    }
  }

  private discard(): void {
    const instance = this.instance;
    this.instance = null;
    try {
      instance?.dispose();
    } catch {
      // A trapped instance may fail to release; it is gone either way.
    }
  }
}

/** Workers resolve relative locations against their own script, not the page. */
function absoluteUrl(url: string): string {
  try {
    return new URL(url, globalThis.document?.baseURI ?? globalThis.location?.href).href;
  } catch {
    return url;
  }
}

function stopIfAborted(signal?: AbortSignal): void {
  if (!signal?.aborted) return;
  if (signal.reason instanceof Error) throw signal.reason;
  const error = new Error('The geometry load was aborted');
  error.name = 'AbortError';
  throw error;
}

/** A loader over the given parts (tests); `loadWebEngine` is the page's. */
export function createWebEngineLoader(deps: WebEngineDeps = {}): WebEngineLoader {
  return async (options) => {
    try {
      const module = await (deps.compileModule ?? compileEngineModule)(
        CALLER,
        deps.engineUrl ?? ENGINE_MODULE_URL,
      );
      return { ok: true, engine: new PageEngine(module, engineSettings(options), deps) };
    } catch (err) {
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    }
  };
}

export const loadWebEngine: WebEngineLoader = createWebEngineLoader();

/** Why the worker pool cannot run in this page, or null when it can: it needs shared memory
 * (a cross-origin isolated page), workers and more than one logical processor. Without them
 * model bytes mesh in the page's own thread. */
export function workerPoolUnavailable(): string | null {
  if (typeof SharedArrayBuffer === 'undefined') return 'no SharedArrayBuffer';
  if ((globalThis as { crossOriginIsolated?: boolean }).crossOriginIsolated !== true)
    return 'the page is not cross-origin isolated';
  if (typeof Worker === 'undefined') return 'no workers';
  if ((globalThis.navigator?.hardwareConcurrency ?? 1) <= 1) return 'one logical processor';
  return null;
}

export function workerPoolAvailable(): boolean {
  return workerPoolUnavailable() === null;
}
