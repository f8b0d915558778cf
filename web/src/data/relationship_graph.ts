// The relationship graph of a model: edges (relating → related, kind, relationship id) kept in two
// compressed tables, forward by source and inverse by target. A repeated edge (same source,
// target and kind) is stored once; the relationship ids that repeated it stay beside it.

import type { Edge, EdgeTable, RelationshipGraph } from './model_store';
import { RelationshipType } from './model_store';

const NAMES = new Map<number, string>();
for (const [name, code] of Object.entries(RelationshipType)) NAMES.set(code, name);
const FIRST_GROUP = new Map<number, string>([
  [RelationshipType.ContainsElements, 'IfcRelContainedInSpatialStructure'],
  [RelationshipType.Aggregates, 'IfcRelAggregates'],
  [RelationshipType.Nests, 'IfcRelNests'],
  [RelationshipType.ProjectsElement, 'IfcRelProjectsElement'],
  [RelationshipType.AdheresToElement, 'IfcRelAdheresToElement'],
]);

/** The IFC relationship entity a kind stands for; "Unknown" for a code that is not a kind. */
export function relationshipName(kind: number): string {
  const first = FIRST_GROUP.get(kind);
  if (first) return first;
  const name = NAMES.get(kind);
  return name ? `IfcRel${name}` : 'Unknown';
}

const KEY_SPAN = 65_536;

/** One direction of the graph: per id (ascending) an offset and a count into the edge arrays. */
export class CompressedEdgeTable implements EdgeTable {
  constructor(
    private readonly ids: Uint32Array,
    private readonly offsets: Uint32Array,
    private readonly counts: Uint32Array,
    private readonly targets: Uint32Array,
    private readonly kinds: Uint16Array,
    private readonly relIds: Uint32Array,
    private readonly shadowed: ReadonlyMap<number, readonly number[]>,
  ) {}

  private slot(id: number): number {
    let lo = 0;
    let hi = this.ids.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      const v = this.ids[mid] as number;
      if (v === id) return mid;
      if (v < id) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  }

  getEdges(id: number, kind?: number): Edge[] {
    const slot = this.slot(id);
    if (slot < 0) return [];
    const start = this.offsets[slot] as number;
    const end = start + (this.counts[slot] as number);
    const out: Edge[] = [];
    for (let i = start; i < end; i++) {
      const type = this.kinds[i] as number;
      if (kind !== undefined && type !== kind) continue;
      const edge: Edge = {
        target: this.targets[i] as number,
        type,
        relationshipId: this.relIds[i] as number,
      };
      const shadowed = this.shadowed.get(i);
      if (shadowed) edge.shadowedRelationshipIds = [...shadowed];
      out.push(edge);
    }
    return out;
  }

  getTargets(id: number, kind?: number): number[] {
    const slot = this.slot(id);
    if (slot < 0) return [];
    const start = this.offsets[slot] as number;
    const end = start + (this.counts[slot] as number);
    const out: number[] = [];
    for (let i = start; i < end; i++)
      if (kind === undefined || this.kinds[i] === kind) out.push(this.targets[i] as number);
    return out;
  }

  hasAnyEdges(id: number): boolean {
    const slot = this.slot(id);
    return slot >= 0 && (this.counts[slot] as number) > 0;
  }

  /** Every source id with edges, ascending. */
  sources(): ArrayLike<number> {
    return this.ids;
  }
}

// Edges in declaration order, as parallel arrays; `shadowed` holds the repeats of an edge.
interface EdgeList {
  sources: number[];
  targets: number[];
  kinds: number[];
  relIds: number[];
  shadowed: Map<number, number[]>;
}

// Lays the edges out by key (source for forward, target for inverse): the edge indices sorted by
// key, ties kept in declaration order, then one offset and count per distinct key.
function compress(list: EdgeList, forward: boolean): CompressedEdgeTable {
  const n = list.sources.length;
  const keyOf = forward ? list.sources : list.targets;
  const otherOf = forward ? list.targets : list.sources;
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => (keyOf[a] as number) - (keyOf[b] as number) || a - b);
  let distinct = 0;
  for (let i = 0; i < n; i++)
    if (i === 0 || keyOf[order[i] as number] !== keyOf[order[i - 1] as number]) distinct += 1;
  const ids = new Uint32Array(distinct);
  const offsets = new Uint32Array(distinct);
  const counts = new Uint32Array(distinct);
  const targets = new Uint32Array(n);
  const kinds = new Uint16Array(n);
  const relIds = new Uint32Array(n);
  const shadowed = new Map<number, readonly number[]>();
  let slot = -1;
  for (let at = 0; at < n; at++) {
    const edge = order[at] as number;
    const key = keyOf[edge] as number;
    if (slot < 0 || ids[slot] !== key) {
      slot += 1;
      ids[slot] = key;
      offsets[slot] = at;
    }
    counts[slot] = (counts[slot] as number) + 1;
    targets[at] = otherOf[edge] as number;
    kinds[at] = list.kinds[edge] as number;
    relIds[at] = list.relIds[edge] as number;
    const repeats = list.shadowed.get(edge);
    if (repeats) shadowed.set(at, repeats);
  }
  return new CompressedEdgeTable(ids, offsets, counts, targets, kinds, relIds, shadowed);
}

// Up to this many edges per source are compared one by one; more get a lookup map.
const LINEAR_GROUP = 32;

/** Collects edges in declaration order and builds the graph from them. */
export class RelationshipGraphBuilder {
  private readonly list: EdgeList = {
    sources: [],
    targets: [],
    kinds: [],
    relIds: [],
    shadowed: new Map(),
  };
  // Per source, its edges' indices: a list while short, then target × 65,536 + kind → index.
  private readonly bySource = new Map<number, number[] | Map<number, number>>();

  private earlier(source: number, target: number, kind: number): number {
    const group = this.bySource.get(source);
    if (group === undefined) return -1;
    if (!Array.isArray(group)) return group.get(target * KEY_SPAN + kind) ?? -1;
    const { targets, kinds } = this.list;
    for (const e of group) if (targets[e] === target && kinds[e] === kind) return e;
    return -1;
  }

  private remember(source: number, target: number, kind: number, edge: number): void {
    const group = this.bySource.get(source);
    if (group === undefined) {
      this.bySource.set(source, [edge]);
    } else if (Array.isArray(group)) {
      group.push(edge);
      if (group.length > LINEAR_GROUP) {
        const { targets, kinds } = this.list;
        const map = new Map<number, number>();
        for (const e of group) map.set((targets[e] as number) * KEY_SPAN + (kinds[e] as number), e);
        this.bySource.set(source, map);
      }
    } else group.set(target * KEY_SPAN + kind, edge);
  }

  addEdge(source: number, target: number, kind: number, relationshipId: number): void {
    const list = this.list;
    const earlier = this.earlier(source, target, kind);
    if (earlier >= 0) {
      if (list.relIds[earlier] === relationshipId) return;
      const repeats = list.shadowed.get(earlier);
      if (!repeats) list.shadowed.set(earlier, [relationshipId]);
      else if (!repeats.includes(relationshipId)) repeats.push(relationshipId);
      return;
    }
    const edge = list.sources.length;
    list.sources.push(source);
    list.targets.push(target);
    list.kinds.push(kind);
    list.relIds.push(relationshipId);
    this.remember(source, target, kind, edge);
  }

  get edgeCount(): number {
    return this.list.sources.length;
  }

  build(): RelationshipGraph & { forward: CompressedEdgeTable; inverse: CompressedEdgeTable } {
    const forward = compress(this.list, true);
    const inverse = compress(this.list, false);
    return {
      forward,
      inverse,
      getRelated: (id, kind, direction) =>
        (direction === 'forward' ? forward : inverse).getTargets(id, kind),
      hasRelationship: (source, target, kind) => forward.getTargets(source, kind).includes(target),
      getRelationshipsBetween: (source, target) => {
        const out: { relationshipId: number; type: number; typeName: string }[] = [];
        for (const edge of forward.getEdges(source)) {
          if (edge.target !== target) continue;
          const typeName = relationshipName(edge.type);
          out.push({ relationshipId: edge.relationshipId, type: edge.type, typeName });
          for (const id of edge.shadowedRelationshipIds ?? [])
            out.push({ relationshipId: id, type: edge.type, typeName });
        }
        return out;
      },
    };
  }
}

/** The graph of a list of edges, each relating one id to several. */
export function buildRelationshipGraph(
  edges: Iterable<{ from: number; kind: number; relId: number; to: readonly number[] }>,
): RelationshipGraph {
  const builder = new RelationshipGraphBuilder();
  for (const e of edges) for (const to of e.to) builder.addEdge(e.from, to, e.kind, e.relId);
  return builder.build();
}
