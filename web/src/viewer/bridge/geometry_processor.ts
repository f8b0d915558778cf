// The one object through which the viewer turns a model into meshes. It picks the geometry
// source (the native engine inside the desktop window, the web engine otherwise) and hides it
// behind one stream of `GeometryEvent`s.

import { hasBridge } from '../../platform/ipc';
import type {
  PoolMesh,
  SimplifyFrame,
  SimplifyRequest,
  SimplifyResult,
} from '../../workers/engine_abi';
import type { GeometryEvent, MeshData, Point3 } from '../types';
import { queueGeometryEvents } from './batch_queue';
import { pageClock, type BridgeClock } from './clock';
import { CoordinateHandler } from './coordinate_handler';
import { BRIDGE_ERRORS } from './errors';
import { NativeBridge, type NativeGeometryResult, type PathStreamCallbacks } from './native_bridge';
import {
  loadWebEngine as defaultWebEngine,
  workerPoolUnavailable,
  type WebEngine,
  type WebEngineLoader,
  type WebEngineOptions,
  type WebStreamOptions,
} from './web_engine';
import type { GeometryStats } from '../types';

/** Model bytes below this size go to `get_geometry` in one call (they travel as JSON-sized
 * bodies); larger ones to the worker pool. */
export const SIZE_THRESHOLD = 2_097_152;
export const DEFAULT_BATCH_SIZE = 25;

export interface GeometryProcessorOptions {
  preferNative?: boolean;
  mergeLayers?: boolean;
  enableInstancing?: boolean;
  tessellationQuality?: string;
  skipSmallCuts?: boolean;
  skipVoids?: boolean;
}

export interface AdaptiveOptions {
  sizeThreshold?: number;
  batchSize?: number;
  sharedRtcOffset?: Point3;
  signal?: AbortSignal;
  /** Worker-pool options, passed through to the web engine. */
  sharedBuffer?: SharedArrayBuffer;
  entityIndex?: unknown;
  engineAssets?: unknown;
  workerCountOverride?: number;
  sourceFingerprint?: string;
  stallPhaseHandle?: unknown;
  trace?: boolean;
}

/** What the processor needs of a platform bridge; the native one provides all of it. */
export interface PlatformBridge {
  init(): Promise<void>;
  processGeometry(input: Uint8Array | ArrayBuffer | string): Promise<NativeGeometryResult>;
  processGeometryStreamingPath?(
    path: string,
    callbacks: PathStreamCallbacks,
    cacheKey: string,
  ): Promise<GeometryStats>;
}

export interface GeometryProcessorDeps {
  /** Makes the bridge; a `NativeBridge` over the shell's IPC when absent. */
  createBridge?: () => PlatformBridge;
  loadWebEngine?: WebEngineLoader;
  /** Whether the page runs inside the desktop window shell. */
  inShell?: () => boolean;
  /** Whether the page can run the worker pool (shared memory, workers, several processors). */
  workerPoolAvailable?: () => boolean;
  clock?: BridgeClock;
}

export type GeometryProcessorCreation =
  { ok: true; processor: GeometryProcessor } | { ok: false; error: string };

// The web engine streams one model at a time per page.
let activeWebStream: string | null = null;

export class GeometryProcessor {
  readonly nativeMode: boolean;
  private readonly engineOptions: WebEngineOptions;
  private readonly deps: GeometryProcessorDeps;
  private readonly clock: BridgeClock;
  private readonly coordinates = new CoordinateHandler();
  private bridge: PlatformBridge | null = null;
  private engine: WebEngine | null = null;
  private initRun: Promise<void> | null = null;
  private generation = 0;

  private constructor(
    options: GeometryProcessorOptions,
    deps: GeometryProcessorDeps,
    nativeMode: boolean,
  ) {
    this.nativeMode = nativeMode;
    this.deps = deps;
    this.clock = deps.clock ?? pageClock;
    this.engineOptions = {
      mergeLayers: options.mergeLayers ?? false,
      enableInstancing: options.enableInstancing ?? true,
      skipSmallCuts: options.skipSmallCuts ?? false,
      skipVoids: options.skipVoids ?? false,
    };
    if (options.tessellationQuality !== undefined)
      this.engineOptions.tessellationQuality = options.tessellationQuality;
  }

  static create(
    options: GeometryProcessorOptions = {},
    deps: GeometryProcessorDeps = {},
  ): GeometryProcessorCreation {
    const nativeMode = options.preferNative !== false && (deps.inShell ?? hasBridge)();
    if (nativeMode && options.skipVoids)
      return { ok: false, error: BRIDGE_ERRORS.skipVoidsNative() };
    return { ok: true, processor: new GeometryProcessor(options, deps, nativeMode) };
  }

  /** Native mode: starts the bridge (once). Otherwise: starts the web engine. */
  init(): Promise<void> {
    this.initRun ??= this.start(this.generation);
    return this.initRun;
  }

  /** The events of model bytes: one `get_geometry` call or the web engine, by size and mode. */
  async *processAdaptive(
    input: Uint8Array | ArrayBuffer,
    options: AdaptiveOptions = {},
  ): AsyncGenerator<GeometryEvent, void, undefined> {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    await this.init();
    this.coordinates.reset();
    const threshold = options.sizeThreshold ?? SIZE_THRESHOLD;
    if (bytes.byteLength < threshold) {
      yield { type: 'start', totalEstimate: bytes.byteLength / 1000 };
      yield { type: 'model-open', modelID: 0 };
      let meshes: MeshData[];
      let buildingRotation: number | undefined;
      if (this.nativeMode) {
        // The native coordinate information is not used: the handler derives its own.
        meshes = (await this.requireBridge().processGeometry(bytes)).meshes;
      } else {
        const engine = await this.webEngine();
        console.info(
          `[tessik] meshing in the page's thread (${bytes.byteLength} bytes, below ${threshold})`,
        );
        const result = await engine.prepass(
          bytes,
          options.sharedRtcOffset ? { sharedRtcOffset: options.sharedRtcOffset } : {},
        );
        meshes = result.meshes;
        buildingRotation = result.buildingRotation;
        this.coordinates.setEngineMetadata(result.frame);
      }
      this.coordinates.processMeshesIncremental(meshes);
      const coordinateInfo = this.coordinates.getFinalCoordinateInfo();
      if (buildingRotation !== undefined) coordinateInfo.buildingRotation = buildingRotation;
      yield { type: 'batch', meshes, totalSoFar: meshes.length, coordinateInfo };
      yield { type: 'complete', totalMeshes: meshes.length, coordinateInfo };
      return;
    }
    const streamOptions = {
      ...options,
      batchSize: options.batchSize ?? DEFAULT_BATCH_SIZE,
      coordinates: this.coordinates,
    };
    const engine = await this.webEngine();
    const unavailable = this.deps.workerPoolAvailable
      ? this.deps.workerPoolAvailable()
        ? null
        : 'no worker pool'
      : workerPoolUnavailable();
    if (unavailable === null) {
      yield* this.locked('processAdaptive', () => engine.workerPool(bytes, streamOptions));
      return;
    }
    console.info(`[tessik] streaming in the page's thread (${unavailable})`);
    yield* this.locked('processStreaming', () => engine.stream(bytes, streamOptions));
  }

  /** The events of a native path stream. Only in native mode. */
  async *processStreamingPath(
    path: string,
    byteLength: number,
    cacheKey: string,
  ): AsyncGenerator<GeometryEvent, void, undefined> {
    if (!this.nativeMode) throw new Error(BRIDGE_ERRORS.pathStreamNotNative());
    await this.init();
    const bridge = this.requireBridge();
    const stream = bridge.processGeometryStreamingPath?.bind(bridge);
    if (!stream) throw new Error(BRIDGE_ERRORS.pathStreamUnsupported());
    yield* queueGeometryEvents({
      produce: (callbacks) => stream(path, callbacks, cacheKey),
      coordinates: this.coordinates,
      totalEstimate: byteLength > 0 ? byteLength / 1000 : 0,
      pathStream: true,
      clock: this.clock,
    });
  }

  /** Streams model bytes from the page's thread, without workers (web engine). */
  async *processStreaming(
    bytes: Uint8Array,
    entityIndex?: unknown,
    batchSize = DEFAULT_BATCH_SIZE,
    sharedRtcOffset?: Point3,
  ): AsyncGenerator<GeometryEvent, void, undefined> {
    const engine = await this.webEngine();
    this.coordinates.reset();
    const options: WebStreamOptions = { batchSize, coordinates: this.coordinates };
    if (entityIndex !== undefined) options.entityIndex = entityIndex;
    if (sharedRtcOffset) options.sharedRtcOffset = sharedRtcOffset;
    yield* this.locked('processStreaming', () => engine.stream(bytes, options));
  }

  /** Releases the web engine and the bridge; an `init` still running fails. */
  /** A binary glTF of meshes the page holds, on the page's engine in either mode. */
  async assembleGlb(meshes: readonly PoolMesh[]): Promise<Uint8Array> {
    return (await this.webEngine()).assembleGlb(meshes);
  }

  /** The engine's simplification of meshes the page holds, on the page's engine in either mode. */
  async simplifyMeshes(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame?: SimplifyFrame,
  ): Promise<SimplifyResult> {
    return (await this.webEngine()).simplifyMeshes(meshes, requests, frame);
  }

  dispose(): void {
    this.generation++;
    this.initRun = null;
    this.bridge = null;
    this.engine?.dispose();
    this.engine = null;
  }

  private async start(generation: number): Promise<void> {
    const superseded = (): boolean => generation !== this.generation;
    try {
      if (this.nativeMode) {
        const bridge = (
          this.deps.createBridge ?? (() => new NativeBridge({ clock: this.clock }))
        )();
        await bridge.init();
        if (superseded()) throw new Error(BRIDGE_ERRORS.initSuperseded());
        this.bridge = bridge;
      } else {
        await this.webEngine();
        if (superseded()) throw new Error(BRIDGE_ERRORS.initSuperseded());
      }
    } catch (err) {
      // A failed start may be tried again by the next call.
      if (!superseded()) this.initRun = null;
      throw err;
    }
  }

  private requireBridge(): PlatformBridge {
    if (!this.bridge) throw new Error(BRIDGE_ERRORS.initSuperseded());
    return this.bridge;
  }

  private async webEngine(): Promise<WebEngine> {
    if (this.engine) return this.engine;
    const generation = this.generation;
    const loaded = await (this.deps.loadWebEngine ?? defaultWebEngine)(this.engineOptions);
    if (!loaded.ok) throw new Error(loaded.error);
    if (generation !== this.generation) {
      loaded.engine.dispose();
      throw new Error(BRIDGE_ERRORS.initSuperseded());
    }
    this.engine = loaded.engine;
    return loaded.engine;
  }

  private async *locked(
    operation: string,
    run: () => AsyncIterable<GeometryEvent>,
  ): AsyncGenerator<GeometryEvent, void, undefined> {
    if (activeWebStream !== null)
      throw new Error(BRIDGE_ERRORS.streamBusy(operation, activeWebStream));
    activeWebStream = operation;
    try {
      yield* run();
    } finally {
      activeWebStream = null;
    }
  }
}
