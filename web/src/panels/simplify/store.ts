// The page's one simplification store: which elements are simplified together (identical shapes
// go with the one the user picked), the swap of their meshes in the view, levels and triangle
// figures, restore, and the simplified IFC of a model. One session per model does the work.

import {
  buildInstanceIndex,
  instanceIndexLine,
  withSiblings,
  type InstanceIndex,
  type ShapeMesh,
} from '../../data/simplify/identical';
import type { MeshData } from '../../viewer/types';
import type { DemeshExport, DemeshRun } from '../../viewer/simplify/demesh_session';

/** What the store needs of a model of the page. Global id = offset + express id. */
export interface SimplifyModel {
  id: string;
  name: string;
  modelIndex: number;
  offset: number;
  maxExpressId: number;
}

/** What the store asks of a model's session. */
export interface SimplifySession {
  simplify(ids: readonly number[], level?: number): Promise<DemeshRun>;
  levelOf(id: number): number;
  simplifiedIds(): number[];
  originalMeshesFor(ids: readonly number[]): MeshData[];
  reset(ids?: readonly number[]): void;
  allMeshes(): Promise<readonly MeshData[]>;
  exportIfc(): Promise<DemeshExport>;
  destroy(): void;
}

/** What the store asks of the view that draws the models. */
export interface SimplifyView {
  /** Replaces every drawn mesh of the elements (global ids) with the given meshes. */
  swapElementMeshes(ids: readonly number[], meshes: MeshData[]): void;
  /** Where the element's drawn geometry is centred now, in its model's frame; null if unknown. */
  elementCentre(globalId: number): [number, number, number] | null;
  /** A rotation (column-major 4×4) the view expects already applied to a model's meshes. */
  modelRotation(modelIndex: number): readonly number[] | null;
  /** Adds `delta` to the viewer's triangle count. */
  addTriangles(delta: number): void;
}

export interface SimplifyStoreDeps {
  models(): readonly SimplifyModel[];
  /** The model's whole source; null when the page cannot hold it for a full parse. */
  sourceOf(model: SimplifyModel): Promise<Uint8Array | null>;
  createSession(model: SimplifyModel, source: Uint8Array): SimplifySession;
  log?(line: string): void;
  warn?(line: string): void;
  /** Told after every change of levels, busy or the last run. */
  onChange?(store: SimplificationStore): void;
}

export interface SimplifyOptions {
  level?: number;
  /** False leaves identical elements alone. */
  siblings?: boolean;
}

export interface SimplifySummary {
  simplified: number;
  skipped: number;
  trisBefore: number;
  trisAfter: number;
  cavitiesDropped: number;
}

const emptySummary = (): SimplifySummary => ({
  simplified: 0,
  skipped: 0,
  trisBefore: 0,
  trisAfter: 0,
  cavitiesDropped: 0,
});

export const noSourceText = (name: string) => `${name}: no source geometry to simplify`;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

interface PerModel {
  session: SimplifySession;
  index: InstanceIndex | null;
}

export class SimplificationStore {
  busy = false;
  readonly levels = new Map<number, number>();
  readonly stats = new Map<number, { before: number; after: number }>();
  lastSummary: SimplifySummary = emptySummary();
  /** The last run simplified nothing but skipped something. */
  nothingSimplified = false;
  lastError: string | null = null;
  private readonly perModel = new Map<string, PerModel>();

  constructor(private readonly deps: SimplifyStoreDeps) {}

  get trianglesBefore(): number {
    let n = 0;
    for (const s of this.stats.values()) n += s.before;
    return n;
  }
  get trianglesAfter(): number {
    let n = 0;
    for (const s of this.stats.values()) n += s.after;
    return n;
  }
  get trianglesSaved(): number {
    return this.trianglesBefore - this.trianglesAfter;
  }

  private log(line: string) {
    (this.deps.log ?? ((l: string) => console.info(l)))(line);
  }
  private warn(line: string) {
    (this.deps.warn ?? ((l: string) => console.warn(l)))(line);
  }

  private modelOf(globalId: number): SimplifyModel | null {
    for (const m of this.deps.models())
      if (globalId >= m.offset && globalId <= m.offset + m.maxExpressId) return m;
    return null;
  }

  /** Global ids grouped by model, as the models' own express ids. */
  private byModel(ids: readonly number[]): Map<SimplifyModel, number[]> {
    const out = new Map<SimplifyModel, number[]>();
    for (const id of ids) {
      const m = this.modelOf(id);
      if (!m) continue;
      const list = out.get(m);
      if (list) list.push(id - m.offset);
      else out.set(m, [id - m.offset]);
    }
    return out;
  }

  private async sessionFor(model: SimplifyModel): Promise<PerModel | null> {
    const known = this.perModel.get(model.id);
    if (known) return known;
    const source = await this.deps.sourceOf(model);
    if (!source) return null;
    const made: PerModel = { session: this.deps.createSession(model, source), index: null };
    this.perModel.set(model.id, made);
    return made;
  }

  private async indexOf(entry: PerModel): Promise<InstanceIndex> {
    if (entry.index) return entry.index;
    const byId = new Map<number, ShapeMesh[]>();
    for (const m of await entry.session.allMeshes()) {
      if ((m.geometryClass ?? 0) !== 0 || m.indices.length < 3) continue;
      const list = byId.get(m.expressId);
      const shape: ShapeMesh = { positions: m.positions, indices: m.indices };
      if (m.origin) shape.origin = m.origin;
      if (list) list.push(shape);
      else byId.set(m.expressId, [shape]);
    }
    entry.index = buildInstanceIndex(byId);
    this.log(instanceIndexLine(entry.index));
    return entry.index;
  }

  private changed() {
    this.deps.onChange?.(this);
  }

  /** Simplifies the elements (global ids), with their identical siblings unless told not to. */
  async simplify(ids: readonly number[], view: SimplifyView, options: SimplifyOptions = {}) {
    if (this.busy || ids.length === 0) return;
    this.busy = true;
    this.lastError = null;
    this.nothingSimplified = false;
    const summary = emptySummary();
    this.changed();
    try {
      for (const [model, local] of this.byModel(ids)) {
        const entry = await this.sessionFor(model);
        if (!entry) {
          this.warn(`[demesh] no session for model ${model.id} (${model.name})`);
          this.lastError = noSourceText(model.name);
          continue;
        }
        let wanted = local;
        if (options.siblings !== false) {
          const index = await this.indexOf(entry);
          wanted = withSiblings(index, local);
          for (const id of local)
            if (!index.groupOf.has(id))
              this.log(
                index.descriptors.has(id)
                  ? `[demesh] #${id} has no identical sibling`
                  : `[demesh] #${id} has no mesh records (no body geometry)`,
              );
        }
        const run = await entry.session.simplify(wanted, options.level);
        const globals = run.elements.map((e) => e.expressId + model.offset);
        const placed = placeMeshes(run.renderMeshes, model, view);
        view.swapElementMeshes(globals, placed);
        let delta = 0;
        for (const e of run.elements) {
          const id = e.expressId + model.offset;
          const was = this.stats.get(id);
          delta += e.trisAfter - (was ? was.after : e.trisBefore);
          this.stats.set(id, { before: was?.before ?? e.trisBefore, after: e.trisAfter });
          this.levels.set(id, e.level);
          summary.simplified++;
          summary.trisBefore += e.trisBefore;
          summary.trisAfter += e.trisAfter;
          summary.cavitiesDropped += e.cavitiesDropped;
        }
        summary.skipped += run.skipped.length;
        for (const s of run.skipped) this.log(`[demesh] #${s.expressId} skipped: ${s.reason}`);
        if (delta !== 0) view.addTriangles(delta);
      }
    } catch (err) {
      this.lastError = errorText(err);
    } finally {
      this.lastSummary = summary;
      this.nothingSimplified = summary.simplified === 0 && summary.skipped > 0;
      this.busy = false;
      this.changed();
    }
  }

  /** Puts the original meshes of simplified elements (and their siblings) back. */
  async restore(ids: readonly number[], view: SimplifyView, options: SimplifyOptions = {}) {
    if (this.busy || ids.length === 0) return;
    this.busy = true;
    this.lastError = null;
    this.changed();
    try {
      for (const [model, local] of this.byModel(ids)) {
        const entry = this.perModel.get(model.id);
        if (!entry) continue;
        const all =
          options.siblings === false ? local : withSiblings(await this.indexOf(entry), local);
        const back = all.filter((id) => (this.levels.get(id + model.offset) ?? 0) > 0);
        if (back.length === 0) continue;
        const originals = entry.session.originalMeshesFor(back);
        view.swapElementMeshes(
          back.map((id) => id + model.offset),
          placeMeshes(originals, model, view),
        );
        entry.session.reset(back);
        let delta = 0;
        for (const id of back) {
          const g = id + model.offset;
          const s = this.stats.get(g);
          if (s) delta += s.before - s.after;
          this.stats.delete(g);
          this.levels.delete(g);
        }
        if (delta !== 0) view.addTriangles(delta);
      }
    } catch (err) {
      this.lastError = errorText(err);
    } finally {
      this.busy = false;
      this.changed();
    }
  }

  /** The simplified IFC of a model; null when nothing of it is simplified. */
  async exportModel(modelId: string): Promise<DemeshExport | null> {
    const entry = this.perModel.get(modelId);
    if (!entry || entry.session.simplifiedIds().length === 0) return null;
    const result = await entry.session.exportIfc();
    const r = result.report;
    this.log(
      `[demesh] export ${modelId}: ${result.bytesBefore} → ${result.bytesAfter} bytes, ` +
        `${r.replaced.length} replaced, ${r.skipped.length} skipped, ` +
        `${r.prunedEntityCount} pruned, ${r.strippedOpeningCount} opening records stripped` +
        (result.upconverted ? ', upconverted to IFC4' : ''),
    );
    return result;
  }

  /**
   * Logs up to `count` elements that found no identical sibling, spread over their size range,
   * each with the element nearest to it by area and how far apart the two are; gives the lines.
   */
  async diagnoseInstances(modelId: string, count = 8): Promise<string[]> {
    const model = this.deps.models().find((m) => m.id === modelId);
    const entry = model ? await this.sessionFor(model) : null;
    if (!model || !entry) {
      this.warn(`[demesh] no session for model ${modelId}`);
      return [];
    }
    const index = await this.indexOf(entry);
    const d = index.descriptors;
    const lines: string[] = [];
    const byArea = [...d.keys()].sort((a, b) => d.get(a)!.area - d.get(b)!.area || a - b);
    if (byArea.length === 0)
      lines.push(`[demesh] ${model.name}: no mesh records (no body geometry)`);
    const alone = byArea.filter((id) => !index.groupOf.has(id));
    const picked = new Set<number>();
    for (let k = 0; k < Math.min(count, alone.length); k++)
      picked.add(alone[Math.round((k * (alone.length - 1)) / Math.max(1, count - 1))]!);
    const pct = (a: number, b: number) => {
      const scale = Math.max(Math.abs(a), Math.abs(b));
      return scale < 1e-12 ? '0%' : `${((100 * Math.abs(a - b)) / scale).toFixed(2)}%`;
    };
    for (const id of picked) {
      const at = byArea.indexOf(id);
      const near = [byArea[at - 1], byArea[at + 1]].filter((n) => n !== undefined) as number[];
      if (near.length === 0) {
        lines.push(`[demesh] #${id}: nothing else has geometry`);
        continue;
      }
      const mine = d.get(id)!;
      const other = near.reduce((a, b) =>
        Math.abs(d.get(a)!.area - mine.area) <= Math.abs(d.get(b)!.area - mine.area) ? a : b,
      );
      const o = d.get(other)!;
      lines.push(
        `[demesh] #${id} has no sibling; nearest by area #${other}: vertices ` +
          `${pct(mine.vertices, o.vertices)}, area ${pct(mine.area, o.area)}, moments ` +
          mine.moments.map((m, i) => pct(m, o.moments[i]!)).join(' / '),
      );
    }
    for (const line of lines) this.log(line);
    return lines;
  }

  /** Models with simplified elements, by id. */
  simplifiedModels(): string[] {
    return [...this.perModel]
      .filter(([, e]) => e.session.simplifiedIds().length > 0)
      .map(([id]) => id);
  }

  dropModel(modelId: string): void {
    const entry = this.perModel.get(modelId);
    entry?.session.destroy();
    this.perModel.delete(modelId);
    this.keepLoaded();
    this.changed();
  }

  clear(): void {
    for (const e of this.perModel.values()) e.session.destroy();
    this.perModel.clear();
    this.levels.clear();
    this.stats.clear();
    this.lastSummary = emptySummary();
    this.nothingSimplified = false;
    this.lastError = null;
    this.changed();
  }

  // Levels and figures only of elements that still belong to a loaded model.
  private keepLoaded() {
    for (const id of [...this.levels.keys()])
      if (!this.modelOf(id)) {
        this.levels.delete(id);
        this.stats.delete(id);
      }
  }
}

/**
 * Meshes of a session placed in the view: turned by the model's rotation when the view expects
 * it applied, given their global ids and the model's index, and each element moved so that the
 * centre of its box lands where the view draws the element now (a session's own meshing may sit
 * in another frame than the view's).
 */
export function placeMeshes(
  meshes: readonly MeshData[],
  model: SimplifyModel,
  view: SimplifyView,
): MeshData[] {
  const rotation = view.modelRotation(model.modelIndex);
  const turn = (v: ArrayLike<number>): Float32Array => {
    const out = Float32Array.from(v);
    if (!rotation) return out;
    const r = rotation;
    for (let i = 0; i + 2 < out.length; i += 3) {
      const [x, y, z] = [out[i]!, out[i + 1]!, out[i + 2]!];
      out[i] = r[0]! * x + r[4]! * y + r[8]! * z;
      out[i + 1] = r[1]! * x + r[5]! * y + r[9]! * z;
      out[i + 2] = r[2]! * x + r[6]! * y + r[10]! * z;
    }
    return out;
  };
  const placed: MeshData[] = meshes.map((m) => {
    const o = m.origin ?? [0, 0, 0];
    const origin = turn(o);
    const mesh: MeshData = {
      ...m,
      expressId: m.expressId + model.offset,
      modelIndex: model.modelIndex,
      positions: turn(m.positions),
      normals: turn(m.normals),
      origin: [origin[0]!, origin[1]!, origin[2]!],
    };
    return mesh;
  });
  const byId = new Map<number, MeshData[]>();
  for (const m of placed) {
    const list = byId.get(m.expressId);
    if (list) list.push(m);
    else byId.set(m.expressId, [m]);
  }
  for (const [id, list] of byId) {
    const centre = view.elementCentre(id);
    if (!centre) continue;
    const lo = [Infinity, Infinity, Infinity];
    const hi = [-Infinity, -Infinity, -Infinity];
    for (const m of list)
      for (let i = 0; i + 2 < m.positions.length; i += 3)
        for (let k = 0; k < 3; k++) {
          const v = m.positions[i + k]! + m.origin![k]!;
          lo[k] = Math.min(lo[k]!, v);
          hi[k] = Math.max(hi[k]!, v);
        }
    if (!lo.every(Number.isFinite)) continue;
    const shift = [0, 1, 2].map((k) => centre[k]! - (lo[k]! + hi[k]!) / 2);
    for (const m of list)
      m.origin = [m.origin![0] + shift[0]!, m.origin![1] + shift[1]!, m.origin![2] + shift[2]!];
  }
  return placed;
}

let pageStore: SimplificationStore | null = null;

/** The page's one store, once the viewer installed it (null in pages without a viewer). */
export function pageSimplificationStore(): SimplificationStore | null {
  return pageStore;
}

/** Installs (or, with null, removes) the page's store. */
export function setPageSimplificationStore(store: SimplificationStore | null): void {
  pageStore = store;
}

/** The file a model's simplified copy is saved as: its name without ".ifc", then "_demesh.ifc". */
export function simplifiedFileName(modelName: string): string {
  return `${modelName.replace(/\.ifc$/i, '')}_demesh.ifc`;
}
