// The filter engine: runs a list of rules over the page's models and lists the matching
// elements. The work is split into chunks so a long run can report progress and be cancelled;
// over native models it fetches what the rules need first and repeats until no pass asks for a
// record the page does not hold yet.

import { editStore } from '../edit_store';
import type { ModelStore } from '../model_store';
import { fetchNativeClosures, nativeCacheOf, readUntilStable } from '../native_reader/cache';
import { fetchPropertyRows, getAttributeStrings } from '../native_reader/properties';
import { modelStoreOf } from '../sync/store';
import { classificationRelatingOf, materialDefinitionsOf } from './associations';
import { ModelContext, nativeCarrierOf, type FilterModel, type ValueRow } from './context';
import {
  inSet,
  isNegativeOp,
  matchAnyText,
  matchNumber,
  matchText,
  parseNumber,
  positiveTextTest,
  NUMERIC_TOLERANCE,
} from './match';
import {
  assertValidRules,
  flattenRules,
  type Combinator,
  type DimensionMeasure,
  type FilterRule,
  type IdsStatus,
  type PropertyRule,
  type QuantityRule,
  type SetRule,
  type WorldAxis,
} from './rules';
import { attributeIndex, expandClasses } from './types';

export type { FilterModel } from './context';

export const DEFAULT_LIMIT = 200_000;
export const DEFAULT_CHUNK_SIZE = 20_000;

export interface Bounds {
  min: readonly [number, number, number];
  max: readonly [number, number, number];
}

/** What the viewer hosting the filter knows of an element's geometry and checks, by global id. */
export interface FilterHost {
  predefinedTypeOf?: (globalId: number) => string | null | undefined;
  boundsOf?: (globalId: number) => Bounds | null | undefined;
  dimsOf?: (globalId: number) => Partial<Record<DimensionMeasure, number>> | null | undefined;
  worldCoordOf?: (globalId: number) => Partial<Record<WorldAxis, number>> | null | undefined;
  triangleCountOf?: (globalId: number) => number | null | undefined;
  idsVerdictOf?: (globalId: number, specId: string) => IdsStatus | null | undefined;
}

/** One rule evaluation, recorded for the explanation of a filter. */
export interface TraceEntry {
  /** Global id of the element (or parent) evaluated. */
  id: number;
  rule: FilterRule;
  passed: boolean;
  actual: string;
}

export interface EvaluateOptions extends FilterHost {
  limit?: number;
  chunkSize?: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
  /** Evaluates only this global id. */
  inspectId?: number;
  trace?: TraceEntry[];
  respectHierarchy?: boolean;
}

export interface FilterMatch {
  modelId: string;
  expressId: number;
  ifcType: string;
  name: string;
  globalId: number;
}

const HIERARCHY_STOPS: ReadonlySet<string> = new Set([
  'IFCPROJECT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
]);

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

function checkAbort(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortError(signal);
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// ---- Rules over one element ----

class Judge {
  /** The value the last rule looked at, kept only while tracing. */
  actual = '';

  constructor(
    private readonly host: FilterHost,
    /** Where every evaluation is recorded, when explaining. */
    private readonly trace: TraceEntry[] | null,
  ) {}

  private note(actual: () => string): void {
    if (this.trace) this.actual = actual();
  }

  rule(ctx: ModelContext, rule: FilterRule, id: number): boolean {
    const gid = ctx.gid(id);
    switch (rule.kind) {
      case 'group':
        const passed = this.list(ctx, rule.rules, rule.combinator, id);
        this.actual = '';
        return passed;
      case 'ifcType': {
        const type = ctx.typeName(id);
        this.note(() => type);
        const hit = ctx.typeSets.get(rule)?.has(type.toUpperCase()) ?? false;
        return rule.op === 'in' ? hit : !hit;
      }
      case 'storey': {
        const name = ctx.storeyName(id);
        this.note(() => name);
        const hit = inSet(name, rule.values);
        return rule.op === 'in' ? hit : !hit;
      }
      case 'predefinedType': {
        const value = this.host.predefinedTypeOf?.(gid);
        this.note(() => value ?? '');
        if (value === null || value === undefined) return false;
        const hit = inSet(value, rule.values);
        return rule.op === 'in' ? hit : !hit;
      }
      case 'name':
      case 'description':
      case 'tag': {
        const text =
          rule.kind === 'name'
            ? ctx.name(id)
            : rule.kind === 'description'
              ? ctx.description(id)
              : ctx.tag(id);
        this.note(() => text);
        return matchText(text, rule.op, rule.value, rule.regex === true);
      }
      case 'material': {
        const names = ctx.materials(id);
        this.note(() => names.join(', '));
        return matchAnyText(names, rule.op, rule.value, rule.regex === true);
      }
      case 'property':
        return this.property(ctx, rule, id);
      case 'quantity':
        return this.quantity(ctx, rule, id);
      case 'classification': {
        const system = rule.system?.trim().toLowerCase() ?? '';
        const refs = ctx
          .classifications(id)
          .filter((r) => system === '' || r.system.toLowerCase() === system);
        const texts = refs.flatMap((r) => [r.identification, r.name]).filter((t) => t !== '');
        this.note(() => texts.join(', '));
        if (rule.op === 'isSet') return refs.length > 0;
        if (rule.op === 'isNotSet') return refs.length === 0;
        return matchAnyText(texts, rule.op, rule.value, rule.regex === true);
      }
      case 'elevation': {
        const value = ctx.elevation(id);
        this.note(() => (value === null ? '' : String(value)));
        return value !== null && matchNumber(value, rule.op, rule.value);
      }
      case 'dimension': {
        const value = this.dimension(gid, rule.measure);
        this.note(() => (value === null ? '' : String(value)));
        return value !== null && matchNumber(value, rule.op, rule.value);
      }
      case 'worldCoord': {
        const value = this.host.worldCoordOf?.(gid)?.[rule.axis];
        this.note(() => (value === undefined ? '' : String(value)));
        return typeof value === 'number' && matchNumber(value, rule.op, rule.value);
      }
      case 'triangles': {
        const value = this.host.triangleCountOf?.(gid);
        this.note(() => (typeof value === 'number' ? String(value) : ''));
        return typeof value === 'number' && matchNumber(value, rule.op, rule.value);
      }
      case 'ids': {
        const verdictOf = this.host.idsVerdictOf;
        const verdict = verdictOf ? (verdictOf(gid, rule.specId) ?? 'notChecked') : null;
        this.note(() => verdict ?? '');
        return verdict !== null && verdict === rule.status;
      }
    }
  }

  private dimension(gid: number, measure: DimensionMeasure): number | null {
    const dims = this.host.dimsOf?.(gid);
    if (dims) {
      if (measure === 'largest') {
        const all = [dims.length, dims.width, dims.height].filter(
          (v): v is number => typeof v === 'number',
        );
        return all.length > 0 ? Math.max(...all) : null;
      }
      return dims[measure] ?? null;
    }
    const box = this.host.boundsOf?.(gid);
    if (!box) return null;
    // The page is Y-up: the footprint is x and z, the height y.
    const dx = box.max[0] - box.min[0];
    const dy = box.max[1] - box.min[1];
    const dz = box.max[2] - box.min[2];
    if (measure === 'length') return Math.max(dx, dz);
    if (measure === 'width') return Math.min(dx, dz);
    if (measure === 'height') return dy;
    return Math.max(dx, dy, dz);
  }

  private matchingRows(
    ctx: ModelContext,
    rule: PropertyRule | QuantityRule,
    id: number,
    name: string,
  ): ValueRow[] {
    const wanted = name.toLowerCase();
    const set = rule.setName?.trim().toLowerCase() ?? '';
    return ctx
      .valueRows(id, rule)
      .filter(
        (r) => r.name.toLowerCase() === wanted && (set === '' || r.setName.toLowerCase() === set),
      );
  }

  private property(ctx: ModelContext, rule: PropertyRule, id: number): boolean {
    const rows = this.matchingRows(ctx, rule, id, rule.propertyName);
    this.note(() => rows.map((r) => r.value).join(', '));
    const op = rule.op;
    if (op === 'isSet') return rows.length > 0;
    if (op === 'isNotSet') return rows.length === 0;
    const value = typeof rule.value === 'number' ? String(rule.value) : rule.value;
    if (op === 'gt' || op === 'gte' || op === 'lt' || op === 'lte') {
      const wanted = parseNumber(value);
      return rows.some((r) => matchNumber(parseNumber(r.value), op, wanted));
    }
    const regex = rule.regex === true;
    const text = positiveTextTest(op, value, regex);
    const wanted = parseNumber(value);
    // Numbers written differently ("2.50" and "2.5") are still equal.
    const test =
      (op === 'eq' || op === 'ne') && !regex
        ? (r: ValueRow) => {
            if (text(r.value)) return true;
            const actual = parseNumber(r.value);
            return (
              Number.isFinite(actual) &&
              Number.isFinite(wanted) &&
              Math.abs(actual - wanted) < NUMERIC_TOLERANCE
            );
          }
        : (r: ValueRow) => text(r.value);
    const hit = rows.some(test);
    return isNegativeOp(op) ? !hit : hit;
  }

  private quantity(ctx: ModelContext, rule: QuantityRule, id: number): boolean {
    const values = this.matchingRows(ctx, rule, id, rule.quantityName)
      .map((r) => r.number)
      .filter((n): n is number => typeof n === 'number');
    this.note(() => values.join(', '));
    if (rule.op === 'ne') return !values.some((v) => matchNumber(v, 'eq', rule.value));
    return values.some((v) => matchNumber(v, rule.op, rule.value));
  }

  /** The rules in order, cut short once the answer is known: a false under AND, a true under OR. */
  list(
    ctx: ModelContext,
    rules: readonly FilterRule[],
    combinator: Combinator,
    id: number,
  ): boolean {
    if (rules.length === 0) return false;
    const trace = this.trace;
    for (const rule of rules) {
      const passed = this.rule(ctx, rule, id);
      if (trace) trace.push({ id: ctx.gid(id), rule, passed, actual: this.actual });
      if (combinator === 'AND' && !passed) return false;
      if (combinator === 'OR' && passed) return true;
    }
    return combinator === 'AND';
  }
}

// ---- Preparation of one model ----

function isPositive(rule: FilterRule): boolean {
  if (rule.kind === 'property') return !isNegativeOp(rule.op);
  return rule.kind === 'quantity' && rule.op !== 'ne';
}

// The attribute-string query names the types whose records hold the attribute.
function withTypeKeywords(native: unknown, store: ModelStore): unknown {
  if (typeof (native as { typeKeywords?: unknown }).typeKeywords === 'function') return native;
  return {
    __nativeEntityCache: nativeCacheOf(native),
    typeKeywords: () => [...store.entityIndex.byType.keys()],
  };
}

interface Prepared {
  ctx: ModelContext;
  candidates: number[];
}

async function prepareModel(
  model: FilterModel,
  store: ModelStore,
  rules: readonly FilterRule[],
  combinator: Combinator,
  options: EvaluateOptions,
): Promise<Prepared | null> {
  const ctx = new ModelContext(model, store, nativeCarrierOf(model, store));
  const all = flattenRules(rules);
  for (const rule of all)
    if (rule.kind === 'ifcType')
      ctx.typeSets.set(rule, await expandClasses(rule.values, ctx.schema));
  const has = (kind: FilterRule['kind']) => all.some((r) => r.kind === kind);
  const native = ctx.native;

  if (native !== null) {
    const strings = withTypeKeywords(native, store);
    if (has('tag')) ctx.tags = await getAttributeStrings(strings, 'Tag');
    if (has('description')) ctx.descriptions = await getAttributeStrings(strings, 'Description');
    for (const rule of all) {
      if (rule.kind !== 'property' && rule.kind !== 'quantity') continue;
      const name = rule.kind === 'property' ? rule.propertyName : rule.quantityName;
      const set = rule.setName?.trim() ? rule.setName : undefined;
      ctx.nativeRows.set(rule, await fetchPropertyRows(native, name, set));
    }
    for (const gid of editStore.modifiedGlobalIds()) {
      const id = gid - model.offset;
      if (id > 0 && store.entities.getTypeName(id) !== '') ctx.modified.add(id);
    }
  } else if (has('tag')) {
    for (const keyword of store.entityIndex.byType.keys())
      ctx.tagIndex.set(keyword, await attributeIndex(ctx.schema, keyword, 'Tag'));
  }

  let candidates: ArrayLike<number>;
  if (options.inspectId !== undefined) {
    const id = options.inspectId - model.offset;
    if (id <= 0 || store.entities.getTypeName(id) === '') return null;
    candidates = [id];
  } else candidates = narrowed(ctx, rules, combinator) ?? store.entities.expressId;

  const kept: number[] = [];
  for (let i = 0; i < candidates.length; i++) {
    const id = candidates[i]!;
    if (id !== 0 && !editStore.isDeleted(ctx.gid(id))) kept.push(id);
  }
  if (native !== null && (has('material') || has('classification'))) {
    // The association records with everything they reference, in one closure request.
    const wanted: number[] = [];
    for (const id of kept) {
      if (has('material')) wanted.push(...materialDefinitionsOf(store, id));
      if (has('classification')) wanted.push(...classificationRelatingOf(store, id));
    }
    await fetchNativeClosures(native, wanted);
  }
  return { ctx, candidates: kept };
}

// The smallest list a top-level rule of an AND filter allows, or null when none narrows it.
function narrowed(
  ctx: ModelContext,
  rules: readonly FilterRule[],
  combinator: Combinator,
): number[] | null {
  if (combinator !== 'AND') return null;
  let best: number[] | null = null;
  const offer = (ids: Iterable<number>) => {
    const list = [...new Set(ids)].sort((a, b) => a - b);
    if (!best || list.length < best.length) best = list;
  };
  for (const rule of rules) {
    if (rule.kind === 'ifcType' && rule.op === 'in') offer(typeCandidates(ctx, rule));
    else if (rule.kind === 'storey' && rule.op === 'in') offer(storeyCandidates(ctx, rule));
    else if (ctx.native !== null && isPositive(rule)) {
      const rows = ctx.nativeRows.get(rule);
      if (rows) offer([...rows.keys(), ...ctx.modified]);
    }
  }
  return best;
}

// The type index lists every id of a class; a native store's `getEntitiesByType` only those
// whose records happen to be fetched already.
function idsOfClass(store: ModelStore, upper: string): readonly number[] {
  return store.entityIndex.byType.get(upper) ?? store.getEntitiesByType(upper);
}

function typeCandidates(ctx: ModelContext, rule: SetRule): number[] {
  const out: number[] = [];
  for (const type of ctx.typeSets.get(rule) ?? [])
    for (const id of idsOfClass(ctx.store, type)) out.push(id);
  return out;
}

// The storeys of the listed names and everything under them.
function storeyCandidates(ctx: ModelContext, rule: SetRule): number[] {
  const store = ctx.store;
  const storeys = idsOfClass(store, 'IFCBUILDINGSTOREY').filter((id) =>
    inSet(store.entities.getName(id), rule.values),
  );
  const out = new Set<number>(storeys);
  const wanted = new Set(storeys);
  const hierarchy = store.spatialHierarchy;
  if (hierarchy) {
    for (const [element, storey] of hierarchy.elementToStorey)
      if (wanted.has(storey)) out.add(element);
    for (const storey of storeys)
      for (const id of hierarchy.byStorey.get(storey) ?? []) out.add(id);
  }
  const forward = store.relationships.forward;
  const queue = [...out];
  while (queue.length > 0) {
    const next = queue.pop()!;
    for (const kind of [1, 2])
      for (const child of forward.getTargets(next, kind))
        if (!out.has(child)) {
          out.add(child);
          queue.push(child);
        }
  }
  return [...out];
}

// ---- The run ----

/**
 * The elements of `models` that pass `rules` joined by `combinator`. Rejects with "Invalid filter
 * rule" when a rule is invalid, with the abort error when `signal` aborts.
 */
export async function evaluateFilter(
  models: readonly FilterModel[],
  rules: readonly FilterRule[],
  combinator: Combinator = 'AND',
  options: EvaluateOptions = {},
): Promise<FilterMatch[]> {
  assertValidRules(rules);
  const { signal } = options;
  checkAbort(signal);
  const limit = options.limit ?? DEFAULT_LIMIT;
  const chunkSize = Math.max(1, options.chunkSize ?? DEFAULT_CHUNK_SIZE);
  const hierarchy = options.respectHierarchy ?? true;
  if (rules.length === 0) return [];

  const prepared: Prepared[] = [];
  for (const model of models) {
    const store = modelStoreOf(model.store);
    if (!store) continue;
    const p = await prepareModel(model, store, rules, combinator, options);
    checkAbort(signal);
    if (p) prepared.push(p);
  }
  const total = prepared.reduce((n, p) => n + p.candidates.length, 0);
  const carriers = prepared.map((p) => p.ctx.native).filter((c) => c !== null);

  const pass = async (): Promise<FilterMatch[]> => {
    const matches: FilterMatch[] = [];
    const trace = options.trace ?? null;
    if (trace) trace.length = 0;
    const judge = new Judge(options, trace);
    let done = 0;
    for (const { ctx, candidates } of prepared) {
      ctx.parentResults.clear();
      for (let start = 0; start < candidates.length; start += chunkSize) {
        checkAbort(signal);
        const end = Math.min(candidates.length, start + chunkSize);
        for (let i = start; i < end; i++) {
          const id = candidates[i]!;
          if (!judge.list(ctx, rules, combinator, id)) continue;
          if (hierarchy && !parentsPass(ctx, judge, rules, combinator, id)) continue;
          matches.push({
            modelId: ctx.model.id,
            expressId: id,
            ifcType: ctx.store.entities.getTypeName(id),
            name: ctx.name(id),
            globalId: ctx.gid(id),
          });
          if (matches.length >= limit) {
            options.onProgress?.(done + (i - start + 1), total);
            return matches;
          }
        }
        done += end - start;
        options.onProgress?.(done, total);
        if (end < candidates.length) await nextTurn();
      }
    }
    return matches;
  };
  const matches = await readUntilStable(carriers, pass);
  checkAbort(signal);
  return matches;
}

// Every aggregating parent up to the spatial structure must pass the rules too.
function parentsPass(
  ctx: ModelContext,
  judge: Judge,
  rules: readonly FilterRule[],
  combinator: Combinator,
  id: number,
): boolean {
  const seen = new Set<number>([id]);
  let parent = ctx.parent(id);
  while (parent !== null && parent > 0 && !seen.has(parent)) {
    seen.add(parent);
    const type = ctx.store.entities.getTypeName(parent).toUpperCase();
    if (type === '' || HIERARCHY_STOPS.has(type)) return true;
    let passed = ctx.parentResults.get(parent);
    if (passed === undefined) {
      passed = judge.list(ctx, rules, combinator, parent);
      ctx.parentResults.set(parent, passed);
    }
    if (!passed) return false;
    parent = ctx.parent(parent);
  }
  return true;
}
