// Fakes for the geometry pool's tests: an engine over a tiny STEP-like text (records are found by
// a pattern, products are IFCWALL / IFCSLAB / IFCDOOR records, each meshed as one triangle at x =
// its id), and in-process workers that run the real worker cores with asynchronous delivery.

import {
  EngineCallError,
  type BatchResult,
  type EngineInstance,
  type EngineSettings,
  type EntityIndexColumns,
  type FrameMeta,
  type PrepassOptions,
  type PrepassResult,
  type ShardScanResult,
} from '../src/workers/engine_abi';
import type { EngineFactory } from '../src/workers/engine_holder';
import { GeometryWorkerCore } from '../src/workers/geometry_core';
import { PrepassWorkerCore } from '../src/workers/prepass_core';
import { CoordinateHandler } from '../src/viewer/bridge/coordinate_handler';
import {
  processParallel,
  type PoolDeps,
  type PoolWorker,
  type ProcessParallelOptions,
  type WorkerKind,
} from '../src/viewer/bridge/worker_pool';
import type { PoolTuning } from '../src/viewer/bridge/tuning';
import type { GeometryEvent } from '../src/viewer/types';
import { fakeClock, type FakeClock } from './fake_clock';

const PRODUCTS = new Set(['IFCWALL', 'IFCSLAB', 'IFCDOOR']);

export interface FakeModel {
  /** Ids whose meshing throws; `trap` makes the instance unusable. */
  fail?: Record<number, { trap?: boolean; message?: string }>;
  /** Added to the first shard's handoff: the next shard then has no record there. */
  handoffShift?: number;
  /** Diagnostics each call returns. */
  diagnostics?: (ids: number[]) => Record<string, unknown> | undefined;
  meta?: Partial<FrameMeta>;
  affinity?: (id: number) => number;
  /** Calls fail while the bytes are read through shared memory. */
  sharedViewFails?: boolean;
  /** Installing the bytes from shared memory fails. */
  sharedInstallFails?: boolean;
  /** Milliseconds each job takes on the world's clock. */
  msPerJob?: number;
}

export const BASE_META: FrameMeta = {
  unitScale: 1,
  unitRefused: false,
  planeAngleToRadians: 1,
  rtcOffset: [0, 0, 0],
  needsShift: false,
  schemaVersion: 'IFC4',
};

interface Rec {
  id: number;
  type: string;
  start: number;
  length: number;
}

function text(bytes: Uint8Array): string {
  let end = bytes.indexOf(0);
  if (end < 0) end = bytes.length;
  let out = '';
  for (let i = 0; i < end; i += 8192)
    out += String.fromCharCode(...bytes.subarray(i, Math.min(end, i + 8192)));
  return out;
}

function records(source: string): Rec[] {
  const out: Rec[] = [];
  for (const m of source.matchAll(/#(\d+)=([A-Z]+)\(/g)) {
    const end = source.indexOf(';', m.index) + 1;
    out.push({ id: Number(m[1]), type: m[2]!, start: m.index, length: end - m.index });
  }
  return out;
}

/** What every fake engine instance of one test shares: the model and a record of the calls. */
export class FakeWorld {
  readonly model: FakeModel;
  readonly calls: string[] = [];
  instances = 0;
  clockMs = 0;
  readonly settings: EngineSettings[] = [];
  constructor(model: FakeModel = {}) {
    this.model = model;
  }
  engine(settings: EngineSettings): EngineInstance {
    this.instances++;
    this.settings.push(settings);
    return new FakeEngine(this);
  }
  factory(): EngineFactory {
    return (settings) => Promise.resolve(this.engine(settings));
  }
  now = (): number => this.clockMs;
  private readonly parsed = new WeakMap<ArrayBufferLike, Rec[]>();
  /** The records of a source, parsed once per buffer (the big fixtures are megabytes). */
  parse(bytes: Uint8Array): Rec[] {
    let recs = this.parsed.get(bytes.buffer);
    if (!recs) {
      recs = records(text(bytes));
      this.parsed.set(bytes.buffer, recs);
    }
    return recs;
  }
}

class FakeEngine implements EngineInstance {
  private source: Uint8Array | null = null;
  private recs: Rec[] = [];
  private dead = false;
  index: EntityIndexColumns | null = null;
  private readonly world: FakeWorld;
  constructor(world: FakeWorld) {
    this.world = world;
  }
  private alive(): void {
    if (this.dead) throw new EngineCallError('instance already trapped', true);
  }
  heapBytes(): number {
    return 1 << 20;
  }
  installSource(bytes: Uint8Array): void {
    this.alive();
    if (this.world.model.sharedInstallFails && bytes.buffer instanceof SharedArrayBuffer)
      throw new TypeError('cannot copy from a shared view');
    this.source = bytes;
    this.recs = this.world.parse(bytes);
    this.world.calls.push(
      `install ${bytes.buffer instanceof SharedArrayBuffer ? 'shared' : 'private'}`,
    );
  }
  hasSource(): boolean {
    return this.source !== null;
  }
  dropSource(): void {
    this.source = null;
  }
  setEntityIndex(columns: EntityIndexColumns): void {
    this.index = columns;
    this.world.calls.push(`index ${columns.ids.length}`);
  }
  scanShard(start: number, end: number): ShardScanResult {
    this.alive();
    const inRange = this.recs.filter((r) => r.start >= start && r.start < end);
    const next = this.recs.find((r) => r.start >= end);
    let handoff = next ? next.start : this.source!.length;
    if (start === 0) handoff += this.world.model.handoffShift ?? 0;
    this.world.calls.push(`scan ${start}-${end}`);
    return {
      ids: Uint32Array.from(inRange, (r) => r.id),
      starts: Uint32Array.from(inRange, (r) => r.start),
      lengths: Uint32Array.from(inRange, (r) => r.length),
      classes: new Uint8Array(inRange.length),
      handoff,
      oversizedIdStarts: new Uint32Array(0),
      malformedStart: -1,
    };
  }
  prepass(options: PrepassOptions = {}): PrepassResult {
    this.alive();
    this.world.calls.push(options.entityIndex ? 'prepass sharded' : 'prepass');
    const products = this.recs.filter(
      (r) => PRODUCTS.has(r.type) && !options.disabledTypes?.includes(r.type),
    );
    const jobs = new Uint32Array(products.length * 3);
    products.forEach((r, k) => jobs.set([r.id, k, 0], k * 3));
    const result: PrepassResult = {
      meta: { ...BASE_META, ...this.world.model.meta },
      jobs,
      entityIndex: {
        ids: Uint32Array.from(this.recs, (r) => r.id),
        starts: Uint32Array.from(this.recs, (r) => r.start),
        lengths: Uint32Array.from(this.recs, (r) => r.length),
        oversizedIdCount: 0,
        malformedRecordCount: 0,
      },
      omittedTypeRecords: Uint32Array.of(7, 9),
    };
    const affinity = this.world.model.affinity;
    if (affinity) result.affinity = Uint32Array.from(products, (r) => affinity(r.id));
    return result;
  }
  meshBatch(jobs: Uint32Array, meta: FrameMeta): BatchResult {
    this.alive();
    if (!this.source) throw new EngineCallError('no source installed', false);
    const ids: number[] = [];
    for (let i = 0; i < jobs.length; i += 3) ids.push(jobs[i]!);
    this.world.calls.push(`mesh ${ids.join(',')}`);
    this.world.clockMs += (this.world.model.msPerJob ?? 0) * ids.length;
    if (this.world.model.sharedViewFails && this.source.buffer instanceof SharedArrayBuffer)
      throw new EngineCallError('reading the shared memory view failed', false);
    for (const id of ids) {
      const fail = this.world.model.fail?.[id];
      if (fail) {
        if (fail.trap) this.dead = true;
        throw new EngineCallError(fail.message ?? `product #${id} broke`, fail.trap ?? false);
      }
    }
    const result: BatchResult = {
      meshes: ids.map((id) => ({
        expressId: id,
        ifcType: 'IfcWall',
        positions: Float32Array.of(
          id - meta.rtcOffset[0],
          0,
          0,
          id - meta.rtcOffset[0] + 1,
          0,
          0,
          id - meta.rtcOffset[0],
          1,
          0,
        ),
        normals: Float32Array.of(0, 0, 1, 0, 0, 1, 0, 0, 1),
        indices: Uint32Array.of(0, 1, 2),
        color: [0.5, 0.5, 0.5, 1],
      })),
    };
    const diagnostics = this.world.model.diagnostics?.(ids);
    if (diagnostics) result.diagnostics = diagnostics;
    return result;
  }
  simplify(): never {
    throw new EngineCallError('not in the fake', false);
  }
  assembleGlb(): never {
    throw new EngineCallError('not in the fake', false);
  }
  dispose(): void {
    this.source = null;
  }
}

/** A STEP-like text of `count` walls (ids 100, 101, …) after a project record, each record
 * padded with `pad` characters, in shared memory. */
export function modelBytes(count: number, pad = 4000, extraRecords = ''): Uint8Array {
  let source = "ISO-10303-21;\nDATA;\n#1=IFCPROJECT('p');\n" + extraRecords;
  const filler = 'x'.repeat(pad);
  for (let i = 0; i < count; i++) source += `#${100 + i}=IFCWALL('${filler}');\n`;
  source += 'ENDSEC;\n';
  const shared = new SharedArrayBuffer(source.length);
  const bytes = new Uint8Array(shared);
  for (let i = 0; i < source.length; i++) bytes[i] = source.charCodeAt(i);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Workers

export interface WorkerPlan {
  /** From the first message of this type on, the worker stays silent. */
  silentFrom?: string;
  /** The script never loads: an error event comes instead of anything else. */
  scriptFails?: boolean;
  /** After its first message of this type, the worker dies. */
  dieAfter?: string;
  /** Throws from `postMessage` for messages of this type. */
  refuse?: string;
  /** Sends a batch right after `init`, before any frame. */
  earlyBatch?: boolean;
  /** The engine cannot be made: its factory fails with this text. */
  engineFails?: string;
}

export class FakeWorker implements PoolWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message?: string }) => void) | null = null;
  readonly received: { type: string }[] = [];
  terminated = false;
  private silent = false;
  private chain: Promise<void> = Promise.resolve();
  private readonly handle: (message: never) => Promise<void>;
  readonly kind: WorkerKind;
  private readonly plan: WorkerPlan;
  private readonly fleet: FakeFleet;

  constructor(kind: WorkerKind, plan: WorkerPlan, fleet: FakeFleet) {
    this.kind = kind;
    this.plan = plan;
    this.fleet = fleet;
    const post = (message: { type: string }): void => {
      fleet.trace.push(`${kind}→ ${message.type}`);
      void Promise.resolve().then(() => {
        if (this.terminated) return;
        const inner = (message as { event?: { type: string } }).event;
        fleet.trace.push(`${kind}⇒ ${message.type}${inner ? `:${inner.type}` : ''}`);
        this.onmessage?.({ data: message });
      });
    };
    const engineFactory = (): Promise<EngineFactory> =>
      plan.engineFails
        ? Promise.reject(new Error(plan.engineFails))
        : Promise.resolve(fleet.engineFactory ?? fleet.world.factory());
    const warn = (line: string): void => void fleet.workerLogs.push(line);
    if (kind === 'geometry') {
      const core = new GeometryWorkerCore({ post, engineFactory, now: fleet.world.now, warn });
      this.handle = (m: never) => core.handle(m);
    } else {
      const core = new PrepassWorkerCore({ post, engineFactory, warn });
      this.handle = (m: never) => core.handle(m);
    }
    if (plan.scriptFails) void Promise.resolve().then(() => this.onerror?.({ message: '' }));
  }

  postMessage(message: unknown): void {
    const m = message as { type: string };
    if (this.plan.refuse === m.type) throw new Error(`cannot post ${m.type}`);
    if (this.terminated) return;
    this.received.push(m);
    this.fleet.trace.push(`→${this.kind} ${m.type}`);
    if (this.plan.scriptFails || this.silent) return;
    if (this.plan.silentFrom === m.type) {
      this.silent = true;
      return;
    }
    this.chain = this.chain.then(async () => {
      if (this.terminated) return;
      await this.handle(m as never);
      if (m.type === 'init' && this.plan.earlyBatch)
        this.onmessage?.({
          data: {
            type: 'batch',
            meshes: [],
            positions: new Float32Array(0),
            normals: new Float32Array(0),
            indices: new Uint32Array(0),
            instancedShards: [],
          },
        });
      if (this.plan.dieAfter === m.type) {
        this.terminated = true;
        this.onerror?.({ message: '' });
      }
    });
  }

  terminate(): void {
    this.terminated = true;
  }
}

/** Every worker of one test, made through `factory` and following `plan`. */
export class FakeFleet {
  readonly world: FakeWorld;
  readonly workers: FakeWorker[] = [];
  readonly trace: string[] = [];
  readonly workerLogs: string[] = [];
  private readonly plan: (kind: WorkerKind, nth: number) => WorkerPlan;
  /** The workers' engine, instead of the fake one (a real module's instances). */
  engineFactory: EngineFactory | null = null;
  constructor(world: FakeWorld, plan: (kind: WorkerKind, nth: number) => WorkerPlan = () => ({})) {
    this.world = world;
    this.plan = plan;
  }
  factory = (kind: WorkerKind): PoolWorker => {
    const nth = this.workers.filter((w) => w.kind === kind).length;
    const worker = new FakeWorker(kind, this.plan(kind, nth), this);
    this.workers.push(worker);
    return worker;
  };
  of(kind: WorkerKind): FakeWorker[] {
    return this.workers.filter((w) => w.kind === kind);
  }
}

export interface PoolRunResult {
  events: GeometryEvent[];
  error: Error | null;
  logs: string[];
  fleet: FakeFleet;
  world: FakeWorld;
}

export interface PoolRunSetup {
  model?: FakeModel;
  plan?: (kind: WorkerKind, nth: number) => WorkerPlan;
  options?: ProcessParallelOptions;
  hardware?: { processors?: number; deviceMemoryGiB?: number };
  tuning?: PoolTuning;
  clock?: FakeClock;
  /** Called with each event as it comes; may act on the run (abort, advance the clock). */
  onEvent?: (event: GeometryEvent, fleet: FakeFleet) => void;
  /** Called with the workers before the run starts. */
  onFleet?: (fleet: FakeFleet) => void;
}

/** Runs the pool over `bytes` with fake workers, collecting its events and its failure. */
export async function runPool(bytes: Uint8Array, setup: PoolRunSetup = {}): Promise<PoolRunResult> {
  const world = new FakeWorld(setup.model);
  const fleet = new FakeFleet(world, setup.plan);
  setup.onFleet?.(fleet);
  const logs: string[] = [];
  const deps: PoolDeps = {
    coordinates: new CoordinateHandler(() => {}),
    createWorker: fleet.factory,
    compileModule: () => Promise.resolve({} as WebAssembly.Module),
    hardware: setup.hardware ?? { processors: 8, deviceMemoryGiB: 8 },
    tuning: setup.tuning ?? { shardScan: true },
    clock: setup.clock ?? fakeClock('manual'),
    log: { info: (l) => void logs.push(l), warn: (l) => void logs.push(l) },
  };
  const events: GeometryEvent[] = [];
  let error: Error | null = null;
  try {
    for await (const event of processParallel(bytes, setup.options ?? {}, deps)) {
      events.push(event);
      setup.onEvent?.(event, fleet);
    }
  } catch (err) {
    error = err as Error;
  }
  return { events, error, logs, fleet, world };
}

/** Express ids of every mesh of the batches, sorted. */
export function meshedIds(events: readonly GeometryEvent[]): number[] {
  return events
    .flatMap((e) => (e.type === 'batch' ? e.meshes.map((m) => m.expressId) : []))
    .sort((a, b) => a - b);
}

export const range = (from: number, count: number): number[] =>
  Array.from({ length: count }, (_, i) => from + i);
