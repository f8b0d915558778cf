// The tools' own logic over plain data: walking the spatial tree within one node budget, and an
// IDS document authored from a flat argument object.

import type { Json } from './schema';
import { confidentName, nameSimilarity } from './similarity';

export const TREE_NODE_BUDGET = 300;
export const TREE_ELEMENT_IDS = 200;

export interface SpatialNode {
  id: number;
  type?: string;
  kind: string;
  name: string;
  longName?: string;
  elevation?: number;
  elements: readonly number[];
  children: readonly SpatialNode[];
}

export interface TreeOptions {
  /** Levels below the project; absent, zero or negative: unlimited. */
  maxDepth?: number | undefined;
  includeElements?: boolean | undefined;
}

type Out = { [key: string]: Json };

/** The trees of every model, 300 nodes in all; what the budget or the depth leaves out is counted. */
export function walkSpatialTrees(
  models: readonly { name: string; root: SpatialNode | null }[],
  options: TreeOptions = {},
): Out {
  const depthLimit =
    options.maxDepth !== undefined && options.maxDepth > 0
      ? Math.floor(options.maxDepth)
      : Infinity;
  let budget = TREE_NODE_BUDGET;
  let leftOut = 0;
  const visit = (node: SpatialNode, depth: number): Out => {
    budget--;
    const out: Out = { id: node.id, type: node.type ?? node.kind, name: node.name };
    if (node.longName) out.longName = node.longName;
    if (typeof node.elevation === 'number') out.elevation = node.elevation;
    if (node.elements.length > 0) {
      out.elementCount = node.elements.length;
      if (options.includeElements)
        out.elements = node.elements.slice(0, TREE_ELEMENT_IDS) as Json[];
    }
    if (node.children.length === 0) return out;
    if (depth >= depthLimit) {
      out.childrenNotListed = node.children.length;
      leftOut += node.children.length;
      return out;
    }
    const children: Json[] = [];
    for (const child of node.children) {
      if (budget <= 0) break;
      children.push(visit(child, depth + 1));
    }
    out.children = children;
    const skipped = node.children.length - children.length;
    if (skipped > 0) {
      out.childrenNotListed = skipped;
      leftOut += skipped;
    }
    return out;
  };
  const trees: Json[] = [];
  const without: Json[] = [];
  for (const model of models) {
    if (!model.root) without.push(model.name);
    else if (budget > 0) trees.push({ model: model.name, tree: visit(model.root, 0) });
    else leftOut++;
  }
  const reply: Out = { models: trees };
  if (without.length > 0) reply.withoutHierarchy = without;
  if (leftOut > 0) reply.note = `${leftOut} node(s) left out by the depth/size cap.`;
  return reply;
}

const IDS_VERSIONS = ['IFC2X3', 'IFC4', 'IFC4X3_ADD2'];

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

function record(value: Json | undefined): { [key: string]: Json } {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function requiredValue(r: { [key: string]: Json }): Json | undefined {
  const pattern = text(r.valuePattern);
  if (pattern) return { pattern };
  const values = Array.isArray(r.valueEnum)
    ? r.valueEnum.filter((v) => typeof v === 'string' && v.trim() !== '')
    : [];
  if (values.length > 0) return { enumeration: values };
  const exact = text(r.value);
  return exact ? { simpleValue: exact } : undefined;
}

function requirement(r: { [key: string]: Json }, id: string): Out | null {
  const facet = text(r.facet) || 'property';
  const optionality =
    r.optionality === 'optional' || r.optionality === 'prohibited' ? r.optionality : 'required';
  const out: Out = { id, facet, optionality };
  const value = requiredValue(r);
  switch (facet) {
    case 'property': {
      const propertySet = text(r.propertySet);
      const baseName = text(r.baseName);
      if (!propertySet || !baseName) return null;
      Object.assign(out, { propertySet, baseName });
      if (text(r.dataType)) out.dataType = text(r.dataType).toUpperCase();
      break;
    }
    case 'attribute':
      out.attributeName = text(r.attributeName) || 'Name';
      break;
    case 'classification':
      if (text(r.system)) out.system = text(r.system);
      break;
    case 'material':
      break;
    case 'entity': {
      const entity = text(r.entityClass) || text(r.value);
      if (!entity) return null;
      out.entityClass = entity.toUpperCase();
      return out;
    }
    case 'partOf':
      out.relation = text(r.relation) || 'IfcRelContainedInSpatialStructure';
      if (text(r.parentEntity)) out.parentEntity = text(r.parentEntity).toUpperCase();
      return out;
    default:
      return null;
  }
  if (value !== undefined) out.value = value;
  return out;
}

/** The IDS document of create_ids, or its refusal. `today` is YYYY-MM-DD. */
export function authorIds(args: { [key: string]: Json }, today: string): Out {
  const specs = Array.isArray(args.specifications) ? args.specifications : [];
  if (specs.length === 0) return { error: 'No specifications provided.' };
  const specifications = specs.map((raw, i) => {
    const s = record(raw);
    const versions = Array.isArray(s.ifcVersions)
      ? s.ifcVersions
          .filter((v): v is string => typeof v === 'string')
          .map((v) => v.trim().toUpperCase())
          .filter((v) => IDS_VERSIONS.includes(v))
      : [];
    const entity = text(s.entity);
    const applicability: Json[] = [];
    if (entity) {
      const facet: Out = { facet: 'entity', name: entity.toUpperCase() };
      if (text(s.predefinedType)) facet.predefinedType = text(s.predefinedType).toUpperCase();
      applicability.push(facet);
    }
    const requirements = (Array.isArray(s.requirements) ? s.requirements : [])
      .map((r, j) => requirement(record(r), `req-${i}-${j}`))
      .filter((r): r is Out => r !== null);
    return {
      id: `spec-${i}`,
      name: text(s.name) || `Specification ${i + 1}`,
      description: text(s.description),
      ifcVersions: versions.length > 0 ? versions : ['IFC4'],
      applicability,
      requirements,
      minOccurs: 1,
      maxOccurs: 'unbounded',
    };
  });
  return {
    info: {
      title: text(args.title) || 'New IDS',
      author: text(args.author),
      description: text(args.description),
      date: today,
      version: '1.0',
    },
    specifications,
  };
}

// ---- Aggregation ----

/** One element as the aggregation reads it: values already in SI for quantities. */
export interface AggregateTarget {
  type: string;
  quantities: readonly { set: string; name: string; value: number }[];
  properties: readonly { set: string; name: string; value: Json }[];
  /** The storey found up the element's aggregation, when the caller looked it up. */
  storey?: string | null;
  /** Its material names, first the one it groups by. */
  materials?: readonly string[];
}

/** What a grouping needs of the elements beyond their values. */
export function groupingNeeds(args: { [key: string]: Json }): {
  storey: boolean;
  material: boolean;
} {
  const groupBy = text(args.groupBy);
  return { storey: groupBy === 'storey', material: groupBy === 'material' };
}

export const AGGREGATE_ROWS = 50;
export const KEY_SAMPLE = 4000;
const UNITS_NOTE =
  "quantities are in SI base (m, m², m³, kg, s); numeric PROPERTIES are raw, in the file's own units";

function same(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

function numeric(value: Json): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function valueOf(t: AggregateTarget, name: string, set: string): number | null {
  const inSet = (s: string) => !set || same(s, set);
  for (const q of t.quantities)
    if (same(q.name, name) && inSet(q.set) && Number.isFinite(q.value)) return q.value;
  for (const p of t.properties)
    if (same(p.name, name) && inSet(p.set)) {
      const n = numeric(p.value);
      if (n !== null) return n;
    }
  return null;
}

const round3 = (n: number) => Math.round(n * 1000) / 1000;

function shown(value: Json): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

/** The text a "property" grouping files an element under. */
function propertyGroup(t: AggregateTarget, name: string, set: string): string {
  const inSet = (s: string) => !set || same(s, set);
  for (const p of t.properties)
    if (same(p.name, name) && inSet(p.set) && shown(p.value) !== '') return shown(p.value);
  for (const q of t.quantities) if (same(q.name, name) && inSet(q.set)) return String(q.value);
  return '(not set)';
}

interface Grouping {
  by: string;
  property: string;
  pset: string;
}

function groupKey(t: AggregateTarget, g: Grouping): string {
  switch (g.by) {
    case 'ifcType':
      return t.type || '(unknown)';
    case 'storey':
      return t.storey || '(no storey)';
    case 'material':
      return t.materials?.[0] || '(no material)';
    case 'property':
      return propertyGroup(t, g.property, g.pset);
    default:
      return 'all';
  }
}

function summarise(
  targets: readonly AggregateTarget[],
  grouping: Grouping,
  name: string,
  set: string,
): Out {
  const groupBy = grouping.by;
  const groups = new Map<
    string,
    { count: number; withValue: number; sum: number; min: number; max: number }
  >();
  let total = 0;
  for (const t of targets) {
    const key = groupKey(t, grouping);
    const g = groups.get(key) ?? { count: 0, withValue: 0, sum: 0, min: Infinity, max: -Infinity };
    g.count++;
    const v = name ? valueOf(t, name, set) : null;
    if (v !== null) {
      g.withValue++;
      g.sum += v;
      g.min = Math.min(g.min, v);
      g.max = Math.max(g.max, v);
      total += v;
    }
    groups.set(key, g);
  }
  const rows = [...groups]
    .sort((a, b) => (name ? b[1].sum - a[1].sum : b[1].count - a[1].count))
    .map(([group, g]) => {
      const row: Out = { group, count: g.count };
      if (name) {
        Object.assign(row, {
          withValue: g.withValue,
          sum: round3(g.sum),
          avg: g.withValue ? round3(g.sum / g.withValue) : null,
          min: g.withValue ? round3(g.min) : null,
          max: g.withValue ? round3(g.max) : null,
        });
      }
      return row;
    });
  const reply: Out = { groupBy };
  if (name) Object.assign(reply, { value: set ? `${set}.${name}` : name, units: UNITS_NOTE });
  reply.total = name ? round3(total) : targets.length;
  reply.groupCount = rows.length;
  reply.rows = rows.slice(0, AGGREGATE_ROWS);
  if (rows.length > AGGREGATE_ROWS) reply.note = 'Rows truncated to the top 50 groups.';
  return reply;
}

interface KeyCandidate {
  set: string;
  name: string;
  elements: number;
  score: number;
}

/** The numeric keys the targets carry, scored against the asked name (set bonus included). */
export function keyCandidates(
  targets: readonly AggregateTarget[],
  asked: string,
  set: string,
): KeyCandidate[] {
  const found = new Map<string, KeyCandidate>();
  const norm = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, '');
  // Counted on a sample of at most about 4000 elements, evenly spaced.
  const step = Math.max(1, Math.ceil(targets.length / KEY_SAMPLE));
  for (let i = 0; i < targets.length; i += step) {
    const t = targets[i]!;
    const seen = new Set<string>();
    const keys = [
      ...t.quantities.filter((q) => Number.isFinite(q.value)),
      ...t.properties.filter((p) => numeric(p.value) !== null),
    ];
    for (const k of keys) {
      const id = `${k.set}.${k.name}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const c = found.get(id);
      if (c) c.elements++;
      else {
        const bonus = !set ? 0 : norm(set) === norm(k.set) ? 10 : -5;
        const score = nameSimilarity(asked, k.name) + bonus;
        if (score > 0) found.set(id, { set: k.set, name: k.name, elements: 1, score });
      }
    }
  }
  return [...found.values()]
    .sort((a, b) => b.score - a.score || b.elements - a.elements)
    .slice(0, 8);
}

/** aggregate_elements over its targets. */
export function aggregate(targets: readonly AggregateTarget[], args: { [key: string]: Json }): Out {
  const known = ['none', 'ifcType', 'storey', 'material', 'property'];
  const groupBy = known.includes(text(args.groupBy)) ? text(args.groupBy) : 'none';
  if (groupBy === 'property' && !text(args.groupProperty))
    return { error: 'groupProperty is required when groupBy is "property".' };
  if (targets.length === 0) return { totalCount: 0, note: 'Nothing matched.' };
  const grouping: Grouping = {
    by: groupBy,
    property: text(args.groupProperty),
    pset: text(args.groupPset),
  };
  const name = text(args.value);
  const set = text(args.valueSet);
  const reply = summarise(targets, grouping, name, set);
  if (!name || targets.some((t) => valueOf(t, name, set) !== null)) return reply;
  const inSet = set ? ` in set "${set}"` : '';
  const candidates = keyCandidates(targets, name, set);
  const best = confidentName(candidates.map((c) => ({ name: c.name, score: c.score })));
  const chosen = best === null ? undefined : candidates.find((c) => c.name === best);
  if (chosen) {
    const resolved = summarise(targets, grouping, chosen.name, chosen.set);
    const resolvedKey = `${chosen.set}.${chosen.name}`;
    const carried = targets.filter((t) => valueOf(t, chosen.name, chosen.set) !== null).length;
    return {
      ...resolved,
      askedValue: name,
      resolvedValue: resolvedKey,
      note: `No element carries "${name}"${inSet}; matched it to "${resolvedKey}", which ${carried} of ${targets.length} elements carry. Say which value was summed when reporting this.`,
    };
  }
  if (candidates.length > 0)
    return {
      totalCount: targets.length,
      note: `No element carries a numeric "${name}"${inSet}. These similar keys exist — pick one and retry with the part after the dot as "value", the part before as "valueSet". "elements" is how many carry it.`,
      candidates: candidates
        .slice(0, 5)
        .map((c) => ({ key: `${c.set}.${c.name}`, elements: c.elements })),
    };
  return {
    totalCount: targets.length,
    note: `No element carries a numeric "${name}"${inSet}, and nothing similar exists either. Retry with one of availableNumericKeys (use the part after the dot as "value", the part before as "valueSet").`,
    availableNumericKeys: [],
  };
}
