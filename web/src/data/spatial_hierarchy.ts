// The spatial breakdown of a model: project → sites → buildings → storeys → spaces, each node with
// the elements it contains, plus the lookups the panels use (element → storey, element →
// container, storey by elevation, path to an element). Parents come from IfcRelAggregates first
// and IfcRelContainedInSpatialStructure second; a node aggregated by several parents keeps one
// that does not close a cycle through itself.

import type {
  EntityTable,
  RelationshipGraph,
  SpatialHierarchy,
  SpatialNode,
  StepEntity,
} from './model_store';
import { RelationshipType } from './model_store';
import { refOf } from './record_values';
import { FACILITY_CLASSES, SPACE_LIKE_CLASSES, SPATIAL_CLASSES } from './spatial_classes';

/** Node visits the cycle checks of one build may spend. */
export const CYCLE_VISIT_BUDGET = 2_000_000;

const AGGREGATES = RelationshipType.Aggregates;
const CONTAINS = RelationshipType.ContainsElements;

/** Parsed records, for names, long names and elevations; null while a record is not at hand. */
export interface RecordAccess {
  getEntity(id: number): StepEntity | null;
}

/** A type's attribute names in record order (upper-case keyword), when the schema tables know it. */
export type AttributeNames = (keyword: string) => readonly string[] | null;

export interface HierarchyOptions {
  attributeNames?: AttributeNames;
  /** No warnings: a provisional hierarchy that a full build replaces soon. */
  quiet?: boolean;
}

function debugOn(): boolean {
  try {
    return globalThis.localStorage?.getItem('IFC_DEBUG') === 'true';
  } catch {
    return false;
  }
}

function numberOf(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (Array.isArray(v) && typeof v[1] === 'number' && Number.isFinite(v[1])) return v[1];
  return null;
}

class Builder {
  private readonly upper = new Map<string, string>();
  private readonly parent = new Map<number, number>();
  private readonly reachable = new Set<number>();
  private budget = CYCLE_VISIT_BUDGET;
  private budgetWarned = false;
  private readonly h: SpatialHierarchy;
  private readonly nodeById = new Map<number, SpatialNode>();
  private readonly parentNode = new Map<number, SpatialNode>();
  private readonly holder = new Map<number, SpatialNode>();
  private readonly visited = new Set<number>();

  constructor(
    private readonly entities: EntityTable,
    private readonly graph: RelationshipGraph,
    private readonly records: RecordAccess | null,
    private readonly scale: number,
    private readonly options: HierarchyOptions,
  ) {
    const h: SpatialHierarchy = {
      project: null as unknown as SpatialNode,
      byStorey: new Map(),
      byBuilding: new Map(),
      bySite: new Map(),
      bySpace: new Map(),
      storeyElevations: new Map(),
      storeyHeights: new Map(),
      elementToStorey: new Map(),
      elementToContainer: new Map(),
      ambiguousStorey: new Set(),
      reachableSpatialNodes: this.reachable,
      getStoreyElements: (id) => h.byStorey.get(id) ?? [],
      getStoreyByElevation: (z) => this.storeyByElevation(z),
      getContainingSpace: (id) => {
        const container = h.elementToContainer.get(id);
        return container !== undefined && h.bySpace.has(container) ? container : null;
      },
      getPath: (id) => this.path(id),
    };
    this.h = h;
  }

  // Upper-case type per type name: a table has few distinct names and many rows.
  private type(id: number): string {
    const name = this.entities.getTypeName(id);
    let upper = this.upper.get(name);
    if (upper === undefined) {
      upper = name.toUpperCase();
      this.upper.set(name, upper);
    }
    return upper;
  }

  private spatial(id: number): boolean {
    return SPATIAL_CLASSES.has(this.type(id));
  }

  // The ids aggregated below `id`, transitively, within the shared visit budget; null once the
  // budget is spent.
  private aggregatedBelow(id: number): Set<number> | null {
    const out = new Set<number>();
    const stack = [id];
    while (stack.length > 0) {
      const at = stack.pop() as number;
      for (const child of this.graph.forward.getTargets(at, AGGREGATES)) {
        if (this.budget <= 0) return null;
        this.budget -= 1;
        if (out.has(child)) continue;
        out.add(child);
        stack.push(child);
      }
    }
    return out;
  }

  private canonicalParents(): void {
    const ids = this.entities.expressId;
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i] as number;
      if (!this.graph.inverse.hasAnyEdges(id)) continue;
      const parents = this.graph.inverse.getTargets(id, AGGREGATES);
      if (parents.length === 0) continue;
      const first = parents[0] as number;
      const distinct = [...new Set(parents)];
      if (distinct.length === 1 || this.budgetWarned) {
        this.parent.set(id, first);
        continue;
      }
      const below = this.aggregatedBelow(id);
      if (!below) {
        this.budgetWarned = true;
        this.warn(
          `[SpatialHierarchy] Aggregation back-edge cycle checks stopped after ${CYCLE_VISIT_BUDGET} ` +
            'graph visits; remaining multi-parent children resolve to their first-declared ' +
            'IfcRelAggregates edge',
        );
        this.parent.set(id, first);
        continue;
      }
      const kept = distinct.find((p) => !below.has(p)) ?? first;
      this.parent.set(id, kept);
      if (kept !== first) {
        const skipped = distinct.slice(0, distinct.indexOf(kept));
        this.warn(
          `[SpatialHierarchy] Ignored ${skipped.length} aggregation back-edge cycle(s): #${id} ` +
            `kept parent #${kept}, not ${skipped.map((p) => `#${p}`).join(', ')} ` +
            `(each would have closed a cycle back through #${id})`,
        );
      }
    }
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i] as number;
      if (this.parent.has(id) || !this.spatial(id) || this.type(id) === 'IFCPROJECT') continue;
      const container = this.graph.inverse.getTargets(id, CONTAINS)[0];
      if (container !== undefined) this.parent.set(id, container);
    }
  }

  private findProject(): number | null {
    const ids = this.entities.expressId;
    for (let i = 0; i < ids.length; i++)
      if (this.type(ids[i] as number) === 'IFCPROJECT') return ids[i] as number;
    return null;
  }

  private markReachable(project: number): void {
    const children = new Map<number, number[]>();
    for (const [child, parent] of this.parent) {
      const list = children.get(parent);
      if (list) list.push(child);
      else children.set(parent, [child]);
    }
    const stack = [project];
    const seen = new Set<number>([project]);
    while (stack.length > 0) {
      const at = stack.pop() as number;
      if (this.spatial(at)) this.reachable.add(at);
      for (const child of children.get(at) ?? []) {
        if (seen.has(child)) continue;
        seen.add(child);
        stack.push(child);
      }
    }
  }

  private attributeIndex(type: string, name: string, fallback: number): number {
    const names = this.options.attributeNames?.(type);
    if (!names) return fallback;
    const at = names.indexOf(name);
    return at >= 0 ? at : -1;
  }

  private warn(text: string): void {
    if (!this.options.quiet) console.warn(text);
  }

  private recovered(what: string, id: number, err: unknown): void {
    if (debugOn()) console.debug(`[SpatialHierarchyBuilder] recovered ${what} #${id}:`, err);
  }

  private longName(id: number, type: string): string {
    if (!this.records) return '';
    try {
      const at = this.attributeIndex(type, 'LongName', type === 'IFCPROJECT' ? 5 : 7);
      if (at < 0) return '';
      const v = this.records.getEntity(id)?.attributes[at];
      return typeof v === 'string' ? v.trim() : '';
    } catch (err) {
      this.recovered('long name', id, err);
      return '';
    }
  }

  private elevation(id: number): number | null {
    const records = this.records;
    if (!records) return null;
    try {
      const storey = records.getEntity(id);
      if (!storey) return null;
      const own = numberOf(storey.attributes[9]);
      if (own !== null) return own * this.scale;
      const placement = records.getEntity(refOf(storey.attributes[5]) ?? 0);
      const relative = placement && records.getEntity(refOf(placement.attributes[1]) ?? 0);
      const location = relative && records.getEntity(refOf(relative.attributes[0]) ?? 0);
      const coordinates = location?.attributes[0];
      if (!Array.isArray(coordinates)) return null;
      const z = coordinates.length >= 3 ? numberOf(coordinates[2]) : 0;
      return z === null ? null : z * this.scale;
    } catch (err) {
      this.recovered('elevation', id, err);
      return null;
    }
  }

  private descendants(id: number, take: (child: number) => void): void {
    if (!this.graph.forward.hasAnyEdges(id)) return;
    const seen = new Set<number>([id]);
    const stack = [id];
    while (stack.length > 0) {
      const at = stack.pop() as number;
      for (const child of this.graph.forward.getTargets(at, AGGREGATES)) {
        if (seen.has(child)) continue;
        seen.add(child);
        take(child);
        stack.push(child);
      }
    }
  }

  private firstReachableStorey(element: number): number | undefined {
    for (const s of this.graph.inverse.getTargets(element, CONTAINS))
      if (this.type(s) === 'IFCBUILDINGSTOREY' && this.reachable.has(s)) return s;
    return undefined;
  }

  /** The breakdown below `id`, depth first in file order. Iterative: a breakdown nested tens of
   * thousands of levels deep costs no call stack. */
  private node(id: number, project: number, parent: SpatialNode | null): SpatialNode {
    const root = this.open(id, project, parent);
    const stack = [root];
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      const child = top.kids[top.next++];
      if (child === undefined) {
        stack.pop();
        const up = stack[stack.length - 1];
        // A storey's spatial children (spaces) belong to it unless a deeper storey took them.
        if (up && up.type === 'IFCBUILDINGSTOREY' && !this.h.elementToStorey.has(top.n.expressId))
          this.h.elementToStorey.set(top.n.expressId, up.n.expressId);
        continue;
      }
      const opened = this.open(child, project, top.n);
      top.n.children.push(opened.n);
      stack.push(opened);
    }
    return root.n;
  }

  /** One node with its own data; `kids` are the spatial children it lists, not yet built. */
  private open(
    id: number,
    project: number,
    parent: SpatialNode | null,
  ): { n: SpatialNode; type: string; kids: number[]; next: number } {
    const type = this.type(id);
    const name = this.entities.getName(id);
    const n: SpatialNode = {
      expressId: id,
      type: this.entities.getTypeName(id),
      name,
      children: [],
      elements: [],
    };
    // A node met again stays a leaf; its path is the one of its first place.
    if (this.visited.has(id)) return { n, type, kids: [], next: 0 };
    this.visited.add(id);
    if (parent) this.parentNode.set(id, parent);
    this.nodeById.set(id, n);
    const long = this.longName(id, type);
    if (!name && long) n.name = long;
    else if (long && long !== name) n.longName = long;
    if (type === 'IFCBUILDINGSTOREY') {
      const elevation = this.elevation(id);
      if (elevation !== null) {
        n.elevation = elevation;
        this.h.storeyElevations.set(id, elevation);
      }
    }

    const candidates: number[] = [];
    const elements = new Set<number>();
    for (const target of this.graph.forward.getTargets(id, CONTAINS)) {
      if (this.spatial(target) && this.type(target) !== 'IFCPROJECT') candidates.push(target);
      else elements.add(target);
    }
    n.elements = [...elements];
    const childIds = new Set<number>();
    for (const target of this.graph.forward.getTargets(id, AGGREGATES))
      if (this.spatial(target)) childIds.add(target);
    for (const target of candidates) childIds.add(target);

    const h = this.h;
    if (type === 'IFCBUILDINGSTOREY') h.byStorey.set(id, n.elements);
    else if (type === 'IFCSITE') h.bySite.set(id, n.elements);
    else if (FACILITY_CLASSES.has(type)) h.byBuilding.set(id, n.elements);
    else if (SPACE_LIKE_CLASSES.has(type)) h.bySpace.set(id, n.elements);

    for (const element of n.elements) if (!this.holder.has(element)) this.holder.set(element, n);
    if (type === 'IFCBUILDINGSTOREY')
      for (const element of n.elements) {
        const first = this.firstReachableStorey(element);
        if (first === undefined || first === id) h.elementToStorey.set(element, id);
        const storey = h.elementToStorey.get(element) ?? id;
        this.descendants(element, (part) => {
          if (!h.elementToStorey.has(part)) h.elementToStorey.set(part, storey);
        });
      }
    if (id !== project)
      for (const element of n.elements) {
        h.elementToContainer.set(element, id);
        this.descendants(element, (part) => {
          if (!h.elementToContainer.has(part)) h.elementToContainer.set(part, id);
        });
      }

    const kids = [...childIds].filter((child) => this.parent.get(child) === id);
    return { n, type, kids, next: 0 };
  }

  private storeyByElevation(z: number): number | null {
    let best: number | null = null;
    let bestDiff = Infinity;
    for (const [id, elevation] of this.h.storeyElevations) {
      const diff = Math.abs(elevation - z);
      if (diff < bestDiff || (diff === bestDiff && best !== null && id < best)) {
        best = id;
        bestDiff = diff;
      }
    }
    return best !== null && bestDiff < 1 ? best : null;
  }

  private path(id: number): SpatialNode[] {
    let at = this.nodeById.get(id) ?? this.holder.get(id);
    const out: SpatialNode[] = [];
    const seen = new Set<SpatialNode>();
    while (at && !seen.has(at)) {
      seen.add(at);
      out.unshift(at);
      at = this.parentNode.get(at.expressId);
    }
    return out;
  }

  run(): SpatialHierarchy | null {
    this.canonicalParents();
    const project = this.findProject();
    if (project === null) {
      this.warn('[SpatialHierarchyBuilder] No IfcProject found in IFC file');
      return null;
    }
    this.markReachable(project);
    this.h.project = this.node(project, project, null);
    const listed = new Map<number, number>();
    for (const elements of this.h.byStorey.values())
      for (const element of new Set(elements)) listed.set(element, (listed.get(element) ?? 0) + 1);
    for (const [element, count] of listed) if (count > 1) this.h.ambiguousStorey.add(element);
    if (this.h.byStorey.size === 0)
      this.warn('[SpatialHierarchyBuilder] No storeys found in spatial hierarchy');
    if (this.h.byBuilding.size === 0)
      this.warn('[SpatialHierarchyBuilder] No buildings found in spatial hierarchy');
    return this.h;
  }
}

export const SpatialHierarchyBuilder = {
  /**
   * The hierarchy with long names and storey elevations (in metres: the file's values times
   * `lengthUnitScale`) read from the records. Throws when the model has no IfcProject.
   */
  build(
    entities: EntityTable,
    graph: RelationshipGraph,
    records: RecordAccess,
    lengthUnitScale: number,
    options: HierarchyOptions = {},
  ): SpatialHierarchy {
    const scale = lengthUnitScale > 0 ? lengthUnitScale : 1;
    const h = new Builder(entities, graph, records, scale, options).run();
    if (!h) throw new Error('No IfcProject found in IFC file');
    return h;
  },

  /** The hierarchy from the table and graph alone: no long names, no elevations. */
  buildFromCache(
    entities: EntityTable,
    graph: RelationshipGraph,
    options: Pick<HierarchyOptions, 'quiet'> = {},
  ): SpatialHierarchy | null {
    return new Builder(entities, graph, null, 1, options).run();
  },
};
