// The data tools over the page's models: one element's data and relations, the selection, the
// materials, the parts below matched elements, the aggregation's inputs, and the edits made
// through the page's edit store (one undo step per call).

import { classificationsOf, materialDefinitionsOf } from '../../data/filter/associations';
import type { EditStore } from '../../data/edit_store';
import { PropertyValueType, RelationshipType as R, type ModelStore } from '../../data/model_store';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { toSi, unitScalesOf } from '../properties/format';
import type { EditHistory, MatchedElement, ToolArgs, ToolResult } from './executor';
import { aggregate, groupingNeeds, type AggregateTarget } from './query';
import type { Json } from './schema';

export const SELECTION_LIMIT = 50;
export const INFO_LIMIT = 100;
export const RELATION_LIMIT = 40;
export const MATERIAL_LIMIT = 120;
export const NO_ELEMENT = 'No element with that id.';
export const NO_TARGETS = 'No target elements: give id, ids or a type/name/storey selector.';

/** What the data tools read and write. */
export interface PageData {
  models(): readonly PageModel[];
  edits: EditStore;
  /** Every selected id: the multi-selection, else the primary with its group. */
  selected(): readonly number[];
  /** Waits until the edits written so far are in the shared history (native layout). */
  settleEdits?: () => Promise<void>;
}

interface Hit {
  model: PageModel;
  store: ModelStore;
  local: number;
}

function resolve(data: PageData, id: number): Hit | null {
  if (!Number.isFinite(id)) return null;
  for (const model of data.models()) {
    if (id < model.offset || id > model.offset + model.maxExpressId) continue;
    const store = modelStoreOf(model.store);
    if (!store) return null;
    const local = id - model.offset;
    if (!store.entities.getTypeName(local) || data.edits.isDeleted(id)) return null;
    return { model, store, local };
  }
  return null;
}

/** The JSON form of a property value. */
function jsonValue(value: unknown): Json {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : String(value);
  if (Array.isArray(value)) return value.map(jsonValue);
  return String(value);
}

function typeOf(data: PageData, hit: Hit): string {
  return (
    data.edits.typeOf(hit.model.offset + hit.local) ?? hit.store.entities.getTypeName(hit.local)
  );
}

function nameOf(data: PageData, hit: Hit): string {
  return data.edits.nameOf(hit.model.offset + hit.local) ?? hit.store.entities.getName(hit.local);
}

/** {id, type, name} of a global id, or null when it names no element. */
export function brief(data: PageData, id: number): MatchedElement | null {
  const hit = resolve(data, id);
  return hit ? { id, type: typeOf(data, hit), name: nameOf(data, hit) } : null;
}

function briefs(data: PageData, hit: Hit, locals: readonly number[]): Json[] {
  const out: Json[] = [];
  for (const local of locals) {
    if (out.length >= RELATION_LIMIT) break;
    const b = brief(data, hit.model.offset + local);
    if (b) out.push({ id: b.id, type: b.type, name: b.name });
  }
  return out;
}

/** The storey of an element: its own container's, else the first found up its aggregation. */
export function storeyOf(store: ModelStore, local: number): number | null {
  const h = store.spatialHierarchy;
  if (!h) return null;
  const seen = new Set<number>();
  let current: number | undefined = local;
  while (current !== undefined && !seen.has(current)) {
    seen.add(current);
    const storey = h.elementToStorey.get(current);
    if (storey !== undefined) return storey;
    if (store.entities.getTypeName(current).toUpperCase() === 'IFCBUILDINGSTOREY') return current;
    current =
      store.relationships.inverse.getTargets(current, R.Aggregates)[0] ??
      h.elementToContainer.get(current);
  }
  return null;
}

function storeyName(store: ModelStore, local: number): string | null {
  const storey = storeyOf(store, local);
  return storey === null ? null : store.entities.getName(storey) || `#${storey}`;
}

export function elementInfo(data: PageData, id: number): ToolResult {
  const hit = resolve(data, id);
  if (!hit) return { error: NO_ELEMENT };
  const gid = hit.model.offset + hit.local;
  const scales = unitScalesOf(hit.store);
  const psets = data.edits.propertiesFor(gid) ?? hit.store.properties.getForEntity(hit.local);
  const edited = data.edits.quantitiesFor(gid);
  const qsets = edited ?? hit.store.quantities.getForEntity(hit.local);
  const properties = psets
    .flatMap((s) =>
      s.properties.map((p) => ({ set: s.name, name: p.name, value: jsonValue(p.value) })),
    )
    .slice(0, INFO_LIMIT);
  const quantities = qsets
    .flatMap((s) =>
      s.quantities.map((q) => ({
        set: s.name,
        name: q.name,
        // The edit store hands its quantities over in SI already.
        value: edited ? q.value : toSi(q.value, q.type, scales),
      })),
    )
    .slice(0, INFO_LIMIT);
  return {
    id: gid,
    ifcType: typeOf(data, hit),
    name: nameOf(data, hit),
    guid: hit.store.entities.getGlobalId(hit.local),
    storey: storeyName(hit.store, hit.local),
    properties,
    quantities,
  };
}

export function selectionInfo(data: PageData): ToolResult {
  const ids = data.selected();
  const elements: Json[] = [];
  for (const id of ids) {
    if (elements.length >= SELECTION_LIMIT) break;
    const b = brief(data, id);
    elements.push(b ? { id, type: b.type, name: b.name } : { id, type: '', name: '' });
  }
  return { count: ids.length, elements };
}

export function relationsOf(data: PageData, id: number): ToolResult {
  const hit = resolve(data, id);
  if (!hit) return { error: NO_ELEMENT };
  const { store, local } = hit;
  const inv = (kind: number) => store.relationships.inverse.getTargets(local, kind);
  const fwd = (kind: number) => store.relationships.forward.getTargets(local, kind);
  const h = store.spatialHierarchy;
  const container = h?.elementToContainer.get(local);
  const path = (h?.getPath(local) ?? [])
    .filter((n) => n.expressId !== local)
    .map((n) => ({ id: n.expressId + hit.model.offset, type: n.type, name: n.name }));
  const openings = fwd(R.VoidsElement);
  const fills = [
    ...openings.flatMap((o) => store.relationships.forward.getTargets(o, R.FillsElement)),
    ...inv(R.FillsElement),
  ];
  const connections = [
    ...new Set([
      ...fwd(R.ConnectsPathElements),
      ...inv(R.ConnectsPathElements),
      ...fwd(R.ConnectsElements),
      ...inv(R.ConnectsElements),
    ]),
  ];
  return {
    id: hit.model.offset + local,
    ifcType: typeOf(data, hit),
    path: path as Json[],
    container: container === undefined ? [] : briefs(data, hit, [container]),
    aggregatedInto: briefs(data, hit, inv(R.Aggregates)),
    parts: briefs(data, hit, fwd(R.Aggregates)),
    typeObject: briefs(data, hit, inv(R.DefinesByType)),
    materials: [...new Set(materialsOf(store, local).map((m) => m.name))],
    classifications: classificationsOf(store, local) as unknown as Json[],
    groups: briefs(data, hit, inv(R.AssignsToGroup)),
    openings: briefs(data, hit, openings),
    fills: briefs(data, hit, fills),
    connections: briefs(data, hit, connections),
  };
}

function textAttr(store: ModelStore, id: number, index: number): string {
  const v = store.getEntity(id)?.attributes[index];
  return typeof v === 'string' ? v : '';
}

/**
 * The IfcMaterial records an element's material definitions lead to (layers, profiles and
 * constituents walked down), in order, without the names of the sets around them.
 */
export function materialsOf(store: ModelStore, local: number): { id: number; name: string }[] {
  const out: { id: number; name: string }[] = [];
  const seen = new Set<number>();
  const visit = (id: number, depth: number) => {
    if (seen.has(id) || depth > 4) return;
    seen.add(id);
    const e = store.getEntity(id);
    if (!e || !e.type.startsWith('IFCMATERIAL')) return;
    if (e.type === 'IFCMATERIAL') {
      out.push({ id, name: textAttr(store, id, 0) });
      return;
    }
    for (const a of e.attributes)
      for (const ref of Array.isArray(a) ? a : [a])
        if (typeof ref === 'number' && ref > 0) visit(ref, depth + 1);
  };
  for (const def of materialDefinitionsOf(store, local)) visit(def, 0);
  return out;
}

/** The materials of every element with geometry, most used first. */
export function materialList(data: PageData): ToolResult {
  const deleted = data.edits.deletedIds.peek();
  const rows = new Map<
    string,
    { name: string; category: string; ifcClass: string; elements: number }
  >();
  for (const model of data.models()) {
    const store = modelStoreOf(model.store);
    if (!store) continue;
    for (const gid of model.meshIds) {
      const local = gid - model.offset;
      if (deleted.has(gid)) continue;
      const defs = materialDefinitionsOf(store, local);
      if (defs.length === 0) continue;
      const ifcClass =
        store.entities.getTypeName(defs[0]!) || store.getEntity(defs[0]!)?.type || '';
      const names = new Map<string, number | null>();
      for (const m of materialsOf(store, local))
        if (!names.has(m.name.trim())) names.set(m.name.trim(), m.id);
      if (names.size === 0) names.set('', null);
      for (const [raw, material] of names) {
        const name = raw || '(unnamed)';
        const row = rows.get(name);
        if (row) row.elements++;
        else
          rows.set(name, {
            name,
            category: material === null ? '' : textAttr(store, material, 2),
            ifcClass,
            elements: 1,
          });
      }
    }
  }
  const sorted = [...rows.values()].sort(
    (a, b) => b.elements - a.elements || a.name.localeCompare(b.name),
  );
  const reply: ToolResult = {
    count: sorted.length,
    materials: sorted.slice(0, MATERIAL_LIMIT) as unknown as Json[],
  };
  if (sorted.length > MATERIAL_LIMIT)
    reply.note = `${sorted.length} materials in total, the ${MATERIAL_LIMIT} most used listed.`;
  return reply;
}

/** The ids with every element aggregated or contained below each, transitively. */
export function withParts(data: PageData, ids: readonly number[]): number[] {
  const out = new Set(ids);
  for (const id of ids) {
    const hit = resolve(data, id);
    if (!hit) continue;
    const { store, model } = hit;
    const children = (gid: number) => {
      const local = gid - model.offset;
      return [
        ...store.relationships.forward.getTargets(local, R.Aggregates),
        ...store.relationships.forward.getTargets(local, R.ContainsElements),
      ].map((c) => c + model.offset);
    };
    for (const part of data.edits.effectiveDescendants(id, children)) out.add(part);
  }
  return [...out];
}

// One element as the aggregation reads it. Its values are read when first asked for, so a
// count by type reads no property set and a sum stops at the quantities when they carry it.
class StoreTarget implements AggregateTarget {
  private q: AggregateTarget['quantities'] | null = null;
  private p: AggregateTarget['properties'] | null = null;
  storey?: string | null;
  materials?: readonly string[];
  constructor(
    private readonly store: ModelStore,
    private readonly id: number,
    private readonly scales: ReturnType<typeof unitScalesOf>,
    readonly type: string,
  ) {}
  get quantities(): AggregateTarget['quantities'] {
    return (this.q ??= this.store.quantities.getForEntity(this.id).flatMap((set) =>
      set.quantities.map((q) => ({
        set: set.name,
        name: q.name,
        value: toSi(q.value, q.type, this.scales),
      })),
    ));
  }
  get properties(): AggregateTarget['properties'] {
    return (this.p ??= this.store.properties
      .getForEntity(this.id)
      .flatMap((set) =>
        set.properties.map((p) => ({ set: set.name, name: p.name, value: jsonValue(p.value) })),
      ));
  }
}

/** The elements of one store as the aggregation reads them, quantities in SI. */
export function aggregateTargetsOf(
  store: ModelStore,
  expressIds: readonly number[],
  needs: { storey: boolean; material: boolean } = { storey: false, material: false },
): AggregateTarget[] {
  const scales = unitScalesOf(store);
  const storeyNames = new Map<number | null, string | null>();
  return expressIds.map((id) => {
    const target = new StoreTarget(store, id, scales, store.entities.getTypeName(id));
    if (needs.storey) {
      const storey = storeyOf(store, id);
      let name = storeyNames.get(storey);
      if (name === undefined) {
        name = storey === null ? null : store.entities.getName(storey) || `#${storey}`;
        storeyNames.set(storey, name);
      }
      target.storey = name;
    }
    if (needs.material) target.materials = materialsOf(store, id).map((m) => m.name);
    return target;
  });
}

/** aggregate_elements over the matched elements (every element with geometry without rules). */
export function aggregateOver(
  data: PageData,
  matched: readonly number[] | null,
  args: ToolArgs,
): ToolResult {
  const needs = groupingNeeds(args);
  // One read of the deleted set: asking the edit store per element costs more than the sum.
  const deleted = data.edits.deletedIds.peek();
  const targets: AggregateTarget[] = [];
  const wanted = matched ? new Set(matched) : null;
  for (const model of data.models()) {
    const store = modelStoreOf(model.store);
    if (!store) continue;
    const last = model.offset + Math.max(model.maxExpressId, model.reservedMaxExpressId);
    const ids: number[] = [];
    for (const g of wanted ?? model.meshIds)
      if (g > model.offset && g <= last && !deleted.has(g)) ids.push(g - model.offset);
    targets.push(...aggregateTargetsOf(store, ids, needs));
  }
  return aggregate(targets, args);
}

// ---- Edits ----

/** The explicit ids of a call: distinct finite numbers from id and ids. */
export function explicitIds(args: ToolArgs): number[] {
  const given = [args.id, ...(Array.isArray(args.ids) ? args.ids : [])];
  return [
    ...new Set(given.filter((v): v is number => typeof v === 'number' && Number.isFinite(v))),
  ];
}

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** A value given as text, or a number or boolean written as one. */
function valueText(value: Json | undefined): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return null;
}

export type Matcher = (args: ToolArgs) => Promise<number[]>;

async function editTargets(args: ToolArgs, match: Matcher): Promise<number[]> {
  const explicit = explicitIds(args);
  return explicit.length > 0 ? explicit : match(args);
}

async function written(data: PageData, write: () => number): Promise<number> {
  const changed = data.edits.group(write);
  await data.settleEdits?.();
  return changed;
}

export async function setPropertyTool(
  data: PageData,
  args: ToolArgs,
  match: Matcher,
): Promise<ToolResult> {
  const set = text(args.setName);
  const name = text(args.propertyName);
  const value = valueText(args.value);
  if (!set || !name || value === null)
    return { error: 'setName, propertyName and value are required.' };
  const targets = await editTargets(args, match);
  if (targets.length === 0) return { error: NO_TARGETS };
  const changed = await written(data, () => {
    let n = 0;
    for (const id of targets)
      if (
        resolve(data, id) &&
        data.edits.setProperty(id, set, name, value, PropertyValueType.Label)
      )
        n++;
    return n;
  });
  return { changed };
}

export async function setAttributeTool(
  data: PageData,
  args: ToolArgs,
  match: Matcher,
): Promise<ToolResult> {
  const attribute = text(args.attribute);
  const value = valueText(args.value);
  if (!attribute || value === null) return { error: 'attribute and value are required.' };
  const targets = await editTargets(args, match);
  if (targets.length === 0) return { error: NO_TARGETS };
  const changed = await written(data, () => {
    let n = 0;
    for (const id of targets)
      if (resolve(data, id) && data.edits.setAttribute(id, attribute, value)) n++;
    return n;
  });
  return { changed };
}

export async function retypeTool(
  data: PageData,
  args: ToolArgs,
  match: Matcher,
): Promise<ToolResult> {
  const newType = text(args.newType);
  if (!newType) return { error: 'newType is required.' };
  const predefined = text(args.predefinedType) || null;
  const targets = await editTargets(args, match);
  if (targets.length === 0) return { error: NO_TARGETS };
  const changed = await written(data, () => {
    let n = 0;
    for (const id of targets)
      if (resolve(data, id) && data.edits.setEntityType(id, newType, predefined)) n++;
    return n;
  });
  return { changed, newType };
}

export async function deleteTool(data: PageData, args: ToolArgs): Promise<ToolResult> {
  const ids = explicitIds(args);
  if (ids.length === 0) return { error: 'Give id or ids (numeric, from find_elements).' };
  const deleted = await written(data, () => {
    const live = ids.filter((id) => resolve(data, id) !== null);
    if (live.length === 0) return 0;
    data.edits.deleteEntity(live);
    return live.filter((id) => data.edits.isDeleted(id)).length;
  });
  return { deleted, of: ids.length };
}

/** The page's undo history as undo_edit steps through it, one settled step at a time. */
export function editHistory(data: PageData): EditHistory {
  const step = async (redo: boolean) => {
    await data.settleEdits?.();
    const depth = redo ? data.edits.redoDepth.peek() : data.edits.undoDepth.peek();
    if (depth <= 0) return false;
    const done = redo ? data.edits.redo() : data.edits.undo();
    await data.settleEdits?.();
    return done;
  };
  return { undo: () => step(false), redo: () => step(true) };
}
