// Turns a producer's callbacks into the viewer's event stream. Native producers deliver batches
// as fast as the desktop sends them, often faster than the viewer uploads; the queue takes
// everything at once, folds small batches together when it backs up, and hands the page's event
// loop a turn every few batches so that input and painting keep going during a load.

import type {
  CoordinateInfo,
  GeometryEvent,
  GeometryStats,
  MeshData,
  NativeTelemetry,
  Rgba,
} from '../types';
import { pageClock, type BridgeClock } from './clock';
import type { CoordinateHandler } from './coordinate_handler';

/** One delivery of the producer. */
export interface ProducedBatch {
  meshes: MeshData[];
  nativeTelemetry?: NativeTelemetry;
  progress?: { processed: number; total: number; currentType: string };
}

export interface ProducerCallbacks {
  onBatch(batch: ProducedBatch): void;
  onColorUpdate(updates: Map<number, Rgba>): void;
  onComplete(stats: GeometryStats): void;
  onError(error: Error): void;
}

export interface BatchQueueOptions {
  /** Starts the producer; its promise settles when it has delivered everything. */
  produce(callbacks: ProducerCallbacks): Promise<unknown>;
  coordinates: CoordinateHandler;
  totalEstimate: number;
  /** Path streams: fold backed-up batches, and trust the native side's coordinates. */
  pathStream: boolean;
  clock?: BridgeClock;
  log?: QueueLog;
}

export interface QueueLog {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
}

// A batch arriving when the queue (with it) would hold this many entries or meshes folds into
// the last queued batch.
export const COALESCE_ENTRIES = 8;
export const COALESCE_MESHES = 32_768;
// The drain gives the event loop a turn after this many batches, meshes or milliseconds.
export const YIELD_BATCHES = 4;
export const YIELD_MESHES = 8_192;
export const YIELD_MS = 10;

type Entry =
  { kind: 'batch'; batch: ProducedBatch } | { kind: 'colors'; updates: Map<number, Rgba> };

const consoleLog: QueueLog = {
  debug: (...args) => console.debug(...args),
  info: (...args) => console.info(...args),
};

export async function* queueGeometryEvents(
  options: BatchQueueOptions,
): AsyncGenerator<GeometryEvent, void, undefined> {
  const clock = options.clock ?? pageClock;
  const log = options.log ?? consoleLog;
  const coordinates = options.coordinates;
  coordinates.reset();

  const queue: Entry[] = [];
  let queuedMeshes = 0;
  let coalesced = 0;
  let delivered = 0;
  let completed: GeometryStats | null = null;
  let recorded: Error | null = null;
  let finished = false;
  let wake: (() => void) | null = null;
  const poke = (): void => {
    const w = wake;
    wake = null;
    w?.();
  };

  yield { type: 'start', totalEstimate: options.totalEstimate };
  await clock.yieldToLoop();
  yield { type: 'model-open', modelID: 0 };

  const callbacks: ProducerCallbacks = {
    onBatch(batch) {
      const last = queue[queue.length - 1];
      const backedUp =
        queue.length + 1 >= COALESCE_ENTRIES ||
        queuedMeshes + batch.meshes.length >= COALESCE_MESHES;
      if (options.pathStream && last?.kind === 'batch' && backedUp) {
        // One by one: a spread of a very large batch would overflow the argument stack.
        for (const mesh of batch.meshes) last.batch.meshes.push(mesh);
        if (batch.nativeTelemetry) last.batch.nativeTelemetry = batch.nativeTelemetry;
        if (batch.progress) last.batch.progress = batch.progress;
        coalesced++;
      } else {
        queue.push({ kind: 'batch', batch: { ...batch, meshes: [...batch.meshes] } });
      }
      queuedMeshes += batch.meshes.length;
      poke();
    },
    onColorUpdate(updates) {
      const last = queue[queue.length - 1];
      if (options.pathStream && last?.kind === 'colors') {
        for (const [id, color] of updates) last.updates.set(id, color);
      } else {
        queue.push({ kind: 'colors', updates: new Map(updates) });
      }
      poke();
    },
    onComplete(stats) {
      completed = stats;
      poke();
    },
    onError(error) {
      recorded ??= error;
      poke();
    },
  };

  let rejection: { error: unknown } | null = null;
  const running = (async () => {
    try {
      await options.produce(callbacks);
    } catch (error) {
      rejection = { error };
    } finally {
      finished = true;
      poke();
    }
  })();

  let batchesSinceYield = 0;
  let meshesSinceYield = 0;
  let sliceStart = clock.now();
  for (;;) {
    const entry = queue.shift();
    if (!entry) {
      if (finished || recorded) break;
      await new Promise<void>((resolve) => (wake = resolve));
      continue;
    }
    if (entry.kind === 'colors') {
      yield { type: 'colorUpdate', updates: entry.updates };
      continue;
    }
    const { meshes } = entry.batch;
    queuedMeshes -= meshes.length;
    if (options.pathStream) coordinates.processMeshesIncrementalTrusted(meshes);
    else coordinates.processMeshesIncremental(meshes);
    delivered += meshes.length;
    const event: GeometryEvent = {
      type: 'batch',
      meshes,
      totalSoFar: delivered,
      coordinateInfo: coordinates.getCurrentCoordinateInfo(),
    };
    if (entry.batch.nativeTelemetry) event.nativeTelemetry = entry.batch.nativeTelemetry;
    if (entry.batch.progress) event.progress = entry.batch.progress;
    yield event;
    batchesSinceYield++;
    meshesSinceYield += meshes.length;
    const due =
      batchesSinceYield >= YIELD_BATCHES ||
      meshesSinceYield >= YIELD_MESHES ||
      clock.now() - sliceStart >= YIELD_MS;
    if (due && queue.length > 0) {
      await clock.yieldToLoop();
      batchesSinceYield = 0;
      meshesSinceYield = 0;
      sliceStart = clock.now();
    }
  }

  await running;
  const failure = recorded ?? (rejection ? (rejection as { error: unknown }).error : null);
  if (failure && completed && !recorded) {
    log.debug('[GeometryProcessor] producer rejected after it completed:', failure);
  } else if (failure) {
    throw failure;
  }
  if (coalesced > 0) log.info(`[GeometryProcessor] coalesced ${coalesced} queued batches`);
  const stats = completed as GeometryStats | null;
  const info: CoordinateInfo = coordinates.getFinalCoordinateInfo();
  const complete: GeometryEvent = {
    type: 'complete',
    totalMeshes: stats ? stats.totalMeshes : delivered,
    coordinateInfo: info,
  };
  if (stats?.diagnostics !== undefined) complete.diagnostics = stats.diagnostics;
  if (stats) complete.stats = stats;
  yield complete;
}
