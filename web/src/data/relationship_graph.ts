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

interface PendingEdge {
  source: number;
  target: number;
  kind: number;
  relId: number;
  shadowed?: number[];
}

// Lays edges out by key (source for forward, target for inverse), keeping insertion order per key.
function compress(edges: readonly PendingEdge[], forward: boolean): CompressedEdgeTable {
  const keyOf = (e: PendingEdge) => (forward ? e.source : e.target);
  const perKey = new Map<number, number>();
  for (const e of edges) perKey.set(keyOf(e), (perKey.get(keyOf(e)) ?? 0) + 1);
  const keys = Uint32Array.from(perKey.keys()).sort();
  const offsets = new Uint32Array(keys.length);
  const counts = new Uint32Array(keys.length);
  const slotOf = new Map<number, number>();
  let running = 0;
  keys.forEach((key, slot) => {
    offsets[slot] = running;
    counts[slot] = perKey.get(key) ?? 0;
    running += counts[slot] as number;
    slotOf.set(key, slot);
  });
  const targets = new Uint32Array(edges.length);
  const kinds = new Uint16Array(edges.length);
  const relIds = new Uint32Array(edges.length);
  const shadowed = new Map<number, readonly number[]>();
  const fill = new Uint32Array(keys.length);
  for (const e of edges) {
    const slot = slotOf.get(keyOf(e)) as number;
    const at = (offsets[slot] as number) + (fill[slot] as number);
    fill[slot] = (fill[slot] as number) + 1;
    targets[at] = forward ? e.target : e.source;
    kinds[at] = e.kind;
    relIds[at] = e.relId;
    if (e.shadowed) shadowed.set(at, e.shadowed);
  }
  return new CompressedEdgeTable(keys, offsets, counts, targets, kinds, relIds, shadowed);
}

/** Collects edges in declaration order and builds the graph from them. */
export class RelationshipGraphBuilder {
  private readonly edges: PendingEdge[] = [];
  private readonly seen = new Map<number, Map<number, PendingEdge>>();

  addEdge(source: number, target: number, kind: number, relationshipId: number): void {
    let bySource = this.seen.get(source);
    if (!bySource) this.seen.set(source, (bySource = new Map()));
    const key = target * KEY_SPAN + kind;
    const earlier = bySource.get(key);
    if (earlier) {
      if (earlier.relId !== relationshipId && !earlier.shadowed?.includes(relationshipId))
        (earlier.shadowed ??= []).push(relationshipId);
      return;
    }
    const edge: PendingEdge = { source, target, kind, relId: relationshipId };
    bySource.set(key, edge);
    this.edges.push(edge);
  }

  get edgeCount(): number {
    return this.edges.length;
  }

  build(): RelationshipGraph & { forward: CompressedEdgeTable; inverse: CompressedEdgeTable } {
    const forward = compress(this.edges, true);
    const inverse = compress(this.edges, false);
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
