// The page's list of loaded models, following the hub's `models` records. Every native-layout page
// but the tool strip and the settings keeps one, so each can resolve a global id to a model and
// read its entity data. Passes run one at a time; a list that arrives while a pass runs waits,
// and only the newest waiting list is taken, so a burst of updates costs one pass more, not one
// per update.

import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { loadStore, type IfcxLayer, type LoadedStore } from './loaders';
import type { ModelData, ModelFormat } from './store';

/** Ids every model keeps free after its own, for the entities its edits create. */
export const EDIT_RESERVE = 1_000_000;

/** One record of hub key `models`, as the native side writes it. */
export interface ModelRecord {
  id: string;
  scene: number;
  name: string;
  path: string;
  offset: number;
  maxExpressId: number;
  reservedMaxExpressId?: number;
  fileSizeMb: number;
  revision: number;
  tag: string;
  hiddenOnLoad: boolean;
  layers?: IfcxLayer[];
  modelIndex: number;
}

export interface ScanStats {
  pointCount: number;
  info: unknown;
}

/** One model as the page holds it. Global id = offset + express id. */
export interface PageModel {
  id: string;
  modelIndex: number;
  name: string;
  format: ModelFormat;
  store: ModelData;
  /** Global ids with geometry; the geometry index replaces them by the renderer's table. */
  meshIds: Set<number>;
  offset: number;
  maxExpressId: number;
  reservedMaxExpressId: number;
  sourcePath: string;
  modelTag: string;
  nativeRevision: number;
  nativeIfcxLayers?: IfcxLayer[];
  fileSizeBytes: number | null;
  scan?: ScanStats;
  /** True once the mesh ids come from the renderer's element table. */
  geometryComplete: boolean;
}

/** A stretch of global ids no model uses, kept so the page's offsets match the hub's. */
export interface IdGap {
  name: string;
  offset: number;
  maxExpressId: number;
}

export type ModelLoadedHook = (model: PageModel, record: ModelRecord) => void;
export type Loader = (
  path: string,
  name: string,
  layers: IfcxLayer[] | undefined,
) => Promise<LoadedStore>;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function layersOf(v: unknown): IfcxLayer[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(isObject).map((l) => ({
    id: String(l.id ?? ''),
    path: String(l.path ?? ''),
    name: String(l.name ?? ''),
    enabled: l.enabled !== false,
  }));
}

/** The hub's records, with anything malformed dropped. */
export function parseModelRecords(v: unknown): ModelRecord[] {
  if (!Array.isArray(v)) return [];
  const out: ModelRecord[] = [];
  for (const r of v) {
    if (!isObject(r) || typeof r.id !== 'string' || typeof r.path !== 'string') continue;
    const layers = layersOf(r.layers);
    out.push({
      id: r.id,
      scene: num(r.scene),
      name: typeof r.name === 'string' ? r.name : r.id,
      path: r.path,
      offset: num(r.offset),
      maxExpressId: num(r.maxExpressId),
      ...(typeof r.reservedMaxExpressId === 'number'
        ? { reservedMaxExpressId: r.reservedMaxExpressId }
        : {}),
      fileSizeMb: num(r.fileSizeMb),
      revision: num(r.revision),
      tag: typeof r.tag === 'string' ? r.tag : '',
      hiddenOnLoad: r.hiddenOnLoad === true,
      ...(layers ? { layers } : {}),
      modelIndex: num(r.modelIndex),
    });
  }
  return out;
}

function rangeEnd(m: { offset: number; reservedMaxExpressId: number; maxExpressId: number }) {
  return m.offset + (m.reservedMaxExpressId || m.maxExpressId) + 1 + EDIT_RESERVE;
}

export interface ReplicaOptions {
  /** The tables and export windows: a scene change never clears the page's results there. */
  passive?: boolean;
  loader?: Loader;
  models?: Signal<PageModel[]>;
  loadedHooks?: Set<ModelLoadedHook>;
  resetHooks?: Set<() => void>;
}

export class ModelListReplica {
  readonly models: Signal<PageModel[]>;
  readonly gaps = signal<IdGap[]>([]);
  /** True while a pass runs. */
  readonly running = signal(false);
  readonly records = signal<ModelRecord[]>([]);
  readonly inStep: ReadonlySignal<boolean>;
  private newest: ModelRecord[] | null = null;
  private lastScene: number | null = null;
  private nextOffset = 0;
  private scans: unknown = null;
  private disposed = false;
  private readonly loader: Loader;
  private readonly loadedHooks: Set<ModelLoadedHook>;
  private readonly resetHooks: Set<() => void>;
  private idle: Promise<void> = Promise.resolve();

  constructor(private readonly options: ReplicaOptions = {}) {
    this.models = options.models ?? signal<PageModel[]>([]);
    this.loader = options.loader ?? loadStore;
    this.loadedHooks = options.loadedHooks ?? new Set();
    this.resetHooks = options.resetHooks ?? new Set();
    this.inStep = computed(() => {
      if (this.running.value) return false;
      const records = this.records.value;
      const models = this.models.value;
      if (models.length !== records.length) return false;
      const byId = new Map(models.map((m) => [m.id, m]));
      return records.every((r) => byId.get(r.id)?.sourcePath === r.path);
    });
  }

  /** Resolves once no pass is running and none is waiting. */
  settled(): Promise<void> {
    return this.idle;
  }

  /** Takes a value of `models`. */
  accept(value: unknown): void {
    if (this.disposed) return;
    const records = parseModelRecords(value);
    this.records.value = records;
    this.newest = records;
    if (this.running.value) return;
    this.idle = this.drain();
  }

  /** Takes a value of `native.scans` and applies it to the scan models. */
  acceptScans(value: unknown): void {
    this.scans = value;
    if (!this.running.value) this.applyScans();
  }

  dispose(): void {
    this.disposed = true;
    this.newest = null;
  }

  private async drain(): Promise<void> {
    this.running.value = true;
    try {
      while (this.newest !== null && !this.disposed) {
        const list = this.newest;
        this.newest = null;
        await this.pass(list);
      }
    } finally {
      this.running.value = false;
    }
  }

  // The page no longer holds the model: its store gives the native data up.
  private release(models: readonly PageModel[]): void {
    for (const m of models) {
      try {
        m.store.close?.();
      } catch (err) {
        console.warn(`[panel-models] could not close ${m.sourcePath}`, err);
      }
    }
  }

  private clearScene(): void {
    this.release(this.models.value);
    this.models.value = [];
    this.gaps.value = [];
    this.nextOffset = 0;
    if (this.options.passive) return;
    for (const hook of this.resetHooks) {
      try {
        hook();
      } catch (err) {
        console.warn('[panel-models] scene reset failed', err);
      }
    }
  }

  private async pass(records: ModelRecord[]): Promise<void> {
    const scene = records[0]?.scene ?? null;
    if (records.length === 0 || scene !== this.lastScene) {
      // Nothing to clear before the first scene: a page starting up keeps what it has.
      if (this.models.value.length > 0 || this.lastScene !== null) this.clearScene();
    } else {
      const listed = new Set(records.map((r) => r.id));
      const kept = this.models.value.filter((m) => listed.has(m.id));
      if (kept.length !== this.models.value.length) {
        this.release(this.models.value.filter((m) => !listed.has(m.id)));
        this.models.value = kept;
      }
    }
    this.lastScene = scene;

    for (const record of records) {
      if (this.disposed) return;
      const have = this.models.value.find((m) => m.id === record.id);
      if (have && have.nativeRevision === record.revision) {
        if (have.modelTag !== record.tag) this.replace({ ...have, modelTag: record.tag });
        continue;
      }
      let loaded: LoadedStore;
      try {
        loaded = await this.loader(record.path, record.name, record.layers);
      } catch (err) {
        console.warn(`[panel-models] could not load ${record.path}`, err);
        continue;
      }
      if (this.disposed) {
        loaded.store.close?.();
        return;
      }
      // The list may have changed while loading; the newer pass re-checks what is still listed.
      const entry = this.entryFor(record, loaded, have);
      if (have) {
        this.replace(entry);
        this.release([have]);
      } else this.models.value = [...this.models.value, entry];
      this.applyScans();
      for (const hook of this.loadedHooks) {
        try {
          hook(entry, record);
        } catch (err) {
          console.warn('[panel-models] model-loaded hook failed', err);
        }
      }
    }
    this.applyScans();
  }

  private replace(entry: PageModel): void {
    this.models.value = this.models.value.map((m) => (m.id === entry.id ? entry : m));
  }

  private entryFor(record: ModelRecord, loaded: LoadedStore, have?: PageModel): PageModel {
    const offset = have ? have.offset : this.align(record.offset);
    const entry: PageModel = {
      id: record.id,
      modelIndex: record.modelIndex,
      name: record.name,
      format: loaded.format,
      store: loaded.store,
      meshIds: new Set(loaded.meshIds.map((id) => id + offset)),
      offset,
      maxExpressId: record.maxExpressId,
      reservedMaxExpressId: record.reservedMaxExpressId ?? 0,
      sourcePath: record.path,
      modelTag: record.tag,
      nativeRevision: record.revision,
      fileSizeBytes: loaded.fileSizeBytes,
      geometryComplete: false,
    };
    if (loaded.format === 'ifcx')
      entry.nativeIfcxLayers = record.layers?.length
        ? record.layers
        : [{ id: 'base', path: record.path, name: record.name, enabled: true }];
    if (!have) this.nextOffset = Math.max(this.nextOffset, rangeEnd(entry));
    if (offset !== record.offset)
      console.warn(`[panel-models] ${record.name}: offset ${offset}, hub says ${record.offset}`);
    return entry;
  }

  // Moves the page's next free offset to the hub's offset of the model about to be added,
  // reserving the stretch between as a gap; returns the offset the model gets here.
  private align(hubOffset: number): number {
    const next = this.nextOffset;
    if (hubOffset < next) {
      console.warn(`[panel-models] hub offset ${hubOffset} is behind this panel (${next})`);
    } else if (hubOffset > next) {
      const gap = hubOffset - next;
      if (gap <= EDIT_RESERVE) {
        console.warn(`[panel-models] cannot align to hub offset ${hubOffset}: gap ${gap}`);
      } else {
        this.gaps.value = [
          ...this.gaps.value,
          { name: `gap@${next}`, offset: next, maxExpressId: gap - 1 - EDIT_RESERVE },
        ];
        this.nextOffset = hubOffset;
      }
    }
    return this.nextOffset;
  }

  private applyScans(): void {
    if (!Array.isArray(this.scans)) return;
    let changed = false;
    const models = this.models.value.map((m) => {
      if (m.format !== 'scan') return m;
      const s = (this.scans as unknown[]).find(
        (x) => isObject(x) && x.model === m.modelIndex + 1,
      ) as Record<string, unknown> | undefined;
      if (!s) return m;
      const stats = { pointCount: num(s.pointCount), info: s.info ?? null };
      if (m.scan?.pointCount === stats.pointCount && m.scan.info === stats.info) return m;
      changed = true;
      return { ...m, scan: stats };
    });
    if (changed) this.models.value = models;
  }
}

// The page's own replica, started by the native-layout root view.

/** The page's loaded models. */
export const pageModels = signal<PageModel[]>([]);
const inStepFlag = signal(false);
/** True when the page's models match the hub's list and no pass runs. */
export const modelsInStep: ReadonlySignal<boolean> = inStepFlag;
const loadedHooks = new Set<ModelLoadedHook>();
const resetHooks = new Set<() => void>();
let pageReplica: ModelListReplica | null = null;

/** Runs `hook` for every model the page loads from now on; returns its removal. */
export function onModelLoaded(hook: ModelLoadedHook): () => void {
  loadedHooks.add(hook);
  return () => loadedHooks.delete(hook);
}

/** Runs `hook` when the scene changes (not in passive pages); returns its removal. */
export function onSceneReset(hook: () => void): () => void {
  resetHooks.add(hook);
  return () => resetHooks.delete(hook);
}

/** The page's replica while it runs (null otherwise). */
export function modelReplica(): ModelListReplica | null {
  return pageReplica;
}

/** Starts following `models` and `native.scans`; returns the stop function. */
export function startModelReplica(
  options: { passive?: boolean; loader?: Loader } = {},
): () => void {
  const replica = new ModelListReplica({ ...options, models: pageModels, loadedHooks, resetHooks });
  pageReplica = replica;
  const models = hubValue<unknown>('models');
  const scans = hubValue<unknown>('native.scans');
  const stopModels = models.signal.subscribe((v) => replica.accept(v));
  const stopScans = scans.signal.subscribe((v) => replica.acceptScans(v));
  const stopStep = replica.inStep.subscribe((v) => {
    inStepFlag.value = v;
  });
  return () => {
    stopModels();
    stopScans();
    stopStep();
    replica.dispose();
    if (pageReplica === replica) pageReplica = null;
    pageModels.value = [];
    inStepFlag.value = false;
  };
}

/** The model holding a global id, and the id within it; null outside every model's range. */
export function resolveGlobalId(
  id: number,
  models: readonly PageModel[] = pageModels.value,
): { model: PageModel; localId: number } | null {
  for (const model of models)
    if (id >= model.offset && id <= model.offset + model.maxExpressId)
      return { model, localId: id - model.offset };
  return null;
}

/**
 * As `resolveGlobalId`, and also for the ids a model keeps after its own for the entities its
 * edits create (an assembly made by combining elements has one).
 */
export function resolveOwnedId(
  id: number,
  models: readonly PageModel[] = pageModels.value,
): { model: PageModel; localId: number } | null {
  const own = resolveGlobalId(id, models);
  if (own) return own;
  for (const model of models)
    if (id > model.offset + model.maxExpressId && id < rangeEnd(model))
      return { model, localId: id - model.offset };
  return null;
}

export function modelById(id: string): PageModel | null {
  return pageModels.value.find((m) => m.id === id) ?? null;
}

export function modelByIndex(index: number): PageModel | null {
  return pageModels.value.find((m) => m.modelIndex === index) ?? null;
}
