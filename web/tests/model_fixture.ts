// An in-memory model store for panel tests: entities, attribute lists, relationship edges and
// property tables written out by hand, so a test shows the few records its case needs. The spatial
// hierarchy is the page's own builder over them.

import type {
  Edge,
  EdgeTable,
  EntityTable,
  EntityRef,
  ModelStore,
  PropertySet,
  QuantitySet,
  RelationshipGraph,
  SpatialHierarchy,
  SpatialNode,
  StepEntity,
} from '../src/data/model_store';
import { RelationshipType } from '../src/data/model_store';
import { SpatialHierarchyBuilder } from '../src/data/spatial_hierarchy';

export interface FixtureEntity {
  id: number;
  /** IFC spelling, "IfcWall". */
  type: string;
  name?: string;
  globalId?: string;
  description?: string;
  objectType?: string;
  geometry?: boolean;
  isType?: boolean;
  /** The record's attributes as `getEntity` returns them. */
  attrs?: unknown[];
}

export interface FixtureEdge {
  from: number;
  kind: number;
  rel: number;
  to: number[];
}

export interface FixtureShape {
  schema?: string;
  lengthUnitScale?: number;
  entities: FixtureEntity[];
  edges?: FixtureEdge[];
  /** Storey id → elevation in metres. */
  elevations?: Record<number, number>;
  properties?: Record<number, PropertySet[]>;
  quantities?: Record<number, QuantitySet[]>;
}

class Edges implements EdgeTable {
  readonly map = new Map<number, Edge[]>();
  add(from: number, edge: Edge): void {
    const list = this.map.get(from);
    if (list) list.push(edge);
    else this.map.set(from, [edge]);
  }
  getEdges(id: number, kind?: number): Edge[] {
    const list = this.map.get(id) ?? [];
    return kind === undefined ? list : list.filter((e) => e.type === kind);
  }
  getTargets(id: number, kind?: number): number[] {
    return this.getEdges(id, kind).map((e) => e.target);
  }
  hasAnyEdges(id: number): boolean {
    return (this.map.get(id)?.length ?? 0) > 0;
  }
}

// The real builder over the table and graph; storey elevations come from the shape instead of
// storey records, which fixtures leave out.
function hierarchy(
  entities: EntityTable,
  graph: RelationshipGraph,
  elevations: Record<number, number>,
): SpatialHierarchy | null {
  const h = SpatialHierarchyBuilder.buildFromCache(entities, graph, { quiet: true });
  if (!h) return null;
  // Iterative: some fixtures nest tens of thousands of levels.
  const stack: SpatialNode[] = [h.project];
  while (stack.length > 0) {
    const n = stack.pop()!;
    const z = elevations[n.expressId];
    if (z !== undefined) {
      n.elevation = z;
      h.storeyElevations.set(n.expressId, z);
    }
    stack.push(...n.children);
  }
  return h;
}

/** A model store over the given records. */
export function fixtureStore(shape: FixtureShape): ModelStore {
  const byId = new Map(shape.entities.map((e) => [e.id, e]));
  const forward = new Edges();
  const inverse = new Edges();
  for (const e of shape.edges ?? [])
    for (const to of e.to) {
      forward.add(e.from, { target: to, type: e.kind, relationshipId: e.rel });
      inverse.add(to, { target: e.from, type: e.kind, relationshipId: e.rel });
    }
  const graph: RelationshipGraph = {
    forward,
    inverse,
    getRelated: (id, kind, dir) => (dir === 'forward' ? forward : inverse).getTargets(id, kind),
    hasRelationship: (a, b, kind) => forward.getEdges(a, kind).some((e) => e.target === b),
    getRelationshipsBetween: (a, b) =>
      forward
        .getEdges(a)
        .filter((e) => e.target === b)
        .map((e) => ({ relationshipId: e.relationshipId, type: e.type, typeName: 'Unknown' })),
  };
  const byType = new Map<string, number[]>();
  const refs = new Map<number, EntityRef>();
  for (const e of shape.entities) {
    const upper = e.type.toUpperCase();
    const list = byType.get(upper);
    if (list) list.push(e.id);
    else byType.set(upper, [e.id]);
    refs.set(e.id, { expressId: e.id, type: upper, byteOffset: 0, byteLength: 0, lineNumber: 0 });
  }
  const tableIds = shape.entities.map((e) => e.id);
  const text = (id: number, key: 'name' | 'globalId' | 'description' | 'objectType') =>
    byId.get(id)?.[key] ?? '';
  const entities: EntityTable = {
    count: tableIds.length,
    expressId: tableIds,
    getTypeName: (id) => byId.get(id)?.type ?? '',
    getName: (id) => text(id, 'name'),
    getGlobalId: (id) => text(id, 'globalId'),
    getDescription: (id) => text(id, 'description'),
    getObjectType: (id) => text(id, 'objectType'),
    getExpressIdByGlobalId: (g) => shape.entities.find((e) => e.globalId === g)?.id ?? -1,
    hasGeometry: (id) => byId.get(id)?.geometry === true,
    isType: (id) => byId.get(id)?.isType === true,
  };
  return {
    schemaVersion: shape.schema ?? 'IFC4',
    entityCount: shape.entities.length,
    fileSize: 0,
    parseTime: 0,
    lengthUnitScale: shape.lengthUnitScale ?? 1,
    sourceHeader: null,
    source: {
      byteLength: 0,
      length: 0,
      isResident: true,
      contentKey: 'fixture',
      slice: () => new Uint8Array(0),
      decodeUtf8: () => '',
    },
    entityIndex: { byId: refs, byType },
    entities,
    properties: { getForEntity: (id) => shape.properties?.[id] ?? [] },
    quantities: { getForEntity: (id) => shape.quantities?.[id] ?? [] },
    relationships: graph,
    spatialHierarchy: hierarchy(entities, graph, shape.elevations ?? {}),
    getEntity: (id): StepEntity | null => {
      const e = byId.get(id);
      if (!e) return null;
      return { expressId: id, type: e.type.toUpperCase(), attributes: e.attrs ?? [] };
    },
    getEntitiesByType: (type) => byType.get(type.toUpperCase()) ?? [],
  };
}

/** A small house: project → site → building → one storey with two walls, a roof of two slabs. */
export function smallHouse(): ModelStore {
  const A = RelationshipType.Aggregates;
  const C = RelationshipType.ContainsElements;
  return fixtureStore({
    entities: [
      { id: 1, type: 'IfcProject', name: 'House', globalId: 'P0000000000000000000P1' },
      { id: 2, type: 'IfcSite', name: 'Site', globalId: 'S0000000000000000000S2' },
      { id: 3, type: 'IfcBuilding', name: 'Building', globalId: 'B0000000000000000000B3' },
      { id: 4, type: 'IfcBuildingStorey', name: 'Ground', globalId: 'L0000000000000000000L4' },
      {
        id: 10,
        type: 'IfcWall',
        name: 'South wall',
        globalId: 'W0000000000000000000W1',
        geometry: true,
      },
      {
        id: 11,
        type: 'IfcWall',
        name: 'North wall',
        globalId: 'W0000000000000000000W2',
        geometry: true,
      },
      { id: 20, type: 'IfcRoof', name: 'Roof', globalId: 'R0000000000000000000R0' },
      {
        id: 21,
        type: 'IfcSlab',
        name: 'South roof',
        globalId: 'R0000000000000000000R1',
        geometry: true,
      },
      {
        id: 22,
        type: 'IfcSlab',
        name: 'North roof',
        globalId: 'R0000000000000000000R2',
        geometry: true,
      },
    ],
    edges: [
      { from: 1, kind: A, rel: 100, to: [2] },
      { from: 2, kind: A, rel: 101, to: [3] },
      { from: 3, kind: A, rel: 102, to: [4] },
      { from: 4, kind: C, rel: 103, to: [10, 11, 20] },
      { from: 20, kind: A, rel: 104, to: [21, 22] },
    ],
    elevations: { 4: 0 },
  });
}
