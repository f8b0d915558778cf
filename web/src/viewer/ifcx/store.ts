// The model store of a composed IFCX model, the shape the BIM panels read: an entity table and
// index without bytes, the property and quantity tables read from the composed attributes, the
// relationship graph and the spatial hierarchy.

import type {
  ByteSource,
  EntityIndex,
  EntityRef,
  EntityTable,
  ModelStore,
  PropertySet,
  QuantitySet,
  StepEntity,
} from '../../data/model_store';
import { buildRelationshipGraph } from '../../data/relationship_graph';
import type { IfcxModel } from './composer';
import { classOf, type IfcxEntity } from './entities';
import { readIfcxTypedSets } from './properties';

/** Relationship ids are raised by this so that they never meet entity ids. */
export const IFCX_RELATIONSHIP_ID_BASE = 1_073_741_824;

const NO_BYTES: ByteSource = {
  byteLength: 0,
  length: 0,
  isResident: true,
  contentKey: 'ifcx:none',
  slice: () => new Uint8Array(0),
  decodeUtf8: () => '',
};

class IfcxEntityTable implements EntityTable {
  readonly count: number;
  readonly expressId: Uint32Array;
  private readonly byId = new Map<number, IfcxEntity>();
  private readonly byGlobalId = new Map<string, number>();

  constructor(entities: readonly IfcxEntity[]) {
    this.count = entities.length;
    this.expressId = Uint32Array.from(entities, (e) => e.expressId);
    for (const e of entities) {
      this.byId.set(e.expressId, e);
      this.byGlobalId.set(e.path, e.expressId);
    }
  }

  getTypeName(id: number): string {
    return this.byId.get(id)?.type ?? '';
  }

  getName(id: number): string {
    return this.byId.get(id)?.name ?? '';
  }

  getGlobalId(id: number): string {
    return this.byId.get(id)?.path ?? '';
  }

  getDescription(id: number): string {
    return this.byId.get(id)?.description ?? '';
  }

  getObjectType(id: number): string {
    return this.byId.get(id)?.objectType ?? '';
  }

  getExpressIdByGlobalId(globalId: string): number {
    return this.byGlobalId.get(globalId) ?? -1;
  }

  hasGeometry(id: number): boolean {
    return this.byId.get(id)?.hasGeometry ?? false;
  }

  isType(id: number): boolean {
    return this.byId.get(id)?.isType ?? false;
  }
}

export class IfcxModelStore implements ModelStore {
  readonly schemaVersion = 'IFC5';
  readonly entityCount: number;
  readonly fileSize: number;
  readonly parseTime: number;
  readonly lengthUnitScale = 1;
  readonly sourceHeader = null;
  readonly source = NO_BYTES;
  readonly entityIndex: EntityIndex;
  readonly entities: IfcxEntityTable;
  readonly properties = { getForEntity: (id: number): PropertySet[] => this.sets(id).properties };
  readonly quantities = { getForEntity: (id: number): QuantitySet[] => this.sets(id).quantities };
  readonly relationships;
  readonly spatialHierarchy;

  constructor(private readonly model: IfcxModel) {
    this.entityCount = model.entities.length;
    this.fileSize = model.fileSize;
    this.parseTime = model.parseTimeMs;
    this.entities = new IfcxEntityTable(model.entities);
    const refs = new Map<number, EntityRef>();
    const byType = new Map<string, number[]>();
    for (const e of model.entities) {
      if (e.expressId <= 0) continue;
      const type = e.type.toUpperCase();
      refs.set(e.expressId, {
        expressId: e.expressId,
        type,
        byteOffset: 0,
        byteLength: 0,
        lineNumber: 0,
      });
      const list = byType.get(type) ?? [];
      list.push(e.expressId);
      byType.set(type, list);
    }
    this.entityIndex = { byId: refs, byType };
    this.relationships = buildRelationshipGraph(
      model.relationships.map((r) => ({
        from: r.from,
        kind: r.kind,
        relId: r.id + IFCX_RELATIONSHIP_ID_BASE,
        to: r.to,
      })),
    );
    this.spatialHierarchy = model.spatialHierarchy;
  }

  private sets(id: number): { properties: PropertySet[]; quantities: QuantitySet[] } {
    const path = this.model.idToPath.get(id);
    const node = path === undefined ? undefined : this.model.composition.nodes.get(path);
    return node ? readIfcxTypedSets(node, classOf(node)) : { properties: [], quantities: [] };
  }

  getEntity(id: number): StepEntity | null {
    const ref = this.entityIndex.byId.get(id);
    return ref ? { expressId: id, type: ref.type, attributes: [] } : null;
  }

  getEntitiesByType(type: string): number[] {
    return [...(this.entityIndex.byType.get(type.toUpperCase()) ?? [])];
  }
}
