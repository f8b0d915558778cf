// One base-quantity run over target elements: meshes fetched per model, each element measured in
// order with a yield to the page every 40 ms, then every value written as one undo step. A run
// whose models (or native edit revision) change meanwhile writes nothing.

import type { EditStore } from '../edit_store';
import { QuantityType, RelationshipType, type ModelStore, type QuantitySet } from '../model_store';
import { resolveGlobalId, type PageModel } from '../sync/models';
import { modelStoreOf } from '../sync/store';
import { modelUnitScales, type UnitScales } from '../units';
import { measureMeshes, type QtoMesh } from './measure';
import { qtoRuleFor, summarise, writableValues, type QtoValue } from './rules';

export const MODEL_CHANGED = 'The model changed during quantity calculation. Calculate again.';
export const QTO_SLICE_MS = 40;

/** The meshes of some of a model's elements (local ids), or null when they cannot be fetched. */
export type QtoMeshSource = (
  model: PageModel,
  localIds: readonly number[],
) => Promise<ReadonlyMap<number, readonly QtoMesh[]> | null>;

export interface QtoDeps {
  models: () => readonly PageModel[];
  meshes: QtoMeshSource;
  store: EditStore;
  /** The native edit revision, or null when native edits are off. */
  revision?: () => number | null;
  now?: () => number;
  yieldToPage?: () => Promise<void>;
  progress?: (done: number, total: number) => void;
  /** Measuring stops once this many milliseconds have passed; the rest count as not reached. */
  budgetMs?: number;
}

export interface QtoReport {
  elements: number;
  values: number;
  classNotSupported: number;
  noGeometry: number;
  openMesh: number;
  /** Targets left unmeasured when the time budget ran out. */
  notReached: number;
  /** Set → value name → total, for every summable value. */
  totals: Map<string, Map<string, number>>;
  /** Set → how many elements got at least one of its values. */
  setElements: Map<string, number>;
}

export type QtoOutcome = { ok: true; report: QtoReport } | { ok: false; error: string };

interface Planned {
  gid: number;
  set: string;
  name: string;
  value: number;
  type: number;
}

const defaultYield = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

function modelKey(models: readonly PageModel[]): string {
  return models.map((m) => `${m.id}@${m.offset}`).join('|');
}

function partsOf(store: ModelStore | null, local: number): number[] {
  if (!store) return [];
  try {
    return store.relationships.forward.getTargets(local, RelationshipType.Aggregates);
  } catch {
    return [];
  }
}

function quantitySets(
  store: ModelStore | null,
  edits: EditStore,
  gid: number,
  local: number,
): QuantitySet[] {
  const edited = edits.quantitiesFor(gid);
  if (edited) return edited;
  if (!store) return [];
  try {
    return store.getQuantities?.(local) ?? store.quantities.getForEntity(local);
  } catch {
    return [];
  }
}

function siFactor(type: number, s: UnitScales): number {
  if (type === QuantityType.Length) return s.length;
  if (type === QuantityType.Area) return s.area;
  if (type === QuantityType.Volume) return s.volume;
  if (type === QuantityType.Weight) return s.mass;
  if (type === QuantityType.Time) return s.time;
  return 1;
}

let running = false;

/** Computes and writes the base quantities of `targets` (global ids). */
export async function computeBaseQuantities(
  targets: readonly number[],
  overwrite: boolean,
  deps: QtoDeps,
): Promise<QtoOutcome> {
  if (running) return { ok: false, error: 'A quantity calculation is already running.' };
  running = true;
  try {
    return await run(targets, overwrite, deps);
  } finally {
    running = false;
  }
}

async function run(
  targets: readonly number[],
  overwrite: boolean,
  deps: QtoDeps,
): Promise<QtoOutcome> {
  const now = deps.now ?? (() => performance.now());
  const yieldToPage = deps.yieldToPage ?? defaultYield;
  const startModels = deps.models();
  const startKey = modelKey(startModels);
  const startRevision = deps.revision?.() ?? null;
  const modelsChanged = (): boolean => modelKey(deps.models()) !== startKey;
  const changed = (): boolean => modelsChanged() || (deps.revision?.() ?? null) !== startRevision;

  // Which elements and parts to fetch, per model.
  interface Item {
    gid: number;
    model: PageModel;
    local: number;
    type: string;
    pieces: number[];
  }
  const items: Item[] = [];
  const wanted = new Map<PageModel, Set<number>>();
  for (const gid of targets) {
    const hit = resolveGlobalId(gid, startModels);
    if (!hit) continue;
    const store = modelStoreOf(hit.model.store);
    const type =
      deps.store.entityTypeOverride(gid) ??
      hit.model.store.entity(hit.localId)?.type ??
      store?.entities.getTypeName(hit.localId) ??
      '';
    const parts = partsOf(store, hit.localId);
    const pieces = [hit.localId, ...parts];
    items.push({ gid, model: hit.model, local: hit.localId, type, pieces });
    const set = wanted.get(hit.model) ?? new Set<number>();
    for (const p of pieces) set.add(p);
    wanted.set(hit.model, set);
  }
  const meshes = new Map<PageModel, ReadonlyMap<number, readonly QtoMesh[]> | null>();
  for (const [model, ids] of wanted) {
    let got: ReadonlyMap<number, readonly QtoMesh[]> | null = null;
    try {
      got = await deps.meshes(model, [...ids]);
    } catch {
      got = null;
    }
    meshes.set(model, got);
    if (changed()) return { ok: false, error: MODEL_CHANGED };
  }

  // Measuring starts on a fresh task, after the targets were sorted out.
  await yieldToPage();
  if (changed()) return { ok: false, error: MODEL_CHANGED };

  const report: QtoReport = {
    elements: 0,
    values: 0,
    classNotSupported: 0,
    noGeometry: 0,
    openMesh: 0,
    notReached: 0,
    totals: new Map(),
    setElements: new Map(),
  };
  const planned: Planned[] = [];
  const measureStart = now();
  let sliceStart = measureStart;
  for (let i = 0; i < items.length; i++) {
    if (deps.budgetMs !== undefined && now() - measureStart >= deps.budgetMs) {
      report.notReached = items.length - i;
      break;
    }
    if (now() - sliceStart >= QTO_SLICE_MS) {
      deps.progress?.(i, items.length);
      await yieldToPage();
      if (changed()) return { ok: false, error: MODEL_CHANGED };
      sliceStart = now();
    }
    const item = items[i]!;
    const rule = qtoRuleFor(item.type);
    if (!rule) {
      report.classNotSupported++;
      continue;
    }
    const byId = meshes.get(item.model) ?? null;
    // An element's own pieces, else those of its parts.
    const own = byId?.get(item.local) ?? [];
    const list: QtoMesh[] =
      own.length > 0 ? [...own] : item.pieces.slice(1).flatMap((p) => [...(byId?.get(p) ?? [])]);
    const measured = list.length > 0 ? measureMeshes(list) : null;
    if (!measured) {
      report.noGeometry++;
      continue;
    }
    const values = writableValues(rule.values(measured, item.model.store.schema));
    if (!measured.closed) report.openMesh++;
    else if (values.length === 0) report.noGeometry++;
    if (values.length === 0) continue;
    planned.push(
      ...plan(item.gid, item.model, item.local, rule.set, values, overwrite, deps.store),
    );
  }
  deps.progress?.(items.length, items.length);
  // The writes start on a fresh task, not at the end of the last measuring slice.
  await yieldToPage();
  if (changed()) return { ok: false, error: MODEL_CHANGED };

  const written: { gid: number; set: string; name: string; value: number }[] = [];
  const touched = new Set<number>();
  if (planned.length > 0) {
    if (!deps.store.editMode.peek()) deps.store.beginEdit();
    // One undo step, written a slice at a time: tens of thousands of values take longer than
    // one page task should.
    const stale = new Error(MODEL_CHANGED);
    try {
      await deps.store.groupAsync(async () => {
        let writeStart = now();
        for (const p of planned) {
          if (now() - writeStart >= QTO_SLICE_MS) {
            await yieldToPage();
            // Our own writes move the edit revision; only the models must stay.
            if (modelsChanged()) throw stale;
            writeStart = now();
          }
          const hit = resolveGlobalId(p.gid, startModels)!;
          const ms = modelStoreOf(hit.model.store);
          const scales = ms ? modelUnitScales(ms) : null;
          const local = scales ? p.value / siFactor(p.type, scales) : p.value;
          if (deps.store.setQuantity(p.gid, p.set, p.name, local, p.type)) {
            written.push({ gid: p.gid, set: p.set, name: p.name, value: p.value });
            touched.add(p.gid);
          }
        }
      });
    } catch (err) {
      if (err === stale) return { ok: false, error: MODEL_CHANGED };
      throw err;
    }
    deps.store.syncNative();
  }
  report.elements = touched.size;
  report.values = written.length;
  report.totals = summarise(written);
  const perSet = new Map<string, Set<number>>();
  for (const w of written) {
    const set = perSet.get(w.set) ?? new Set<number>();
    set.add(w.gid);
    perSet.set(w.set, set);
  }
  for (const [set, gids] of perSet) report.setElements.set(set, gids.size);
  return { ok: true, report };
}

// Where each value goes and under which spelling; values already present stay unless overwriting.
function plan(
  gid: number,
  model: PageModel,
  local: number,
  ruleSet: string,
  values: readonly QtoValue[],
  overwrite: boolean,
  edits: EditStore,
): Planned[] {
  const sets = quantitySets(modelStoreOf(model.store), edits, gid, local);
  const hasRuleSet = sets.some((s) => s.name.toLowerCase() === ruleSet.toLowerCase());
  const base = sets.find((s) => s.name.toLowerCase() === 'basequantities');
  const target =
    !hasRuleSet && base ? base : sets.find((s) => s.name.toLowerCase() === ruleSet.toLowerCase());
  const setName = target?.name ?? ruleSet;
  const out: Planned[] = [];
  for (const v of values) {
    const existing = target?.quantities.find((q) => q.name.toLowerCase() === v.name.toLowerCase());
    if (existing && !overwrite) continue;
    out.push({ gid, set: setName, name: existing?.name ?? v.name, value: v.value, type: v.type });
  }
  return out;
}
