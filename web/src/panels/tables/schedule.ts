// The schedule the automation tools ask for: a table configuration built from a tool's columns,
// scope and grouping, shown in the tables panel and answered as the matrix an export writes. The
// page's models, filter result and property names come through a host, so the rules here run
// the same over a test's stores and over the page.

import { nameSimilarity } from '../assistant/similarity';
import type { Json } from '../assistant/schema';
import {
  AGGREGATES,
  ATTRIBUTES,
  attrColumn,
  defaultConfig,
  valueColumn,
  type Aggregate,
  type TableColumn,
  type TableConfig,
} from './config';
import { exportMatrix, type TableData } from './engine';

type Out = { [key: string]: Json };

export const SCHEDULE_ROWS = 60;
// Targets sampled when resolving a key, and candidates kept.
const RESOLVE_SAMPLE = 4000;
const RESOLVE_CANDIDATES = 8;

/** One value an element carries, as key resolution samples it. */
export interface CarriedValue {
  set: string;
  name: string;
  value: Json;
}

export interface CarriedValues {
  properties: readonly CarriedValue[];
  quantities: readonly CarriedValue[];
}

/** Set name → value names, for properties and for quantities. */
export interface PropertySchema {
  props: ReadonlyMap<string, ReadonlySet<string>>;
  quants: ReadonlyMap<string, ReadonlySet<string>>;
}

export interface ScheduleHost {
  /** The live filter result, or null when there is none. */
  filterIds(): readonly number[] | null;
  /** The classes the filter panel offers. */
  availableTypes(): readonly string[];
  schema(): PropertySchema;
  /** The elements a configuration names. */
  targets(config: TableConfig): Promise<readonly number[]>;
  values(id: number): CarriedValues;
  build(config: TableConfig): Promise<TableData | null>;
  /** Puts the configuration into the tables panel (draft and applied) and opens it. */
  show(config: TableConfig): void;
}

const norm = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, '');
const text = (v: Json | undefined) => (typeof v === 'string' ? v.trim() : '');

function finiteNumber(v: Json): boolean {
  if (typeof v === 'number') return Number.isFinite(v);
  if (typeof v === 'string' && v.trim() !== '') return Number.isFinite(Number(v));
  return false;
}

export interface KeyCandidate {
  set: string;
  name: string;
  score: number;
  elements: number;
  numericValues: number;
  /** Where it was met on the sampled targets. */
  source: 'property' | 'quantity' | 'both' | null;
}

export interface KeyResolution {
  confident: boolean;
  /** The best candidate; its set is '' when another carried one shares its name. */
  best: KeyCandidate | null;
  candidates: KeyCandidate[];
}

/** Which (set, name) of the schema an asked property or quantity most likely means. */
export function resolveKey(
  asked: string,
  askedSet: string,
  targets: readonly number[],
  schema: PropertySchema,
  values: (id: number) => CarriedValues,
  numericOnly = false,
): KeyResolution {
  if (!asked.trim()) return { confident: false, best: null, candidates: [] };
  const scored = new Map<string, KeyCandidate>();
  for (const map of [schema.props, schema.quants])
    for (const [set, names] of map)
      for (const name of names) {
        const id = `${norm(set)}\0${norm(name)}`;
        if (scored.has(id)) continue;
        const bonus = !askedSet ? 0 : norm(askedSet) === norm(set) ? 10 : -5;
        const score = nameSimilarity(asked, name) + bonus;
        if (score > 0)
          scored.set(id, { set, name, score, elements: 0, numericValues: 0, source: null });
      }
  const candidates = [...scored.values()]
    .sort((a, b) => b.score - a.score)
    .slice(0, RESOLVE_CANDIDATES);
  const step = Math.max(1, Math.ceil(targets.length / RESOLVE_SAMPLE));
  for (let i = 0; i < targets.length; i += step) {
    const carried = values(targets[i]!);
    for (const c of candidates) {
      const matches = (v: CarriedValue) =>
        norm(v.set) === norm(c.set) && norm(v.name) === norm(c.name);
      const q = carried.quantities.find(matches);
      const p = carried.properties.find(matches);
      if (!q && !p) continue;
      c.elements++;
      if ((q && finiteNumber(q.value)) || (p && finiteNumber(p.value))) c.numericValues++;
      const met = q && p ? 'both' : q ? 'quantity' : 'property';
      c.source = c.source === null || c.source === met ? met : 'both';
    }
  }
  const carried = (c: KeyCandidate) => (numericOnly ? c.numericValues : c.elements) > 0;
  candidates.sort(
    (a, b) =>
      Number(carried(b)) - Number(carried(a)) ||
      b.score - a.score ||
      (numericOnly ? b.numericValues - a.numericValues : b.elements - a.elements),
  );
  const first = candidates[0];
  if (!first || !carried(first)) return { confident: false, best: first ?? null, candidates };
  const others = candidates.slice(1).filter(carried);
  const setShared = others.some((c) => norm(c.name) === norm(first.name));
  const best = setShared ? { ...first, set: '' } : first;
  const rival = others.some(
    (c) => norm(c.name) !== norm(first.name) && first.score - c.score <= 15,
  );
  return { confident: first.score >= 60 && !rival, best, candidates };
}

/** The first carried candidates as a reply lists them. */
export function similarKeys(resolution: KeyResolution, numericOnly = false): Json[] {
  return resolution.candidates
    .filter((c) => (numericOnly ? c.numericValues : c.elements) > 0)
    .slice(0, 5)
    .map((c) => {
      const out: Out = { key: c.set ? `${c.set}.${c.name}` : c.name, elements: c.elements };
      if (c.numericValues !== c.elements) out.numericValues = c.numericValues;
      if (c.source) out.kind = c.source;
      return out;
    });
}

function namesOf(map: ReadonlyMap<string, ReadonlySet<string>>, set: string): string[] {
  const out: string[] = [];
  for (const [s, names] of map) if (norm(s) === norm(set)) out.push(...names);
  return out;
}

const ATTRIBUTE_HINT =
  'Attributes: Name, Type, GlobalId, Tag, Description, Storey, Model, ModelTag. For a property or quantity pass {set, name}.';

/** build_schedule over the host's page. */
export async function buildSchedule(
  args: { [key: string]: Json },
  host: ScheduleHost,
): Promise<Out> {
  const asked = Array.isArray(args.columns) ? args.columns : [];
  if (asked.length === 0) return { error: 'columns is required (at least one).' };

  const config = defaultConfig();
  let scopeText: string;
  if (args.scope === 'filter') {
    const ids = host.filterIds();
    if (!ids || ids.length === 0)
      return { error: 'scope "filter" was asked for, but no filter result is active.' };
    scopeText = 'current filter result';
  } else {
    const given = (Array.isArray(args.types) ? args.types : [])
      .filter((t): t is string => typeof t === 'string' && t.trim() !== '')
      .map((t) => t.trim().toUpperCase());
    const types = given.length > 0 ? given : [...host.availableTypes()];
    if (types.length === 0) return { error: 'No IFC types to build a schedule over.' };
    config.scope = 'type';
    config.scopeTypes = types;
    scopeText = `${types.length} IFC type(s)`;
  }
  const targets = await host.targets(config);

  const schema = host.schema();
  const unknown: Json[] = [];
  const similar: Json[] = [];
  const resolved: Json[] = [];
  const columns: TableColumn[] = [];
  for (const raw of asked) {
    let column: TableColumn | null = null;
    const obj = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : null;
    if (obj && typeof obj.attr === 'string') {
      const known = ATTRIBUTES.find((a) => a.attr === obj.attr);
      if (known) column = attrColumn(known.attr);
      else unknown.push(obj.attr);
    } else if (obj && typeof obj.name === 'string' && obj.name.trim() !== '') {
      const name = obj.name.trim();
      const set = text(obj.set);
      const has = (names: string[]) => names.some((n) => norm(n) === norm(name));
      if (set && has(namesOf(schema.quants, set))) column = valueColumn('quantity', set, name);
      else if (set && has(namesOf(schema.props, set))) column = valueColumn('prop', set, name);
      else {
        const r = resolveKey(name, set, targets, schema, host.values);
        const label = set ? `${set}.${name}` : name;
        if (r.confident && r.best) {
          const kind = r.best.source === 'quantity' ? 'quantity' : 'prop';
          column = valueColumn(kind, r.best.set, r.best.name);
          resolved.push({
            asked: label,
            used: r.best.set ? `${r.best.set}.${r.best.name}` : r.best.name,
          });
        } else {
          unknown.push(label);
          const keys = similarKeys(r);
          if (keys.length > 0) similar.push({ asked: label, similar: keys });
        }
      }
    } else {
      unknown.push(JSON.stringify(raw));
    }
    if (!column) continue;
    if (obj && AGGREGATES.includes(obj.agg as Aggregate)) column.agg = obj.agg as Aggregate;
    columns.push(column);
  }
  if (columns.length === 0) {
    const out: Out = {
      error: 'None of the requested columns exist in this model.',
      unknownColumns: unknown,
    };
    if (similar.length > 0) out.similarKeys = similar;
    out.hint = ATTRIBUTE_HINT;
    return out;
  }
  config.columns = columns;

  const groupBy = text(args.groupBy);
  if (groupBy) {
    const column = columns.find((c) => c.label.toLowerCase() === groupBy.toLowerCase());
    if (!column)
      return {
        error: `groupBy "${groupBy}" is not one of the columns.`,
        columns: columns.map((c) => c.label),
      };
    config.groupByColumns = [column.id];
    config.layout = 'grouped';
  }

  host.show(config);
  const data = (await host.build(config)) ?? { columns, rows: [] };
  const matrix = exportMatrix(data, config);
  const body = matrix.slice(1);
  const out: Out = {
    ok: true,
    columns: matrix[0] ?? [],
    rows: body.slice(0, SCHEDULE_ROWS),
    rowCount: body.length,
  };
  if (body.length > SCHEDULE_ROWS) out.truncated = { shown: SCHEDULE_ROWS, of: body.length };
  if (unknown.length > 0) out.unknownColumns = unknown;
  if (similar.length > 0) out.similarKeys = similar;
  if (resolved.length > 0) out.resolvedColumns = resolved;
  out.scope = scopeText;
  out.units = 'quantity columns are in SI base (m, m2, m3, kg); properties are raw';
  out.note = 'The Tables panel now shows this schedule; it can be exported to CSV/Excel there.';
  return out;
}
