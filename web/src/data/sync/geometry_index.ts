// Element bounds, world coordinates and triangle counts without any mesh in the page: the renderer
// answers `native_element_geometry` with one small record per drawn element, and the page keeps
// those tables per model. Tables are keyed by the renderer's model (its number is the model
// index + 1) and dropped whenever the renderer reloads that model.

import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { indexGeometryHost, registerElementGeometry } from './element_geometry';
import { pageModels, type PageModel } from './models';

export type Vec3 = [number, number, number];

export const TABLE_HEADER_BYTES = 32;
export const TABLE_RECORD_BYTES = 32;

/** A model's element table: z-up boxes relative to `origin`. */
export interface ElementTable {
  origin: Vec3;
  ids: Uint32Array;
  triangles: Uint32Array;
  /** Six floats per element: min x, y, z, max x, y, z. */
  boxes: Float32Array;
  index: Map<number, number>;
}

export type TableResult = { table: ElementTable } | { error: string };

/** Reads the reply of `native_element_geometry`. */
export function parseElementTable(bytes: unknown): TableResult {
  const view =
    bytes instanceof ArrayBuffer
      ? new DataView(bytes)
      : ArrayBuffer.isView(bytes)
        ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : null;
  if (!view || view.byteLength < TABLE_HEADER_BYTES)
    return { error: 'unexpected element geometry table' };
  if (view.getUint32(0, true) !== 1) return { error: 'unexpected element geometry table' };
  const n = view.getUint32(4, true);
  if (view.byteLength < TABLE_HEADER_BYTES + n * TABLE_RECORD_BYTES)
    return { error: 'truncated element geometry table' };
  const origin: Vec3 = [
    view.getFloat64(8, true),
    view.getFloat64(16, true),
    view.getFloat64(24, true),
  ];
  const ids = new Uint32Array(n);
  const triangles = new Uint32Array(n);
  const boxes = new Float32Array(n * 6);
  const index = new Map<number, number>();
  for (let i = 0; i < n; i++) {
    const at = TABLE_HEADER_BYTES + i * TABLE_RECORD_BYTES;
    ids[i] = view.getUint32(at, true);
    triangles[i] = view.getUint32(at + 4, true);
    for (let k = 0; k < 6; k++) boxes[i * 6 + k] = view.getFloat32(at + 8 + k * 4, true);
    index.set(ids[i]!, i);
  }
  return { table: { origin, ids, triangles, boxes, index } };
}

/** A box in the page's y-up axes. */
export interface Box {
  min: Vec3;
  max: Vec3;
}

/** A z-up box as the page's y-up one: (x, y, z) → (x, z, −y), so y's extremes swap. */
export function yUpBox(min: Vec3, max: Vec3): Box {
  return { min: [min[0], min[2], -max[1]], max: [max[0], max[2], -min[1]] };
}

interface RendererModel {
  id: number;
  state: string;
  path: string;
  revision: number;
}

function rendererModels(v: unknown): RendererModel[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null)
    .filter((m) => typeof m.id === 'number')
    .map((m) => ({
      id: m.id as number,
      state: typeof m.state === 'string' ? m.state : '',
      path: typeof m.path === 'string' ? m.path : '',
      revision: typeof m.revision === 'number' ? m.revision : 0,
    }));
}

interface Cached {
  path: string;
  revision: number;
  table: ElementTable;
}

export interface ModelCoordinates {
  box: Box;
  origin: Vec3;
  originShift: Vec3;
  hasLargeCoordinates: false;
}

export class GeometryIndex {
  private readonly tables = new Map<number, Cached>();
  private readonly requests = new Map<
    number,
    { generation: number; path: string; revision: number }
  >();
  private generation = 0;
  private ready: RendererModel[] = [];
  private pendingCount = 0;
  /** Bumped whenever a table arrives or goes. */
  readonly version = signal(0);
  /** Triangle counts are offered only when every ready model has its table and none is pending. */
  readonly complete: ReadonlySignal<boolean>;
  private readonly completeFlag = signal(false);

  constructor(
    private readonly models: Signal<PageModel[]> = pageModels,
    private readonly fetch: (model: number) => Promise<ArrayBuffer> = (model) =>
      invoke('native_element_geometry', { model }),
  ) {
    this.complete = this.completeFlag;
  }

  /** Takes a value of `renderer.models`. */
  accept(value: unknown): void {
    const list = rendererModels(value);
    this.ready = list.filter((m) => m.state === 'ready');
    this.pendingCount = list.length - this.ready.length;
    const readyById = new Map(this.ready.map((m) => [m.id, m]));
    let dropped = false;
    for (const [id, cached] of this.tables) {
      const now = readyById.get(id);
      if (!now || now.path !== cached.path || now.revision !== cached.revision) {
        this.tables.delete(id);
        dropped = true;
      }
    }
    for (const [id, req] of this.requests) {
      const now = readyById.get(id);
      if (!now || now.path !== req.path || now.revision !== req.revision) this.requests.delete(id);
    }
    if (dropped) this.version.value++;
    for (const m of this.ready) {
      if (this.tables.has(m.id) || this.requests.has(m.id)) continue;
      this.request(m);
    }
    this.updateComplete();
  }

  private request(m: RendererModel): void {
    const generation = ++this.generation;
    this.requests.set(m.id, { generation, path: m.path, revision: m.revision });
    this.fetch(m.id).then(
      (bytes) => {
        if (this.requests.get(m.id)?.generation !== generation) return;
        this.requests.delete(m.id);
        const parsed = parseElementTable(bytes);
        if ('error' in parsed) {
          console.warn(
            `[native-geometry] model ${m.id}: element geometry not loaded`,
            parsed.error,
          );
        } else {
          this.tables.set(m.id, { path: m.path, revision: m.revision, table: parsed.table });
          this.version.value++;
          this.applyTables();
        }
        this.updateComplete();
      },
      (err: unknown) => {
        if (this.requests.get(m.id)?.generation !== generation) return;
        this.requests.delete(m.id);
        console.warn(`[native-geometry] model ${m.id}: element geometry not loaded`, err);
        this.updateComplete();
      },
    );
  }

  private updateComplete(): void {
    this.completeFlag.value =
      this.pendingCount === 0 &&
      this.requests.size === 0 &&
      this.ready.every((m) => this.tables.has(m.id));
  }

  /** The cached table of a page model, when the renderer's model matches it. */
  tableOf(model: PageModel): ElementTable | null {
    const cached = this.tables.get(model.modelIndex + 1);
    return cached && cached.path === model.sourcePath ? cached.table : null;
  }

  /** The revision of the renderer's model whose table is cached, or null. */
  tableRevision(model: PageModel): number | null {
    const cached = this.tables.get(model.modelIndex + 1);
    return cached && cached.path === model.sourcePath ? cached.revision : null;
  }

  /** Replaces the mesh ids of every page model whose table is here and not yet applied. */
  applyTables(): void {
    let changed = false;
    const next = this.models.value.map((m) => {
      const table = this.tableOf(m);
      if (!table || (m.geometryComplete && m.meshIds.size === table.ids.length)) return m;
      changed = true;
      const meshIds = new Set<number>();
      for (const id of table.ids) meshIds.add(id + m.offset);
      return { ...m, meshIds, geometryComplete: true };
    });
    if (changed) this.models.value = next;
  }

  private locate(globalId: number): { table: ElementTable; at: number } | null {
    for (const m of this.models.value) {
      if (globalId < m.offset || globalId > m.offset + m.maxExpressId) continue;
      const table = this.tableOf(m);
      const at = table?.index.get(globalId - m.offset);
      return table && at !== undefined ? { table, at } : null;
    }
    return null;
  }

  /** An element's box in the page's y-up axes, relative to its model's table origin. */
  elementBounds(globalId: number): Box | null {
    void this.version.value;
    const hit = this.locate(globalId);
    if (!hit) return null;
    const b = hit.table.boxes.subarray(hit.at * 6, hit.at * 6 + 6);
    return yUpBox([b[0]!, b[1]!, b[2]!], [b[3]!, b[4]!, b[5]!]);
  }

  /** An element's box centre in z-up world coordinates (easting, northing, height). */
  worldCoordinates(globalId: number): { E: number; N: number; Z: number } | null {
    void this.version.value;
    const hit = this.locate(globalId);
    if (!hit) return null;
    const b = hit.table.boxes;
    const o = hit.table.origin;
    const i = hit.at * 6;
    return {
      E: (b[i]! + b[i + 3]!) / 2 + o[0],
      N: (b[i + 1]! + b[i + 4]!) / 2 + o[1],
      Z: (b[i + 2]! + b[i + 5]!) / 2 + o[2],
    };
  }

  /** An element's triangle count; null until every ready model's table is here. */
  triangleCount(globalId: number): number | null {
    if (!this.completeFlag.value) return null;
    const hit = this.locate(globalId);
    return hit ? hit.table.triangles[hit.at]! : null;
  }

  /** The model's box and origin in y-up axes; null without its table. */
  modelCoordinates(model: PageModel): ModelCoordinates | null {
    void this.version.value;
    const table = this.tableOf(model);
    if (!table || table.ids.length === 0) return null;
    const min: Vec3 = [Infinity, Infinity, Infinity];
    const max: Vec3 = [-Infinity, -Infinity, -Infinity];
    const b = table.boxes;
    for (let i = 0; i < table.ids.length; i++)
      for (let k = 0; k < 3; k++) {
        min[k] = Math.min(min[k]!, b[i * 6 + k]! + table.origin[k]!);
        max[k] = Math.max(max[k]!, b[i * 6 + 3 + k]! + table.origin[k]!);
      }
    const o = table.origin;
    return {
      box: yUpBox(min, max),
      origin: [o[0], o[2], -o[1]],
      // The boxes already hold world coordinates; only clash review works relative to the origin.
      originShift: [0, 0, 0],
      hasLargeCoordinates: false,
    };
  }
}

const pageIndex = signal<GeometryIndex | null>(null);

/** The page's geometry index while it runs (reactive). */
export function geometryIndex(): GeometryIndex | null {
  return pageIndex.value;
}

/** Starts following `renderer.models` (and the page's models); returns the stop function. */
export function startGeometryIndex(): () => void {
  const index = new GeometryIndex();
  pageIndex.value = index;
  const key = hubValue<unknown>('renderer.models');
  const stopKey = key.signal.subscribe((v) => index.accept(v));
  const stopModels = pageModels.subscribe(() => index.applyTables());
  const stopHost = registerElementGeometry(indexGeometryHost(index, () => pageModels.peek()));
  return () => {
    stopKey();
    stopModels();
    stopHost();
    if (pageIndex.peek() === index) pageIndex.value = null;
  };
}

/** Whether the page's index has every table (false while none runs). */
export const geometryComplete = computed(() => pageIndex.value?.complete.value ?? false);
